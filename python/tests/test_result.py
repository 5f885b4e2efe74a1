"""The package's conventions: the table's own labels of its sites carried back, options by keyword
only, numpy Generators as seeds, and the result object of a run with its figures."""

import inspect

import numpy as np
import pandas as pd
import pytest
from conftest import example, same_doubles
from test_same_as_batch import assert_same_frame, read_csv

import nullrich

FOREST = example("forest_plots.csv")
FOREST_GROUPS = example("forest_groups.csv")
RUN = dict(passes=99, seed=-11)


def forest():
    return pd.read_csv(FOREST, index_col=0)


def habitats():
    return pd.read_csv(FOREST_GROUPS, index_col="site")["habitat"]


def numbered(name="plot"):
    """The forest plots as pandas reads a table whose sites are numbered 1 to 10: an int64 index."""
    return forest().set_axis(pd.Index(range(1, 11), name=name), axis=0)


def environment(index):
    return pd.DataFrame({"elevation": np.linspace(100.0, 1000.0, len(index))}, index=index)


def by_position(labels):
    """The habitats keyed by the position of each forest plot, relabelled as `labels`."""
    return pd.Series(habitats()[forest().index].to_numpy(), index=labels)


# (what, table, groups, keywords, the sites' index the answers must carry)
LABELS = [
    ("int64 index, from read_csv", lambda: numbered(), None, {}, pd.Index(range(1, 11), name="plot")),
    ("int64 index without a name", lambda: numbered(None), None, {}, pd.Index(range(1, 11), name="column")),
    ("text index, named", lambda: forest().rename_axis("plot"), None, {},
     forest().index.rename("plot")),
    ("int64 index with groups keyed by it", lambda: numbered(), lambda: by_position(numbered().index), {},
     pd.Index(range(1, 11), name="plot")),
    ("text index with groups", lambda: forest().rename_axis("plot"), habitats, {}, forest().index.rename("plot")),
    # phyloseq's otu_table as pandas holds it: taxa as rows, samples as columns named by SampleID.
    ("taxa as rows, samples as columns", lambda: forest().T.rename_axis(columns="SampleID"), habitats,
     {"species_rows": True}, forest().index.rename("SampleID")),
    ("taxa as rows, samples numbered", lambda: numbered("SampleID").T, lambda: by_position(numbered().index),
     {"species_rows": True}, pd.Index(range(1, 11), name="SampleID")),
    ("2-D array", lambda: forest().to_numpy(), None, {}, pd.RangeIndex(10, name="column")),
]


@pytest.mark.parametrize("what, table, groups, keywords, sites", LABELS, ids=[case[0] for case in LABELS])
def test_the_answers_carry_the_tables_labels_of_its_sites(what, table, groups, keywords, sites):
    groups = groups() if groups else None
    result = nullrich.richness_run(table(), groups, **RUN, exact=True, distribution=True, **keywords)
    pd.testing.assert_index_equal(result.sites.index, sites, exact=True)
    report = nullrich.richness_test(table(), groups, **RUN, **keywords)
    env = environment(sites)
    # An environment table indexed as the sites are finds every site in the report and its site rows.
    for joined in (env.join(result.sites), env.join(report), env.join(result.report)):
        assert joined["observed"].notna().all(), what
        assert list(joined["observed"]) == list(forest().gt(0).sum(axis=1)), what
    assert report.loc[sites[0], "observed"] == forest().iloc[0].gt(0).sum()
    if groups is None:
        pd.testing.assert_index_equal(report.index, sites, exact=True)
    else:
        assert list(report.index) == list(sites) + ["ridge", "slope", "valley"]
        assert report.index.name == sites.name
        assert report.loc["ridge", "type"] == "group"
        pd.testing.assert_index_equal(result.groups.index, pd.Index(["ridge", "slope", "valley"], name="group"))
    # The labels change no number: the report of the same counts read by path.
    by_path = nullrich.richness_test(FOREST, FOREST_GROUPS if groups is not None else None, **RUN)
    for name in by_path.columns:
        assert list(report[name].astype(str)) == list(by_path[name].astype(str)), name
    # The rows of the passes and the exact distribution name the columns alike.
    rows = nullrich.richness_null(table(), groups, passes=3, seed=-1, **keywords)
    pd.testing.assert_index_equal(rows.columns, report.index, exact=True)
    assert set(result.distribution["column"]) == set(report.index)


