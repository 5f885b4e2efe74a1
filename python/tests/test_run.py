"""The library's run layer from Python: work that cannot fit is refused before it starts, with the
estimate that nullrich-batch gives for the same work."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from conftest import example, same_doubles

import nullrich

# A hundred million individuals of three species in two sites: the shuffle
# method's pool takes 96 MB, the cells method a few kilobytes.
DEEP = pd.DataFrame([[30000000, 19999995, 5], [30000000, 19999995, 5]], index=["s1", "s2"],
                    columns=["a", "b", "c"])
DEEP_DATA = "samples 2\n50000000 50000000\nspecies\na 60000000\nb 39999990\nc 10\n"


def test_rows_that_cannot_fit_are_refused_before_any_is_drawn():
    # 2^31 - 1 passes of 2,000 columns: 32 TB of rows, on no machine.
    wide = pd.DataFrame(np.ones((2000, 2), dtype=np.int64), index=[f"s{i}" for i in range(2000)],
                        columns=["a", "b"])
    with pytest.raises(MemoryError) as raised:
        nullrich.richness_null(wide, passes=2**31 - 1, seed=-3, method="cells", threads=1)
    message = str(raised.value)
    assert message.startswith("the passes need about ")
    assert " MB (cells method, 1 thread) but about " in message
    assert message.endswith(" MB are free under this process's memory limits")


def test_python_and_the_batch_program_refuse_the_same_work_with_the_same_estimate(batch, tmp_path):
    """Under a data-size limit 60 MB above what each process holds, one shuffle thread's pool of 96 MB
    cannot fit: both refuse it before the work with the same estimate, in their own words for the way out."""
    data = tmp_path / "deep.txt"
    data.write_text(DEEP_DATA)
    script = textwrap.dedent(
        f"""
        import os, resource, sys
        import pandas as pd
        import nullrich
        page = os.sysconf("SC_PAGE_SIZE")
        held = int(open("/proc/self/statm").read().split()[5]) * page
        resource.setrlimit(resource.RLIMIT_DATA, (held + 60 * 2**20, resource.RLIM_INFINITY))
        try:
            nullrich.richness_test(pd.DataFrame({DEEP.to_dict()!r}), passes=3, seed=1, method="shuffle",
                                   threads=1)
        except MemoryError as error:
            print(error)
        """
    )
    python = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert python.returncode == 0, python.stderr
    said = python.stdout.strip()
    program = subprocess.run(["sh", "-c", 'ulimit -d 61440; exec "$0" -q -m shuffle -j 1 -s 1 -n 3 "$1"',
                              batch.program, str(data)], capture_output=True, text=True)
    if "ReserveShadowMemoryRange" in program.stderr:
        pytest.skip("this nullrich-batch is built with AddressSanitizer, which cannot start under a data-size limit")
    assert program.returncode == 1
    expected = "the passes need about 96 MB (shuffle method, 1 thread) but about "
    assert said.startswith(expected), said
    assert program.stderr.startswith(f"nullrich-batch: {data}: {expected}"), program.stderr
    assert said.endswith('; method="cells" needs about 1 MB'), said
    assert program.stderr.endswith("; -m cells needs about 1 MB\n"), program.stderr



def test_one_run_holds_every_answer_as_the_batch_program_writes_them_together(batch, tmp_path):
    """The report, global test, distribution, curve and curve figure of one run: the bits of one run of
    nullrich-batch asked for the same outputs, with no second computation for the figure."""
    forest, groups = example("forest_plots.csv"), example("forest_groups.csv")
    out = {name: str(tmp_path / name) for name in ("r.csv", "g.csv", "d.csv", "c.csv", "c.svg")}
    batch(forest, "--groups", groups, "-n", "99", "-s", "-4", "-m", "cells", "--exact", "--report", out["r.csv"],
          "--global", out["g.csv"], "--distribution", out["d.csv"], "--curve", out["c.csv"],
          "--plot-curve", out["c.svg"])
    run = nullrich.richness_run(forest, groups, passes=99, exact=True, curve=True, distribution=True, seed=-4,
                                method="cells")
    assert (run.seed, run.method, run.passes, run.exact) == (-4, "cells", 99, True)
    expected = {name: pd.read_csv(out[name], float_precision="round_trip") for name in ("r.csv", "g.csv", "d.csv",
                                                                                        "c.csv")}
    pairs = [(run.report.reset_index(), expected["r.csv"]), (run.global_test, expected["g.csv"]),
             (run.distribution, expected["d.csv"]), (run.curve, expected["c.csv"])]
    for ours, theirs in pairs:
        assert list(ours.columns) == list(theirs.columns)
        for name in theirs.columns:
            if pd.api.types.is_float_dtype(theirs[name]) or pd.api.types.is_float_dtype(ours[name]):
                assert same_doubles(ours[name], theirs[name]), name
            else:
                assert ours[name].astype(str).tolist() == theirs[name].astype(str).tolist(), name
    assert run.curve_figure_svg() == (tmp_path / "c.svg").read_text(encoding="utf-8")


def test_the_plan_says_when_the_exact_method_answers_sooner_than_long_passes():
    """A census of 2,000 plots whose every column the exact method counts exactly, far sooner than
    the passes: the plan's warning in Python's words."""
    from nullrich import _core
    from nullrich._calls import run_options
    from nullrich._input import community_of

    rng = np.random.default_rng(20270102)
    weight = np.exp(rng.standard_normal(200))
    counts = rng.multinomial(1000, weight / weight.sum(), size=2000)
    analysis = _core.Analysis(community_of(pd.DataFrame(counts))._data)
    plan = analysis.plan(run_options(10000, seed=-5, threads=2, report=True))
    assert len(plan["warnings"]) == 1
    assert plan["warnings"][0].startswith("the exact method answers every column of this table exactly or within the "
                                          "bound it certifies")
    assert ": passes=0, exact=True gives the exact p-values alone, and passes=999, exact=True adds" in plan["warnings"][0]
    small = _core.Analysis(community_of(pd.DataFrame([[3, 1, 0], [0, 2, 2]]))._data)
    assert small.plan(run_options(10000, seed=-5, threads=2, report=True))["warnings"] == []



def test_on_a_census_that_the_contour_integral_answers_the_warning_comes_before_the_long_run():
    """26 samples in 9 habitats, 8,000 taxa, 20 million reads: every column is beyond the exact
    method's stages, and the contour integral answers each. The warning comes before any pass:
    made an error, it ends the call."""
    import re
    import warnings

    from nullrich import _core
    from nullrich._calls import run_options
    from nullrich._input import community_of

    rng = np.random.default_rng(20270103)
    weight = np.exp(2 * rng.standard_normal(8000))
    effort = np.exp(0.5 * rng.standard_normal(26))
    counts = rng.multinomial(np.floor(effort / effort.sum() * 2e7).astype(np.int64), weight / weight.sum())
    counts = counts[:, counts.sum(axis=0) > 0]
    table = pd.DataFrame(counts, index=[f"sample{i + 1}" for i in range(26)],
                         columns=[f"taxon{t + 1}" for t in range(counts.shape[1])])
    groups = pd.Series(np.repeat([f"habitat{g + 1}" for g in range(9)], [4, 3, 3, 3, 3, 3, 3, 2, 2]), index=table.index)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as caught:
            nullrich.richness_test(table, groups, seed=-5, threads=2)
    seconds = _core.Analysis(community_of(table, groups)._data).plan(
        run_options(10000, seed=-5, threads=2, report=True))["seconds"]
    assert re.fullmatch(
        "the exact method answers every column of this table exactly or within the bound it certifies, in about "
        r"[0-9]+ s, while the 10000 passes take about " + re.escape(rough_duration(seconds)) +
        r": passes=0, exact=True gives the exact p-values alone, and passes=999, exact=True adds the joint tests "
        r"\(p_fwer\) and the global test with passes of about " + re.escape(rough_duration(seconds * 999 / 10000)),
        str(caught.value)), str(caught.value)


def rough_duration(seconds):
    """An estimate as the library words it: "40 s", "2 min", "3.5 h", "12 days"."""
    if seconds < 90:
        return f"{seconds:.0f} s"
    if seconds < 90 * 60:
        return f"{seconds / 60:.0f} min"
    if seconds < 10 * 3600:
        return f"{seconds / 3600:.1f} h"
    if seconds < 48 * 3600:
        return f"{seconds / 3600:.0f} h"
    return f"{seconds / 86400:.0f} days"

# Three billion individuals in two sites, site s1 alone beyond 2^31: two
# species in the billions, four rare ones whose presence varies.
WIDE = pd.DataFrame(np.array([[2000000000, 400000000, 1, 0, 2, 0], [100000000, 499999990, 0, 2, 3, 2]],
                             dtype=np.int64), index=["s1", "s2"], columns=list("ABCDEF"))


def absent(a, n, total):
    """The chance that none of a given individuals is among n drawn of total: a product of a factors,
    0 for the species in the millions."""
    if a > 1000:
        return 0.0
    return float(np.prod([(total - n - i) / (total - i) for i in range(a)]))


def test_a_table_beyond_2_31_agrees_with_the_closed_form_the_batch_program_and_its_passes(batch, tmp_path):
    table = tmp_path / "wide.csv"
    WIDE.to_csv(table)
    report_file = tmp_path / "r.csv"
    batch(str(table), "-n", "4000", "-s", "7", "--exact", "--report", str(report_file))
    report = nullrich.richness_test(WIDE, passes=4000, exact=True, seed=7)
    written = pd.read_csv(report_file, float_precision="round_trip")
    assert report["size"].tolist() == [2400000003, 599999997]
    for name in ("mean", "sd", "expected", "expected_sd", "exact_mean", "exact_sd", "p_two_sided"):
        assert same_doubles(report[name], written[name]), name
    abundances = WIDE.sum(axis=0).to_numpy()
    total = int(abundances.sum())
    for size, row in zip(report["size"], report.itertuples()):
        q = np.array([absent(int(a), int(size), total) for a in abundances])
        pairs = [absent(int(a + b), int(size), total) - qa * qb for i, (a, qa) in enumerate(zip(abundances, q))
                 for j, (b, qb) in enumerate(zip(abundances, q)) if i != j]
        mean, sd = float((1 - q).sum()), float(np.sqrt((q * (1 - q)).sum() + sum(pairs)))
        assert row.expected == pytest.approx(mean, rel=1e-12)
        assert row.exact_mean == pytest.approx(mean, rel=1e-12)
        assert row.exact_sd == pytest.approx(sd, rel=1e-9)
        assert abs(row.mean - mean) < 5 * sd / np.sqrt(4000)
    with pytest.raises(ValueError, match="more than the shuffle can place"):
        nullrich.richness_test(WIDE, passes=10, method="shuffle")
