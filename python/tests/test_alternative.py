"""alternative="less" or "greater": the adjusted p-values of that side, the
numbers of nullrich-batch --alternative for the same seed and method, bit
for bit, and its figure byte for byte; the two-sided default unchanged."""

import pandas as pd
import pytest
from conftest import example, same_doubles

import nullrich

FOREST = example("forest_plots.csv")
FOREST_GROUPS = example("forest_groups.csv")


@pytest.mark.parametrize("alternative,batch_word", [("less", "less"), ("greater", "greater"),
                                                    ("two-sided", "two.sided")])
def test_report_and_figure_are_those_of_nullrich_batch(batch, tmp_path, alternative, batch_word):
    report_file, figure_file = tmp_path / "report.csv", tmp_path / "forest.svg"
    batch(FOREST, "--groups", FOREST_GROUPS, "--exact", "-n", "999", "-s", "-7", "-m", "cells", "--alternative",
          batch_word, "--report", str(report_file), "--plot", str(figure_file))
    program = pd.read_csv(report_file, float_precision="round_trip")
    report = nullrich.richness_test(FOREST, FOREST_GROUPS, passes=999, exact=True, seed=-7, method="cells",
                                    alternative=alternative)
    assert report.attrs["alternative"] == alternative
    for name in ("p_lower", "p_upper", "p_two_sided", "p_bh", "p_holm", "p_fwer", "exact_p_lower"):
        assert same_doubles(report[name], program[name]), name
    assert nullrich.richness_figure_svg(report) == figure_file.read_text(encoding="utf-8")


def test_one_sided_adjusts_its_own_side():
    two_sided = nullrich.richness_test(FOREST, FOREST_GROUPS, passes=499, exact=True, seed=-3)
    default = nullrich.richness_test(FOREST, FOREST_GROUPS, passes=499, exact=True, seed=-3, alternative="two-sided")
    pd.testing.assert_frame_equal(two_sided, default)
    less = nullrich.richness_test(FOREST, FOREST_GROUPS, passes=499, exact=True, seed=-3, alternative="less")
    unchanged = [name for name in two_sided.columns if name not in ("p_bh", "p_holm", "p_fwer")]
    pd.testing.assert_frame_equal(less[unchanged], two_sided[unchanged])
    assert (less["p_fwer"] >= less["exact_p_lower"]).all()
    assert (less["p_holm"] >= less["exact_p_lower"]).all()
    svg = nullrich.richness_figure_svg(less)
    assert "exact one-sided (less) p \u2264 0.05" in svg and "exact one-sided (less) p &gt; 0.05" in svg
    assert svg.count('class="observed flagged"') == int((less["exact_p_lower"] <= 0.05).sum())


@pytest.mark.parametrize("alternative", ["two.sided", "lower", None, 2])
def test_other_spellings_are_refused(alternative):
    with pytest.raises(ValueError, match='alternative: expected one of "two-sided", "less" and "greater"'):
        nullrich.richness_test(FOREST, passes=9, seed=1, alternative=alternative)
