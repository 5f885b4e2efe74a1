"""The package against nullrich-batch on the same files: the same seed and
method give the same numbers, bit for bit, and the same figures, byte for
byte."""

import numpy as np
import pandas as pd
import pytest
from conftest import example, same_doubles

import nullrich

FOREST = example("forest_plots.csv")
FOREST_GROUPS = example("forest_groups.csv")
QIIME = example("qiime_otu_table.tsv")
QIIME_GROUPS = example("qiime_habitats.csv")


def read_csv(path):
    # round_trip: pandas' default parser may land one unit in the last place off.
    return pd.read_csv(path, float_precision="round_trip")


def assert_same_frame(package, program):
    assert list(package.columns) == list(program.columns)
    assert len(package) == len(program)
    for name in program.columns:
        if pd.api.types.is_float_dtype(program[name]) or pd.api.types.is_float_dtype(package[name]):
            assert same_doubles(package[name], program[name]), name
        else:
            assert list(package[name]) == list(program[name]), name


def forest_frame():
    return pd.read_csv(FOREST, index_col=0)


def qiime_frame():
    # The QIIME export as pandas reads it: a comment line, OTUs as rows, a lineage column.
    return pd.read_csv(QIIME, sep="\t", skiprows=1, index_col=0).drop(columns="taxonomy")


