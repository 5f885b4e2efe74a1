"""What the package calls an approximate null distribution: a warning from
richness_test(), the figures' captions and legends, and the curve's record
of its approximate sizes."""

import warnings

import numpy as np
import pandas as pd
import pytest
from conftest import example

import nullrich

FOREST = example("forest_plots.csv")


def deep_table():
    """3,500 species and about 1.3e8 individuals: the site "big" is beyond the exact method's budget."""
    abundances = [1 + int(400000 * 0.997**s) for s in range(3000)] + [1 + s % 3 for s in range(500)]
    total = sum(abundances)
    small = np.zeros(len(abundances), dtype=np.int64)
    small[:2] = [200, 100]
    big = np.array([min(a - s, round(a * 2e6 / total)) for a, s in zip(abundances, small)])
    rest = np.array(abundances) - small - big
    return pd.DataFrame([small, big, rest], index=["small", "big", "rest"],
                        columns=[f"s{i}" for i in range(len(abundances))])


def test_an_all_exact_run_says_nothing_and_calls_itself_exact():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        report = nullrich.richness_test(FOREST, passes=0, exact=True)
    assert (report["exact_method"] == "exact").all()
    assert ">observed, exact two-sided p" in nullrich.richness_figure_svg(report)
    curve = nullrich.richness_curve(FOREST)
    assert curve.attrs["approximate"] == [False] * len(curve)


def test_approximate_rows_are_warned_of_and_labelled_in_the_figure():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        report = nullrich.richness_test(deep_table(), passes=0, exact=True)
    # Approximate: found by an approximation, or with a tail whose bound is
    # more than the rounding of an exact computation.
    approximate = int(((report["exact_method"] != "exact") | ~(report["exact_error_bound"] <= 1e-9)).sum())
    notes = [str(w.message) for w in caught if issubclass(w.category, nullrich.ApproximationWarning)]
    svg = nullrich.richness_figure_svg(report)
    if approximate == 0:
        pytest.skip("every column of the deep table is now exact: no approximate label to check")
    words = "approximate (" if approximate == 3 else f"exact for {3 - approximate} of 3 sites; approximate for {approximate} ("
    assert len(notes) == 1 and notes[0].startswith(f"the null distribution in the exact_* columns is {words}"), notes
    label = "approximate two-sided p" if approximate == 3 else "exact or approximate two-sided p"
    assert f">observed, {label}" in svg
    assert "are exact" not in svg


def test_the_figure_reads_each_rows_method_from_the_report():
    report = nullrich.richness_test(FOREST, passes=0, exact=True)
    report.loc[report.index[:2], "exact_method"] = "saddlepoint"
    svg = nullrich.richness_figure_svg(report)
    assert ">observed, exact or approximate two-sided p" in svg
    assert "(approximate)</title>" in svg



def test_a_runs_curve_figure_draws_an_approximate_band_as_approximate():
    # Every size of the examples is exact, so the run's record is marked as
    # an approximate one would be: the figure must read it, not assume exact.
    result = nullrich.richness_run(FOREST, passes=0, exact=True, curve=True)
    assert "exact 95% band" in result.curve_figure().svg
    result.curve.attrs["approximate"] = [True] * len(result.curve)
    result.curve.attrs["error_bound"] = [float("inf")] * len(result.curve)
    svg = result.curve_figure().svg
    assert "exact 95% band" not in svg and "approximate" in svg
