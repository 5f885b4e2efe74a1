"""The package's calls, as the R package has them, in Python's conventions.

Arguments are checked here, in the words of the R package; the work and
its own checks are the library's.
"""

import numbers
import os
import random
import warnings

import numpy as np
import pandas as pd

from . import _core
from ._input import community_of, valid_text

METHODS = ("shuffle", "cells", "rejection")


def whole_number(value, name, low, high):
    if (
        isinstance(value, (bool, np.bool_))
        or not isinstance(value, numbers.Real)
        or not np.isfinite(value)
        or value != int(value)
        or not low <= value <= high
    ):
        raise ValueError(f"{name}: expected a whole number from {low} to {high}, got {value!r}")
    return int(value)


def flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def thread_argument(threads):
    """0, the library's "every available core", for None."""
    return 0 if threads is None else whole_number(threads, "threads", 1, _core.MOST_THREADS)


def seed_argument(seed, passes):
    """A seed from Python's own generator, so that random.seed() repeats a run.

    Below -1, since the rejection method gives every seed from -1 up the
    same stream. None when no passes are drawn.
    """
    if passes == 0:
        return None
    if seed is None:
        return -random.randint(1, 2147483646) - 1
    return whole_number(seed, "seed", -(2**31), 2**31 - 1)


def method_argument(method):
    """None and "auto": the library takes the faster of shuffle and cells for the data set."""
    if method is None or method == "auto":
        return None
    if method not in METHODS:
        raise ValueError(f'method: expected one of "auto", "shuffle", "cells" and "rejection", got {method!r}')
    return method


def run_options(passes, exact=False, seed=None, method=None, threads=None, **answers):
    """The library's run options from the calls' arguments, checked by its rules before any table is read."""
    fields = {
        "passes": passes,
        "exact": exact,
        "method": method_argument(method),
        "threads": thread_argument(threads),
        "seed": seed_argument(seed, passes),
    }
    fields.update(answers)
    _core.check_run(fields)
    return fields


def run_library(analysis, fields):
    """One run by the library: planned first, so that what cannot fit is refused before any work and
    the plan's warnings come before it; the exact distribution computed once for every answer."""
    plan = analysis.plan(fields)
    for warning in plan["warnings"]:
        warnings.warn(warning, stacklevel=3)
    return analysis.run(fields)


def report_frame(columns):
    """The report as a DataFrame indexed by column name, its values in the CSV's order."""
    values = columns["values"]
    data = {
        "type": np.where(np.asarray(columns["is_group"], dtype=bool), "group", "site"),
        "size": np.asarray(columns["size"], dtype=np.int64),
        "observed": np.asarray(columns["observed"], dtype=np.int64),
    }
    for i, name in enumerate(columns["value_names"]):
        data[name] = values[:, i]
    if "exact_method" in columns:
        data["exact_method"] = columns["exact_method"]
    return pd.DataFrame(data, index=pd.Index(columns["column"], name="column"))


class RichnessRun:
    """One run of the library on one table: the data set and every answer asked for, computed once.

    report: the DataFrame of richness_test(); global_test, distribution and
    curve: DataFrames, or None when not asked for; seed, method, passes,
    exact: the run's record. figure_svg() and curve_figure_svg() draw from
    them without computing anything again.
    """

    def __init__(self, community, report, global_test, distribution, curve, seed, method, passes, exact):
        self.community = community
        self.report = report
        self.global_test = global_test
        self.distribution = distribution
        self.curve = curve
        self.seed = seed
        self.method = method
        self.passes = passes
        self.exact = exact

    def __repr__(self):
        asked = [name for name in ("global_test", "distribution", "curve") if getattr(self, name) is not None]
        return (f"<RichnessRun: {len(self.report)} columns, {self.passes} passes, exact={self.exact}, "
                f"seed={self.seed}, method={self.method}; also {', '.join(asked) or 'nothing else'}>")

    def figure_svg(self, title=None, caption=None):
        """The figure of the report, as nullrich-batch --plot draws it: SVG text."""
        return richness_figure_svg(self.report, title, caption)

    def curve_figure_svg(self, title=None, caption=None):
        """Coleman's curve of this run with the sites and groups on it, as nullrich-batch --plot-curve
        draws it: SVG text. Needs a run with curve=True."""
        if self.curve is None:
            raise ValueError("this run has no curve: give curve=True to richness_run()")
        curve = self.curve
        return _core.curve_figure_of(
            self.community._data,
            [int(value) for value in curve["size"]],
            *(curve[name].to_numpy(dtype=np.float64).tolist() for name in ("expected", "sd", "q025", "q975")),
            figure_fields(self.community.source, title, caption),
        )