def test_group_labels_keep_the_type_they_were_given():
    clusters = pd.Series([10, 10, 10, 20, 20, 20, 30, 30, 30, np.nan], index=forest().index).astype("Int64")
    report = nullrich.richness_test(forest(), clusters.astype(object).where(clusters.notna(), None), **RUN)
    assert list(report.index[-3:]) == [10, 20, 30]
    assert report.loc[20, "type"] == "group"


def test_the_batch_programs_numbers_for_a_numbered_table(batch, tmp_path):
    path = tmp_path / "numbered.csv"
    numbered().to_csv(path)
    batch(str(path), "-n", "99", "-s", "-11", "--exact", "--report", str(tmp_path / "report.csv"))
    report = nullrich.richness_test(pd.read_csv(path, index_col=0), passes=99, seed=-11, exact=True)
    assert report.index.dtype == np.int64 and report.index.name == "plot"
    assert_same_frame(report.rename_axis("column").reset_index(), read_csv(tmp_path / "report.csv"))


POSITIONAL = [
    # (call, the options given by position)
    ("richness_test", lambda: nullrich.richness_test(forest(), None, 99)),
    ("richness_run", lambda: nullrich.richness_run(forest(), None, 99)),
    ("richness_null", lambda: nullrich.richness_null(forest(), None, 99)),
    ("richness_exact", lambda: nullrich.richness_exact(forest(), None, 1)),
    ("richness_curve", lambda: nullrich.richness_curve(forest(), None, 1)),
    ("curve_figure_svg", lambda: nullrich.curve_figure_svg(forest(), None, 1)),
    ("read_table", lambda: nullrich.read_table(FOREST, None, False)),
    ("richness_figure_svg", lambda: nullrich.richness_figure_svg(nullrich.richness_test(forest(), **RUN), "title")),
]


@pytest.mark.parametrize("name, call", POSITIONAL, ids=[case[0] for case in POSITIONAL])
def test_options_are_refused_by_position(name, call):
    with pytest.raises(TypeError, match=rf"{name}\(\) takes from 1 to 2 positional arguments but 3 were given"
                       if name != "richness_figure_svg" else r"takes 1 positional argument but 2 were given"):
        call()


PUBLIC_CALLS = ["richness_run", "richness_test", "richness_null", "richness_exact", "richness_curve", "read_table",
                "richness_figure_svg", "curve_figure_svg", "random_tables", "random_tables_iter"]


@pytest.mark.parametrize("name", PUBLIC_CALLS)
def test_every_public_call_has_type_hints_for_every_parameter_and_its_result(name):
    # py.typed promises type checkers the hints: a parameter without one is read as Any.
    signature = inspect.signature(getattr(nullrich, name))
    unannotated = [p.name for p in signature.parameters.values() if p.annotation is inspect.Parameter.empty]
    assert unannotated == [], name
    assert signature.return_annotation is not inspect.Signature.empty, name


def test_a_generator_seed_repeats_the_run_and_gives_the_batch_programs_numbers(batch, tmp_path):
    first = nullrich.richness_run(FOREST, FOREST_GROUPS, passes=199, seed=np.random.default_rng(2027))
    again = nullrich.richness_run(FOREST, FOREST_GROUPS, passes=199, seed=np.random.default_rng(2027))
    other = nullrich.richness_run(FOREST, FOREST_GROUPS, passes=199, seed=np.random.default_rng(2028))
    assert first.seed == again.seed != other.seed
    assert -(2**31 - 1) <= first.seed <= -2
    pd.testing.assert_frame_equal(first.report, again.report, check_exact=True)
    # The documented draw: one seed of the generator, below -1.
    assert first.seed == -int(np.random.default_rng(2027).integers(1, 2147483646, endpoint=True)) - 1
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "199", "-s", str(first.seed), "-m", first.method,
          "--report", str(tmp_path / "report.csv"), "--global", str(tmp_path / "global.csv"))
    assert_same_frame(first.report.reset_index(), read_csv(tmp_path / "report.csv"))
    assert_same_frame(first.global_test, read_csv(tmp_path / "global.csv"))
    # One generator across runs gives each its own seed, and the next run from the same state the same.
    generator = np.random.default_rng(5)
    seeds = [nullrich.richness_null(forest(), passes=2, seed=generator).attrs["seed"] for _ in range(2)]
    generator = np.random.default_rng(5)
    assert seeds == [nullrich.richness_null(forest(), passes=2, seed=generator).attrs["seed"] for _ in range(2)]
    assert seeds[0] != seeds[1]


