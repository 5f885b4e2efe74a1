"""The package's calls, as the R package has them, in Python's conventions.

Arguments are checked here, in the words of the R package; the work and
its own checks are the library's.
"""

import numbers
import random
import warnings

import numpy as np
import pandas as pd

from . import _core
from ._input import community_of

METHODS = ("shuffle", "cells", "rejection")
MOST_PASSES = 2**40
# The rows a call to the library draws at a time, at most: the passes of a
# long run need no more memory than this many values.
VALUES_PER_DRAW = 1 << 22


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
    return 0 if threads is None else whole_number(threads, "threads", 1, 1024)


def choose_seed(seed, method):
    """A seed from Python's own generator, so that random.seed() repeats a run.

    Below -1, since the rejection method gives every seed from -1 up the
    same stream.
    """
    if seed is None:
        return -random.randint(1, 2147483646) - 1
    seed = whole_number(seed, "seed", -(2**31), 2**31 - 1)
    if method == "rejection" and seed > -1:
        warnings.warn(
            "with the rejection method every seed from -1 up gives the stream of seed -1; "
            f"seed {seed} repeats it. Use seeds below -1 for distinct streams",
            stacklevel=3,
        )
    return seed


def chosen_method(analysis, method):
    """None and "auto": the faster of shuffle and cells for this data set."""
    if method is None or method == "auto":
        return analysis.fastest_method()
    if method not in METHODS:
        raise ValueError(f'method: expected one of "auto", "shuffle", "cells" and "rejection", got {method!r}')
    problem = analysis.method_problem(method)
    if problem:
        raise ValueError(problem + "; the shuffle method has no such limit")
    return method


def start_passes(analysis, passes, seed, method, threads, tally, rows=None):
    """Draws `passes` passes from a seed; returns the seed used."""
    seed = choose_seed(seed, method)
    analysis.start_passes(method, seed, threads, tally)
    step = max(1, VALUES_PER_DRAW // analysis.n_columns())
    for start in range(0, passes, step):
        count = min(step, passes - start)
        analysis.draw(count, None if rows is None else rows[start : start + count])
    return seed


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


def richness_test(table, groups=None, passes=10000, exact=False, seed=None, method=None, threads=None,
                  species_rows=False):
    """Observed richness of each site and group against its null, as nullrich-batch --report gives it.

    table: a DataFrame with sites as rows and species as columns (species as
    rows with species_rows=True), a 2-D numpy array, a path, or a Community.
    groups: a Series or dict of group labels keyed by site, a DataFrame of
    site and group columns, or a sequence in site order; None or NaN puts a
    site in no group.
    passes: passes of the null model (0 with exact=True: none).
    exact: also the exact null distribution (the exact_* columns); the joint
    tests then take their statistics from it.
    seed: a signed 32-bit seed; None takes one from Python's random module.
    method: "auto" (None), "shuffle", "cells" or "rejection".
    threads: None for every available core.

    Returns a DataFrame indexed by column (sites, then groups) with the
    report's columns; attrs holds seed, method, passes, exact, source (the
    file read, if any) and global (the global test over the sites, as
    records). The statistics and their references: docs/methods.md of the
    nullrich sources.
    """
    passes = whole_number(passes, "passes", 0, MOST_PASSES)
    exact = flag(exact, "exact")
    if passes == 0 and not exact:
        raise ValueError("passes=0 draws nothing: give exact=True for the exact null distribution alone")
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    analysis = _core.Analysis(community._data)
    method = chosen_method(analysis, method)
    used_seed = None
    # The exact distribution first: the joint tests over the passes take their statistics from it.
    if exact:
        analysis.compute_exact(threads)
    if passes > 0:
        used_seed = start_passes(analysis, passes, seed, method, threads, tally=True)
    report = report_frame(analysis.report())
    report.attrs.update(
        seed=used_seed,
        method=method if passes > 0 else None,
        passes=passes,
        exact=exact,
        source=community.source,
        # Records rather than a DataFrame, which pandas could not compare or copy with the attrs.
        **{"global": pd.DataFrame(analysis.global_test()).to_dict("records") if passes > 0 else None},
    )
    return report


def richness_null(table, groups=None, passes=10000, seed=None, method=None, threads=None, species_rows=False):
    """The null richness of every column in every pass: a passes x columns DataFrame of int32.

    The rows depend on the seed and the method only, never on the threads.
    attrs holds seed and method.
    """
    passes = whole_number(passes, "passes", 0, 2**31 - 1)
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    analysis = _core.Analysis(community._data)
    method = chosen_method(analysis, method)
    rows = np.empty((passes, analysis.n_columns()), dtype=np.int32)
    used_seed = start_passes(analysis, passes, seed, method, threads, tally=False, rows=rows)
    frame = pd.DataFrame(rows, columns=analysis.column_names(), copy=False)
    frame.attrs.update(seed=used_seed, method=method)
    return frame


def richness_exact(table, groups=None, threads=None, species_rows=False):
    """The exact null distribution of every column, long: column, richness, probability, p_at_most,
    p_at_least, log10_probability, log10_p_at_most, log10_p_at_least.

    Every richness a column can hold is listed, however small its probability; one below the range of
    a double is given as the smallest positive double, and its log10 says how small it is.
    """
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    analysis = _core.Analysis(community._data)
    analysis.compute_exact(threads)
    return pd.DataFrame(analysis.distribution())


def richness_curve(table, groups=None, threads=None, species_rows=False):
    """Coleman's curve: the expected richness (sd, exact 95% interval) of a random subset of each size."""
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    columns = _core.Analysis(community._data).curve(threads)
    frame = pd.DataFrame(columns)
    frame["size"] = frame["size"].astype(np.int64)
    return frame


def text_or_empty(value, name):
    if value is None:
        return ""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    return value


def richness_figure_svg(report, title=None, caption=None):
    """The figure of richness_test()'s report, as nullrich-batch --plot draws it: SVG text.

    Rows and columns may be left out of the report; it needs type, observed,
    and mean, q025, q975, ses and p_two_sided (or their exact_* forms).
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
    fields = {
        "data_file": attrs.get("source") or "",
        "passes": int(attrs.get("passes") or 0),
        "exact": bool(attrs.get("exact", False)),
        "seed": "" if seed is None else str(seed),
        "method": attrs.get("method") or "",
        "title": text_or_empty(title, "title"),
        "text": text_or_empty(caption, "caption"),
    }
    return _core.report_figure(
        [str(name) for name in report.index],
        list(report["type"] == "group"),
        [int(value) for value in report["observed"]],
        value_names,
        report[value_names].to_numpy(dtype=np.float64, na_value=np.nan).reshape(len(report), len(value_names)),
        fields,
    )


def curve_figure_svg(table, groups=None, threads=None, species_rows=False, title=None, caption=None):
    """Coleman's curve with the sites and groups on it, as nullrich-batch --plot-curve draws it: SVG text."""
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows)
    fields = {
        "data_file": community.source,
        "passes": 0,
        "exact": False,
        "seed": "",
        "method": "",
        "title": text_or_empty(title, "title"),
        "text": text_or_empty(caption, "caption"),
    }
    return _core.Analysis(community._data).curve_figure(threads, fields)