def richness_run(table, groups=None, passes=10000, exact=False, *, curve=False, distribution=False, seed=None,
                 method=None, threads=None, species_rows=False, group_column=None, _warn_depth=2):
    """One run on one table, the exact distribution computed once for every answer asked.

    The arguments are those of richness_test(), with curve=True for Coleman's
    curve and distribution=True for the exact distribution's rows, in the
    same run (the curve's distributions are computed apart, so asking for it
    changes no bit of the report). Returns a RichnessRun; its report has the
    columns described in richness_test(), exact_error_bound among them.
    When some exact_* values are approximate (a row is exact only when its
    exact_method is "exact" and its exact_error_bound is at most 1e-9,
    the library's EXACT_ERROR_LIMIT), an ApproximationWarning says for how many rows, with
    the stated bound on the error.
    """
    passes = whole_number(passes, "passes", 0, _core.MOST_PASSES)
    exact = flag(exact, "exact")
    fields = run_options(passes, exact, seed, method, threads, report=True, curve=flag(curve, "curve"),
                         distribution=flag(distribution, "distribution"), **{"global": passes > 0})
    community = community_of(table, groups, species_rows, group_column)
    answers = run_library(_core.Analysis(community._data), fields)
    report = report_frame(answers["report"])
    # Said as nullrich-batch says it on standard error: a data frame has no
    # caption, and its exact_method column is easily left off screen.
    if answers.get("approximation_note"):
        warnings.warn(answers["approximation_note"], ApproximationWarning, stacklevel=_warn_depth)
    global_test = pd.DataFrame(answers["global"]) if passes > 0 else None
    report.attrs.update(
        seed=answers["seed"],
        method=answers["method"],
        passes=passes,
        exact=exact,
        source=community.source,
        # Records rather than a DataFrame, which pandas could not compare or copy with the attrs.
        **{"global": global_test.to_dict("records") if passes > 0 else None},
    )
    return RichnessRun(
        community,
        report,
        global_test,
        pd.DataFrame(answers["distribution"]) if distribution else None,
        curve_frame(answers["curve"]) if curve else None,
        answers["seed"],
        answers["method"],
        passes,
        exact,
    )


def richness_test(table, groups=None, passes=10000, exact=False, seed=None, method=None, threads=None,
                  species_rows=False, group_column=None):
    """Observed richness of each site and group against its null, as nullrich-batch --report gives it.

    table: a DataFrame with sites as rows and species as columns (species as
    rows with species_rows=True), a 2-D numpy array, a path (a table, a
    nullrich data file, or a BIOM 2.1 or 1.0 file, told by content), or a
    Community.
    groups: a Series or dict of group labels keyed by site, a DataFrame of
    site and group columns, or a sequence in site order; None or NaN puts a
    site in no group. Or a sample metadata file or DataFrame, with
    group_column naming the column of the groups (see read_table()).
    passes: passes of the null model (0 with exact=True: none).
    exact: also the exact null distribution (the exact_* columns); the joint
    tests then take their statistics from it.
    seed: a signed 32-bit seed; None takes one from Python's random module.
    method: "auto" (None), "shuffle", "cells" or "rejection".
    threads: None for every available core.

    Returns a DataFrame indexed by column (sites, then groups) with the
    report's columns, those of nullrich-batch --report: type, size,
    observed; from the passes mean, sd, ses, q025, median, q975, p_lower,
    p_upper, p_two_sided (NaN with passes=0); the closed form's expected and
    expected_sd; p_bh, p_holm and p_fwer (the Westfall-Young step-down from
    the joint passes, never below the two-sided p-value that p_bh and p_holm
    adjust); and with exact=True exact_mean, exact_sd, exact_q025,
    exact_median, exact_q975, exact_ses, exact_p_lower, exact_p_upper,
    exact_p_two_sided, their log10 columns, exact_error_bound and
    exact_method.

    exact_error_bound is a bound, computed at run time, on the relative
    error of the row's exact p-values: 0 where they are exact but for
    rounding, a positive number where the exact count states the bound on
    its own rounding, inf where no bound is known (every "saddlepoint" row).
    A row is called exact when its exact_method is "exact" and its
    exact_error_bound is at most 1e-9 (the library's EXACT_ERROR_LIMIT); any other row is
    approximate, and an ApproximationWarning says for how many rows, with
    the stated bound on the error (or that none is stated).

    attrs holds seed, method, passes, exact, source (the file read, if any)
    and global (the global test over the sites, as records). richness_run() gives the same report with the curve and the
    distribution of the same run. The statistics and their references:
    docs/methods.md of the nullrich sources.
    """
    return richness_run(table, groups, passes, exact, seed=seed, method=method, threads=threads,
                        species_rows=species_rows, group_column=group_column, _warn_depth=3).report