def test_an_int_seed_of_numpy_is_taken_and_other_seeds_are_refused():
    report = nullrich.richness_test(forest(), passes=20, seed=np.int64(-11))
    assert report.attrs["seed"] == -11
    with pytest.raises(TypeError, match="seed must be None, a whole number or a numpy.random.Generator, not '5'"):
        nullrich.richness_test(forest(), passes=20, seed="5")
    # Without passes no seed is drawn, and the generator is left as it was.
    generator = np.random.default_rng(1)
    assert nullrich.richness_run(forest(), passes=0, exact=True, seed=generator).seed is None
    assert generator.integers(1000) == np.random.default_rng(1).integers(1000)


def test_the_result_holds_the_run_and_draws_its_figures_as_the_batch_program(batch, tmp_path):
    out = {name: str(tmp_path / name) for name in ("r.csv", "g.csv", "plot.svg", "curve.svg")}
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "99", "-s", "-4", "--exact", "--report", out["r.csv"],
          "--global", out["g.csv"], "--plot", out["plot.svg"], "--title", "Forest plots")
    batch(FOREST, "--groups", FOREST_GROUPS, "-n", "0", "--plot-curve", out["curve.svg"])
    result = nullrich.richness_run(FOREST, FOREST_GROUPS, passes=99, exact=True, seed=-4)
    assert isinstance(result, nullrich.RichnessResult) and nullrich.RichnessRun is nullrich.RichnessResult
    assert (result.seed, result.passes, result.exact, result.source) == (-4, 99, True, FOREST)
    assert result.method in ("shuffle", "cells")
    assert result.distribution is None and result.curve is None
    assert result.report.attrs == {}
    assert_same_frame(result.report.reset_index(), read_csv(out["r.csv"]))
    assert_same_frame(result.global_test, read_csv(out["g.csv"]))
    pd.testing.assert_frame_equal(result.report, nullrich.richness_test(FOREST, FOREST_GROUPS, passes=99, exact=True,
                                                                        seed=-4), check_exact=True)
    assert repr(result).startswith("<nullrich.RichnessResult: 10 sites, 3 groups; passes=99, exact=True, seed=-4")

    figure = result.figure(title="Forest plots")
    assert isinstance(figure, nullrich.Figure)
    assert figure._repr_svg_() == figure.svg == (tmp_path / "plot.svg").read_text(encoding="utf-8")
    # The curve figure of a run without its curve is computed when asked for.
    assert result.curve_figure()._repr_svg_() == (tmp_path / "curve.svg").read_text(encoding="utf-8")
    (tmp_path / "mine.svg").write_text("an older figure")
    figure.save(tmp_path / "mine.svg")
    assert (tmp_path / "mine.svg").read_text(encoding="utf-8") == figure.svg
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
    with pytest.raises(ValueError, match="mine.txt: the file's extension picks the format: .svg, .png or .pdf"):
        figure.save(tmp_path / "mine.txt")
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("mine")) == ["mine.svg"]


def test_the_sites_and_groups_of_a_result_partition_its_report():
    result = nullrich.richness_run(numbered(), by_position(numbered().index), **RUN)
    both = pd.concat([result.sites, result.groups])
    assert len(both) == len(result.report) == 13
    for name in result.report.columns:
        assert same_doubles(both[name], result.report[name]) if result.report[name].dtype == float else \
            list(both[name]) == list(result.report[name])
    assert (result.sites["type"] == "site").all() and (result.groups["type"] == "group").all()