RUNS = [
    # (batch arguments, richness_test's table, groups and keywords)
    (
        [FOREST, "--groups", FOREST_GROUPS, "--exact", "-n", "999", "-s", "-7"],
        lambda: (FOREST, FOREST_GROUPS, dict(passes=999, exact=True, seed=-7)),
    ),
    (
        [FOREST, "--groups", FOREST_GROUPS, "--exact", "-n", "999", "-s", "-7"],
        lambda: (forest_frame(), pd.read_csv(FOREST_GROUPS), dict(passes=999, exact=True, seed=-7)),
    ),
    (
        [FOREST, "--groups", FOREST_GROUPS, "-m", "cells", "-n", "500", "-s", "11", "-j", "2"],
        lambda: (forest_frame(), pd.read_csv(FOREST_GROUPS), dict(passes=500, seed=11, method="cells", threads=1)),
    ),
    (
        [FOREST, "-m", "rejection", "-n", "200", "-s", "-5"],
        lambda: (forest_frame().to_dict("series"), None, dict(passes=200, seed=-5, method="rejection")),
    ),
    (
        [FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--exact"],
        lambda: (forest_frame(), pd.read_csv(FOREST_GROUPS), dict(passes=0, exact=True)),
    ),
    (
        [QIIME, "--groups", QIIME_GROUPS, "-n", "300", "-s", "3", "--exact"],
        lambda: (qiime_frame(), pd.read_csv(QIIME_GROUPS), dict(passes=300, seed=3, exact=True, species_rows=True)),
    ),
]


@pytest.mark.parametrize("arguments, call", RUNS)
def test_report_and_global_test_as_batch_writes_them(batch, tmp_path, arguments, call):
    table, groups, keywords = call()
    if isinstance(table, dict):  # a frame rebuilt from its columns: the sites are the index
        table = pd.DataFrame(table)
    outputs = ["--report", str(tmp_path / "report.csv")]
    if keywords["passes"] > 0:
        outputs += ["--global", str(tmp_path / "global.csv")]
    batch(*arguments, *outputs)
    report = nullrich.richness_test(table, groups, **keywords)
    assert_same_frame(report.reset_index(), read_csv(tmp_path / "report.csv"))
    if keywords["passes"] > 0:
        assert_same_frame(pd.DataFrame(report.attrs["global"]), read_csv(tmp_path / "global.csv"))
        assert report.attrs["seed"] == keywords["seed"]
    else:
        assert report.attrs["global"] is None and report.attrs["seed"] is None


def test_default_method_is_the_batch_programs(batch):
    used = batch(FOREST, "-n", "10", "-s", "-2").stderr
    report = nullrich.richness_test(forest_frame(), passes=10, seed=-2)
    assert f"method: {report.attrs['method']}" in used


@pytest.mark.parametrize("method", ["shuffle", "cells", "presence", "scatter", "rejection"])
def test_null_rows_as_batch_writes_them(batch, tmp_path, method):
    rows_file = tmp_path / "rows.txt"
    batch(FOREST, "--groups", FOREST_GROUPS, "-m", method, "-n", "257", "-s", "-9", "-o", str(rows_file))
    header, *lines = rows_file.read_text().splitlines()
    program = np.array([line.split() for line in lines], dtype=np.int32)
    rows = nullrich.richness_null(forest_frame(), pd.read_csv(FOREST_GROUPS), passes=257, seed=-9, method=method)
    assert list(rows.columns) == header.split()
    assert rows.dtypes.unique().tolist() == [np.int32]
    assert np.array_equal(rows.to_numpy(), program)
    assert rows.attrs == {"seed": -9, "method": method}
    # As the formats page says to read it: each line ends with a space.
    frame = pd.read_csv(rows_file, sep=r"\s+")
    assert list(frame.columns) == list(rows.columns)
    assert np.array_equal(frame.to_numpy(), program)


def test_exact_distribution_and_curve_as_batch_writes_them(batch, tmp_path):
    # Apart: in one run the program computes the columns and the curve's
    # sizes together, which can move the last bits of the distribution.
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--distribution", str(tmp_path / "d.csv"))
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--curve", str(tmp_path / "c.csv"))
    frame, groups = forest_frame(), pd.read_csv(FOREST_GROUPS)
    assert_same_frame(nullrich.richness_exact(frame, groups), read_csv(tmp_path / "d.csv"))
    assert_same_frame(nullrich.richness_curve(frame, groups), read_csv(tmp_path / "c.csv"))


def test_the_curve_at_chosen_sizes_as_batch_writes_it(batch, tmp_path):
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--curve-sizes", "40,7,7,1", "--curve", str(tmp_path / "c.csv"))
    frame, groups = forest_frame(), pd.read_csv(FOREST_GROUPS)
    chosen = nullrich.richness_curve(frame, groups, sizes=np.array([40, 7, 7, 1]))
    assert_same_frame(chosen, read_csv(tmp_path / "c.csv"))
    assert chosen["size"].tolist() == [1, 7, 40]


@pytest.mark.parametrize("sizes, error", [
    ([0], ValueError),
    ([2.5], ValueError),
    ([True], ValueError),
    ([], ValueError),
    ("40", TypeError),
    (40, TypeError),
    ([10**9], ValueError),  # beyond the table's individuals: the library's refusal
])
def test_curve_sizes_that_are_refused(sizes, error):
    with pytest.raises(error, match="sizes|individuals"):
        nullrich.richness_curve(forest_frame(), sizes=sizes)


def test_figures_as_batch_draws_them(batch, tmp_path):
    batch(FOREST, "--groups", FOREST_GROUPS, "--exact", "-n", "99", "-s", "-4", "--title", "Forest plots",
          "--plot", str(tmp_path / "forest.svg"))
    report = nullrich.richness_test(FOREST, FOREST_GROUPS, passes=99, exact=True, seed=-4)
    svg = nullrich.richness_figure_svg(report, title="Forest plots")
    assert svg == (tmp_path / "forest.svg").read_text(encoding="utf-8")

    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--plot-curve", str(tmp_path / "curve.svg"))
    community = nullrich.read_table(FOREST, groups=FOREST_GROUPS)
    assert nullrich.curve_figure_svg(community) == (tmp_path / "curve.svg").read_text(encoding="utf-8")


def test_sites_left_out_of_a_groups_file_are_in_no_group_as_batch_reads_it(batch, tmp_path):
    groups = pd.read_csv(FOREST_GROUPS)
    partial = tmp_path / "partial.csv"
    groups.iloc[1:].to_csv(partial, index=False)
    batch(FOREST, "--groups", str(partial), "-n", "0", "--exact", "--report", str(tmp_path / "report.csv"))
    program = read_csv(tmp_path / "report.csv")
    size = dict(zip(program["column"], program["size"]))
    assert size["ridge"] == size["ridge_2"] + size["ridge_3"]  # ridge_1, left out, is in no group
    for table in (FOREST, forest_frame()):
        ours = nullrich.richness_test(table, str(partial), passes=0, exact=True)
        assert_same_frame(ours.reset_index(), program)
    # The same labels held in memory, keyed by site, must name every site.
    keyed = groups.iloc[1:].set_index("site")["habitat"]
    with pytest.raises(ValueError, match='groups leave out 1 site\\(s\\) of the table, e.g. "ridge_1"'):
        nullrich.richness_test(forest_frame(), keyed, passes=0, exact=True)