def richness_null(table, groups=None, passes=10000, seed=None, method=None, threads=None, species_rows=False,
                  group_column=None):
    """The null richness of every column in every pass: a passes x columns DataFrame of int32.

    The rows depend on the seed and the method only, never on the threads.
    attrs holds seed and method.
    """
    passes = whole_number(passes, "passes", 0, 2**31 - 1)
    fields = run_options(passes, False, seed, method, threads, rows=True)
    community = community_of(table, groups, species_rows, group_column)
    analysis = _core.Analysis(community._data)
    answers = run_library(analysis, fields)
    frame = pd.DataFrame(answers["rows"], columns=analysis.column_names(), copy=False)
    frame.attrs.update(seed=answers["seed"], method=answers["method"])
    return frame


def richness_exact(table, groups=None, threads=None, species_rows=False, group_column=None):
    """The exact null distribution of every column, long: column, richness, probability, p_at_most,
    p_at_least, log10_probability, log10_p_at_most, log10_p_at_least.

    Every richness a column can hold is listed, however small its probability; one below the range of
    a double is given as the smallest positive double, and its log10 says how small it is.
    """
    fields = run_options(0, threads=threads, distribution=True)
    community = community_of(table, groups, species_rows, group_column)
    return pd.DataFrame(run_library(_core.Analysis(community._data), fields)["distribution"])


def richness_curve(table, groups=None, threads=None, species_rows=False, group_column=None):
    """Coleman's curve: the expected richness (sd, exact 95% interval) of a random subset of each size.

    attrs["approximate"] says, size by size, where the interval came from an approximation.
    """
    fields = run_options(0, threads=threads, curve=True)
    community = community_of(table, groups, species_rows, group_column)
    return curve_frame(run_library(_core.Analysis(community._data), fields)["curve"])


def curve_frame(columns):
    # An attribute, not a column: the columns are those of nullrich-batch --curve.
    approximate = columns.pop("approximate")
    frame = pd.DataFrame(columns)
    frame["size"] = frame["size"].astype(np.int64)
    frame.attrs["approximate"] = approximate
    return frame


def text_or_empty(value, name):
    if value is None:
        return ""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    return valid_text(value, name)


def shown_path(path):
    """A file's name as a caption shows it: bytes that are not UTF-8 (kept by Python as lone
    surrogates) shown as replacement characters."""
    return os.fsencode(path).decode("utf-8", "replace") if path else ""


class ApproximationWarning(UserWarning):
    """Some of the exact_* columns hold an approximation, not the exact distribution."""


def richness_figure_svg(report, title=None, caption=None):
    """The figure of richness_test()'s report, as nullrich-batch --plot draws it: SVG text.

    Rows and columns may be left out of the report; it needs type, observed,
    and mean, q025, q975, ses and p_two_sided (or their exact_* forms).
    exact_method and exact_error_bound, where the report has them, decide
    which rows the figure calls approximate, as richness_test() does.
    caption replaces the one made of the data file, passes and seed.
    """
    if not isinstance(report, pd.DataFrame):
        raise TypeError(f"report must be the DataFrame of richness_test(), not {type(report).__name__}")
    missing = [name for name in ("type", "observed") if name not in report.columns]
    if missing:
        raise ValueError(f"report has no column {missing[0]!r}: give the DataFrame of richness_test()")
    value_names = [
        str(name)
        for name, column in report.items()
        if name not in ("type", "size", "observed") and pd.api.types.is_float_dtype(column)
    ]
    attrs = report.attrs
    seed = attrs.get("seed")
    names = [valid_text(str(name), "report row name") for name in report.index]
    observed = [
        whole_number(value, f'report row "{name}": observed', 0, 2**31 - 1)
        for name, value in zip(names, report["observed"])
    ]
    exact_method = [str(method) for method in report["exact_method"]] if "exact_method" in report.columns else []
    fields = {
        "data_file": shown_path(attrs.get("source")),
        "passes": int(attrs.get("passes") or 0),
        "exact": bool(attrs.get("exact", False)),
        "seed": "" if seed is None else str(seed),
        "method": attrs.get("method") or "",
        "title": text_or_empty(title, "title"),
        "text": text_or_empty(caption, "caption"),
    }
    return _core.report_figure(
        names,
        list(report["type"] == "group"),
        observed,
        value_names,
        report[value_names].to_numpy(dtype=np.float64, na_value=np.nan).reshape(len(report), len(value_names)),
        exact_method,
        fields,
    )


def figure_fields(source, title, caption):
    """The caption of a curve figure: the data file's name, no passes."""
    return {
        "data_file": shown_path(source),
        "passes": 0,
        "exact": False,
        "seed": "",
        "method": "",
        "title": text_or_empty(title, "title"),
        "text": text_or_empty(caption, "caption"),
    }


def curve_figure_svg(table, groups=None, threads=None, species_rows=False, title=None, caption=None):
    """Coleman's curve with the sites and groups on it, as nullrich-batch --plot-curve draws it: SVG text."""
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    return _core.Analysis(community._data).curve_figure(threads, figure_fields(community.source, title, caption))
