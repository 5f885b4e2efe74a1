"""The package's calls, as the R package has them, in Python's conventions.

Arguments are checked here, in the words of the R package; the work and
its own checks are the library's. Every call takes the table and its groups
by position and its options by keyword only, and every option of a run goes
through run_options(), so that a new one is added in one place.
"""

from __future__ import annotations

import math
import numbers
import os
import random
import re
import struct
import tempfile
import warnings
import zlib
from dataclasses import dataclass
from typing import Iterable, Optional, Sequence, Union

import numpy as np
import pandas as pd

from . import _core
from ._input import Community, GroupsLike, PathLike, TableLike, caller_stacklevel, community_of, valid_text

METHODS = ("shuffle", "cells", "presence", "scatter", "rejection")
DEFAULT_PASSES = 10000

SeedLike = Union[None, int, np.integer, np.random.Generator, np.random.RandomState]


class ApproximationWarning(UserWarning):
    """Some of the exact_* columns hold an approximation, not the exact distribution."""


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


def sizes_argument(sizes):
    """The curve's sizes as whole numbers; the library checks them against the table's total."""
    if sizes is None:
        return []
    if isinstance(sizes, (str, bytes)) or not isinstance(sizes, Iterable):
        raise TypeError(f"sizes must be a sequence of whole numbers, not {sizes!r}")
    sizes = [whole_number(size, "sizes", 1, 2**53) for size in sizes]
    if not sizes:
        raise ValueError("sizes: expected at least one whole number of individuals, got none")
    return sizes


def flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def thread_argument(threads):
    """0, the library's "every available core", for None."""
    return 0 if threads is None else whole_number(threads, "threads", 1, _core.MOST_THREADS)


def seed_argument(seed, passes):
    """The run's signed 32-bit seed, or None when no passes are drawn (a generator is then left as it was).

    None draws one from Python's random module, so that random.seed() repeats a run; a numpy
    Generator (or RandomState) gives one draw of its own, so that the same generator state repeats
    it. Either way the seed is in the run's record, and nullrich-batch -s SEED gives the same numbers.
    A drawn seed is below -1 (from -2147483647 to -2), since the rejection method gives every seed
    from -1 up the same stream.
    """
    if passes == 0:
        return None
    if seed is None:
        return -random.randint(1, 2147483646) - 1
    if isinstance(seed, np.random.Generator):
        return -int(seed.integers(1, 2147483646, endpoint=True)) - 1
    if isinstance(seed, np.random.RandomState):
        return -int(seed.randint(1, 2147483647)) - 1
    if not isinstance(seed, numbers.Real) or isinstance(seed, (bool, np.bool_)):
        raise TypeError(f"seed must be None, a whole number or a numpy.random.Generator, not {seed!r}")
    return whole_number(seed, "seed", -(2**31), 2**31 - 1)


def method_argument(method):
    """None and "auto": the library takes the faster of shuffle and cells for the data set."""
    if method is None or method == "auto":
        return None
    if method not in METHODS:
        raise ValueError(
            f'method: expected one of "auto", "shuffle", "cells", "presence", "scatter" and "rejection", '
            f'got {method!r}')
    return method


ALTERNATIVES = ("two-sided", "less", "greater")


def alternative_argument(alternative):
    """SciPy's spelling: "two-sided", "less" or "greater"."""
    if not isinstance(alternative, str) or alternative not in ALTERNATIVES:
        raise ValueError(f'alternative: expected one of "two-sided", "less" and "greater", got {alternative!r}')
    return alternative


def split_seed(seed, what):
    """A run split over workers needs one whole-number seed on all of them: a seed drawn on each would differ."""
    if seed is None or isinstance(seed, (np.random.Generator, np.random.RandomState)):
        raise TypeError(f"seed: {what} needs the whole-number seed of the run, the same on every worker, got {seed!r}")


def rows_argument(rows, passes):
    """Rows drawn elsewhere as a 2-D array of whole numbers, and the passes they hold (passes, when given, must
    say the same)."""
    array = np.asarray(rows)
    if array.ndim != 2:
        raise ValueError(f"rows: expected a 2-D array of passes x columns, got {array.ndim} dimensions")
    if array.dtype.kind not in "iu":
        raise TypeError(
            f"rows: expected whole numbers (an integer array, as pass_rows() gives), got dtype {array.dtype}")
    if array.size and (array.min() < 0 or array.max() > 2**31 - 1):
        raise ValueError(f"rows: expected richness values from 0 to 2147483647, got {array.min()} to {array.max()}")
    if passes is not None and whole_number(passes, "passes", 0, _core.MOST_PASSES) != array.shape[0]:
        raise ValueError(f"passes={passes}, but rows hold {array.shape[0]} passes")
    return np.ascontiguousarray(array, dtype=np.int32), array.shape[0]


def given_rows(rows, analysis):
    """The rows, checked to hold a value for each of the analysis's columns: the library checks the values."""
    columns = analysis.n_columns()
    if rows.shape[1] != columns:
        raise ValueError(f"rows: expected {columns} columns (the sites, then the groups), got {rows.shape[1]}")
    return rows


def run_options(passes, exact=False, seed=None, method=None, threads=None, **answers):
    """The library's run options from the calls' keywords, checked by its rules before any table is read.

    answers: the answers wanted by name (report, global, distribution, curve, rows), as the binding
    reads them."""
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
        warnings.warn(warning, stacklevel=caller_stacklevel())
    return analysis.run(fields)


# ---- Labels: the caller's, carried back


def column_labels(community, names, n_sites):
    """The answers' labels of the columns the library names `names` (sites, then groups).

    The sites keep the caller's labels: a DataFrame's index (its values, dtype and name; "column"
    where it has no name), an array's positions (as pandas.DataFrame(array) has them), or for a table
    read from a file its names, under the name "column". The groups follow, each by its label as the
    caller gave it. Sites and groups
    share one index, of objects where the sites' labels are not text, so that a label keeps its type.
    """
    sites = community._site_index
    if sites is None:
        sites = pd.Index(names[:n_sites], dtype=object, name="column")
    groups = [community._group_labels.get(name, name) for name in names[n_sites:]]
    if not groups:
        return sites
    name = None if isinstance(sites, pd.MultiIndex) else sites.name
    return pd.Index(list(sites) + groups, dtype=object, name=name, tupleize_cols=False)


def labels_of_analysis(community, analysis):
    names = analysis.column_names()
    return names, column_labels(community, names, community._data.columns()["n_sites"])


def report_frame(columns, labels):
    """The report as a DataFrame indexed by the columns' labels, its values in the CSV's order."""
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
    return pd.DataFrame(data, index=labels)


def distribution_frame(columns, names, labels):
    """The exact distribution, long, its "column" holding the columns' labels."""
    frame = pd.DataFrame(columns)
    # Labels that are the library's names as they are (a table read from a
    # file, text labels) need no lookup over the rows, which can be many.
    if labels.dtype != object or list(labels) != list(names):
        frame["column"] = labels.take(pd.Index(names).get_indexer(frame["column"])).to_numpy()
    return frame


def curve_frame(columns):
    # An attribute, not a column: the columns are those of nullrich-batch --curve.
    approximate = columns.pop("approximate")
    error_bound = columns.pop("error_bound")
    frame = pd.DataFrame(columns)
    frame["size"] = frame["size"].astype(np.int64)
    frame.attrs["approximate"] = approximate
    frame.attrs["error_bound"] = error_bound
    return frame


# ---- Figures


class Figure:
    """A figure as SVG text: shown inline by Jupyter and IPython, written by save().

    svg: the text, as nullrich-batch writes it to a .svg file.
    """

    def __init__(self, svg: str):
        self.svg = svg

    def _repr_svg_(self) -> str:
        return self.svg

    def __str__(self) -> str:
        return self.svg

    def __repr__(self) -> str:
        return f"<nullrich.Figure: SVG, {len(self.svg)} characters; .svg holds it, .save(path) writes it>"

    def save(self, path: PathLike) -> None:
        """Writes the figure to path, in the format its extension names: .svg as it is, .png (300
        dpi, on white) or .pdf rendered from the SVG by cairosvg. It goes through a temporary file
        beside the target, so that an existing file is replaced only by the whole figure, and is
        left as it was when the rendering fails."""
        name = os.fspath(path)
        extension = os.path.splitext(name)[1].lower()
        if extension not in (".svg", ".png", ".pdf"):
            raise ValueError(f"{name}: the file's extension picks the format: .svg, .png or .pdf")
        content = self.svg.encode("utf-8") if extension == ".svg" else rendered_figure(self.svg, name, extension)
        publish(name, content, extension)


# ---- PNG and PDF

# As nullrich-batch writes them: PNG at this resolution, and no side longer
# than cairo's largest image.
PNG_DOTS_PER_INCH = 300
LARGEST_PNG_SIDE = 32767


def rendered_figure(svg, name, extension):
    """The bytes of the PNG or PDF of svg, drawn by cairosvg."""
    renderer = figure_renderer(name, extension)
    kind = extension[1:].upper()
    try:
        if extension == ".pdf":
            return renderer.svg2pdf(bytestring=svg.encode("utf-8"))
        dots_per_inch = png_dots_per_inch(svg, name)
        png = renderer.svg2png(bytestring=svg.encode("utf-8"), dpi=dots_per_inch, background_color="white")
        return with_resolution(png, dots_per_inch)
    except MemoryError:
        raise  # as every call of the package that runs out of memory
    except Exception as error:
        raise ValueError(f"{name}: cannot render the figure as {kind}: {error}") from error


def figure_renderer(name, extension):
    try:
        # Its import warns of a locale call that Python deprecates: not the user's to act on.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import cairosvg
    except (ImportError, OSError) as error:
        base = os.path.basename(name)
        raise ValueError(
            f"{name}: a Figure is saved as {extension[1:].upper()} by cairosvg, which cannot be imported here "
            f"({error}); install it (Debian: apt install python3-cairosvg; elsewhere: pip install cairosvg), "
            f"save the figure as .svg, or draw it with nullrich-batch --plot {base}") from error
    return cairosvg


def png_dots_per_inch(svg, name):
    """300, or less for a figure whose longest side would pass cairo's largest image (with a warning,
    as nullrich-batch gives). The size is read from the root element, in mm as the library writes it."""
    root = re.search(r'<svg\b[^>]*?\swidth="([0-9.]+)mm"\s+height="([0-9.]+)mm"', svg)
    if root is None:
        return PNG_DOTS_PER_INCH
    longest = max(float(root.group(1)), float(root.group(2))) / 25.4 * PNG_DOTS_PER_INCH
    if math.ceil(longest) <= LARGEST_PNG_SIDE:
        return PNG_DOTS_PER_INCH
    dots_per_inch = math.floor(PNG_DOTS_PER_INCH * (LARGEST_PNG_SIDE - 1) / longest)
    warnings.warn(
        f"{name}: the figure is too tall for a PNG at {PNG_DOTS_PER_INCH} dpi (at most {LARGEST_PNG_SIDE} pixels a "
        f"side); written at {dots_per_inch} dpi, or write .pdf or .svg", stacklevel=caller_stacklevel())
    return dots_per_inch


def with_resolution(png, dots_per_inch):
    """png with a pHYs chunk right after its header (8 bytes of signature, then IHDR: 4 length, 4 type,
    13 data, 4 CRC), which tells layout programs the figure's size; cairo writes none."""
    after_header = 8 + 4 + 4 + 13 + 4
    if len(png) < after_header or png[12:16] != b"IHDR" or b"pHYs" in png[:after_header + 8]:
        return png
    per_metre = round(dots_per_inch / 0.0254)
    chunk = b"pHYs" + struct.pack(">IIB", per_metre, per_metre, 1)  # the unit is the metre
    return png[:after_header] + struct.pack(">I", 9) + chunk + struct.pack(">I", zlib.crc32(chunk)) + png[after_header:]


def publish(name, content, extension):
    """Writes content to name through a temporary file beside it, renamed over it once whole. A
    failure names the target, not the hidden temporary file, which the caller never asked for."""
    folder = os.path.dirname(os.path.abspath(name))
    try:
        handle, temporary = tempfile.mkstemp(prefix=".nullrich-", suffix=extension, dir=folder)
    except OSError as error:
        raise OSError(error.errno, f"cannot create: {error.strerror}", name) from None
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(content)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, name)
    except BaseException as error:
        os.unlink(temporary)
        if isinstance(error, OSError) and error.errno is not None:
            raise OSError(error.errno, f"cannot write: {error.strerror}", name) from None
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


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


def caption_fields(source, passes, exact, seed, method, title, caption, alternative="two-sided"):
    return {
        "data_file": shown_path(source),
        "passes": int(passes or 0),
        "exact": bool(exact),
        "seed": "" if seed is None else str(seed),
        "method": method or "",
        "title": text_or_empty(title, "title"),
        "text": text_or_empty(caption, "caption"),
        "alternative": alternative_argument(alternative),
    }


def report_figure(report, fields):
    """The figure of a report's rows, as nullrich-batch --plot draws them."""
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
    names = [valid_text(str(name), "report row name") for name in report.index]
    observed = [
        whole_number(value, f'report row "{name}": observed', 0, 2**31 - 1)
        for name, value in zip(names, report["observed"])
    ]
    exact_method = [str(method) for method in report["exact_method"]] if "exact_method" in report.columns else []
    return _core.report_figure(
        names,
        list(report["type"] == "group"),
        observed,
        value_names,
        report[value_names].to_numpy(dtype=np.float64, na_value=np.nan).reshape(len(report), len(value_names)),
        exact_method,
        fields,
    )


def richness_figure_svg(report: pd.DataFrame, *, title: Optional[str] = None, caption: Optional[str] = None) -> str:
    """The figure of richness_test()'s report, as nullrich-batch --plot draws it: SVG text.

    Rows and columns may be left out of the report; it needs type, observed,
    and mean, q025, q975, ses and p_two_sided (or their exact_* forms).
    exact_method and exact_error_bound, where the report has them, decide
    which rows the figure calls approximate, as richness_test() does.
    The caption names the data file, passes and seed from the report's attrs
    (richness_test() sets them); caption replaces it. RichnessResult.figure()
    draws the same from a run's record.
    """
    attrs = report.attrs if isinstance(report, pd.DataFrame) else {}
    fields = caption_fields(attrs.get("source"), attrs.get("passes"), attrs.get("exact", False), attrs.get("seed"),
                            attrs.get("method"), title, caption, attrs.get("alternative", "two-sided"))
    return report_figure(report, fields)


# ---- One run, and its result


@dataclass(eq=False, repr=False)
class RichnessResult:
    """One run of the library on one table: every answer asked for, computed once, and the run's record.

    report: the report, sites then groups (the columns of nullrich-batch
    --report); its index holds the sites' labels as the table had them (a
    DataFrame's index, with its dtype and name), then the groups' labels.
    sites and groups: the same rows apart, the sites under exactly the
    table's index (so env.join(result.sites) matches an environment table
    indexed alike), the groups under an index named "group".
    global_test: the global test over the sites (None with passes=0).
    distribution, curve: DataFrames, or None when not asked for.
    seed, method, passes, exact: what repeats the run (nullrich-batch -s SEED
    -m METHOD -n PASSES gives the same numbers); alternative: the side of the
    tests (nullrich-batch --alternative). community: the data set.
    figure() and curve_figure() draw Figures (shown inline by Jupyter).
    """

    report: pd.DataFrame
    global_test: Optional[pd.DataFrame]
    distribution: Optional[pd.DataFrame]
    curve: Optional[pd.DataFrame]
    seed: Optional[int]
    method: Optional[str]
    passes: int
    exact: bool
    community: Community
    threads: Optional[int] = None
    alternative: str = "two-sided"

    @property
    def source(self) -> str:
        """The file the table was read from, or "" for a DataFrame or array."""
        return self.community.source

    @property
    def sites(self) -> pd.DataFrame:
        """The report's site rows, indexed exactly as the table's sites are (values, dtype, name)."""
        rows = self.report[self.report["type"].to_numpy() == "site"]
        index = self.community._site_index
        return rows.set_axis(index, axis=0) if index is not None and len(index) == len(rows) else rows

    @property
    def groups(self) -> pd.DataFrame:
        """The report's group rows, indexed by the groups' labels (named "group")."""
        rows = self.report[self.report["type"].to_numpy() == "group"]
        return rows.set_axis(pd.Index(list(rows.index), name="group"), axis=0)

    def __repr__(self) -> str:
        asked = [name for name in ("global_test", "distribution", "curve") if getattr(self, name) is not None]
        n_sites = int((self.report["type"] == "site").sum())
        return (f"<nullrich.RichnessResult: {n_sites} sites, {len(self.report) - n_sites} groups; "
                f"passes={self.passes}, exact={self.exact}, seed={self.seed}, method={self.method!r}; "
                f"also {', '.join(asked) or 'nothing else'}>")

    def figure(self, *, title: Optional[str] = None, caption: Optional[str] = None) -> Figure:
        """The figure of the report, as nullrich-batch --plot draws it (the caption names the data
        file, passes and seed of this run; caption replaces it)."""
        return Figure(self.figure_svg(title=title, caption=caption))

    def curve_figure(self, *, title: Optional[str] = None, caption: Optional[str] = None) -> Figure:
        """Coleman's curve with the sites and groups on it, as nullrich-batch --plot-curve draws it;
        from this run's curve when it was asked for (curve=True), else computed now."""
        return Figure(self.curve_figure_svg(title=title, caption=caption))

    def figure_svg(self, title: Optional[str] = None, caption: Optional[str] = None) -> str:
        """figure()'s SVG text."""
        return report_figure(self.report, caption_fields(self.source, self.passes, self.exact, self.seed,
                                                         self.method, title, caption, self.alternative))

    def curve_figure_svg(self, title: Optional[str] = None, caption: Optional[str] = None) -> str:
        """curve_figure()'s SVG text."""
        fields = caption_fields(self.source, 0, False, None, None, title, caption)
        if self.curve is None:
            return _core.Analysis(self.community._data).curve_figure(thread_argument(self.threads), fields)
        curve = self.curve
        return _core.curve_figure_of(
            self.community._data,
            [int(value) for value in curve["size"]],
            *(curve[name].to_numpy(dtype=np.float64).tolist() for name in ("expected", "sd", "q025", "q975")),
            # Without them a band the run found approximate would be drawn as exact.
            [bool(value) for value in curve.attrs.get("approximate", [False] * len(curve))],
            [float(value) for value in curve.attrs.get("error_bound", [float("nan")] * len(curve))],
            fields,
        )


# The name of the first release of the result object, for scripts that use it.
RichnessRun = RichnessResult


def run_result(table, groups, *, species_rows, passes, exact, curve, distribution, seed, method, threads,
               alternative, group_column=None, rows=None):
    """The run of richness_run() and richness_test(): their options checked, the run, its result."""
    if rows is not None:
        split_seed(seed, "rows=")
        rows, passes = rows_argument(rows, passes)
    passes = whole_number(DEFAULT_PASSES if passes is None else passes, "passes", 0, _core.MOST_PASSES)
    exact = flag(exact, "exact")
    fields = run_options(passes, exact, seed, method, threads, report=True, curve=flag(curve, "curve"),
                         distribution=flag(distribution, "distribution"), alternative=alternative_argument(alternative),
                         **{"global": passes > 0})
    community = community_of(table, groups, species_rows, group_column)
    analysis = _core.Analysis(community._data)
    if rows is not None:
        fields["given_rows"] = given_rows(rows, analysis)
    answers = run_library(analysis, fields)
    names, labels = labels_of_analysis(community, analysis)
    # Said as nullrich-batch says it on standard error: a data frame has no
    # caption, and its exact_method column is easily left off screen.
    for note in ("approximation_note", "distribution_note"):
        if answers.get(note):
            warnings.warn(answers[note], ApproximationWarning, stacklevel=caller_stacklevel())
    return RichnessResult(
        report=report_frame(answers["report"], labels),
        global_test=pd.DataFrame(answers["global"]) if passes > 0 else None,
        distribution=distribution_frame(answers["distribution"], names, labels) if fields["distribution"] else None,
        curve=curve_frame(answers["curve"]) if fields["curve"] else None,
        seed=answers["seed"],
        method=answers["method"],
        passes=passes,
        exact=exact,
        community=community,
        threads=threads,
        alternative=alternative,
    )


def richness_run(table: TableLike, groups: GroupsLike = None, *, passes: Optional[int] = None, exact: bool = False,
                 curve: bool = False, distribution: bool = False, seed: SeedLike = None,
                 method: Optional[str] = None, threads: Optional[int] = None,
                 species_rows: bool = False, alternative: str = "two-sided",
                 group_column: Optional[str] = None, rows: Optional[np.ndarray] = None) -> RichnessResult:
    """One run on one table, every answer asked for from the same run: a RichnessResult.

    The table, groups and options are those of richness_test(), with
    curve=True for Coleman's curve and distribution=True for the exact
    distribution's rows (the curve's distributions are computed apart, so
    asking for it changes no bit of the report). The result's report is
    richness_test()'s DataFrame, without its attrs: the run's record is the
    result's seed, method, passes, exact, source and global_test.
    When some exact_* values are approximate (a row is exact only when its
    exact_method is "exact" and its exact_error_bound is at most 1e-9,
    the library's EXACT_ERROR_LIMIT), an ApproximationWarning says for how
    many rows, with the stated bound on the error.
    """
    return run_result(table, groups, species_rows=species_rows, passes=passes, exact=exact, curve=curve,
                      distribution=distribution, seed=seed, method=method, threads=threads,
                      alternative=alternative, group_column=group_column, rows=rows)


def richness_test(table: TableLike, groups: GroupsLike = None, *, passes: Optional[int] = None, exact: bool = False,
                  seed: SeedLike = None, method: Optional[str] = None, threads: Optional[int] = None,
                  species_rows: bool = False, alternative: str = "two-sided",
                  group_column: Optional[str] = None, rows: Optional[np.ndarray] = None) -> pd.DataFrame:
    """Observed richness of each site and group against its null, as nullrich-batch --report gives it.

    table: a DataFrame with sites as rows and species as columns (species as
    rows with species_rows=True), a 2-D numpy array, a path (a table, a
    nullrich data file, or a BIOM 2.1 or 1.0 file, told by content), or a
    Community.
    groups: a Series or dict of group labels keyed by site, a DataFrame of
    site and group columns, or a sequence in site order; None or NaN puts a
    site in no group. Or a sample metadata file or DataFrame, with
    group_column naming the column of the groups (see read_table()).
    The options are keywords only:
    passes: passes of the null model (0 with exact=True: none); None:
    10000, or with rows= the passes they hold.
    exact: also the exact null distribution (the exact_* columns); the joint
    tests then take their statistics from it.
    seed: None draws a seed from Python's random module (random.seed()
    repeats the run); a signed 32-bit whole number; or a
    numpy.random.Generator, from which one seed is drawn (from -2147483647
    to -2), so that the same generator state repeats the run.
    method: "auto" (None), "shuffle", "cells", "presence", "scatter" or "rejection".
    threads: None for every available core; the numbers never depend on it.
    alternative: "two-sided", "less" or "greater" (SciPy's words, vegan's
    oecosimu's sides): the p-value that p_bh, p_holm and p_fwer adjust and
    the figure marks by, p_two_sided, p_lower or p_upper (their exact_*
    forms with exact=True); the report gains no column.
    rows: the passes' rows drawn elsewhere, in pass order from pass 0 (the
    blocks of pass_rows() from the workers of a cluster, concatenated), in
    place of drawing them; seed= and method= must be those that drew them,
    and the report is then that of the run on one machine, bit for bit.
    Each value is checked against what its column can hold.

    Returns a DataFrame of the report's rows, sites then groups, with the
    columns of nullrich-batch --report: type, size, observed; from the
    passes mean, sd, ses, q025, median, q975, p_lower, p_upper, p_two_sided
    (NaN with passes=0); the closed form's expected and expected_sd; p_bh,
    p_holm and p_fwer (the Westfall-Young step-down from the joint passes,
    never below the two-sided p-value that p_bh and p_holm adjust); and with
    exact=True exact_mean, exact_sd, exact_q025, exact_median, exact_q975,
    exact_ses, exact_p_lower, exact_p_upper, exact_p_two_sided, their log10
    columns, exact_error_bound and exact_method.

    The index holds the sites as the table labels them, then the groups by
    their labels. For a DataFrame the site rows keep its index's values and
    name ("column" where it has none, as in nullrich-batch's report), and,
    with no groups, its dtype: an int64 index gives an int64 index, so
    env.join(report) and report.loc[1] work; a 2-D array's rows are
    numbered from 0, as pandas.DataFrame(array) numbers them. With groups beside
    sites labelled by other than text, the index holds both as objects
    (1, 2, ..., "ridge"); report[report.type == "site"] or
    richness_run(...).sites has the sites alone under exactly the table's
    index. A table read from a file has its names, under the name "column".

    exact_error_bound is a bound, computed at run time, on the relative
    error of the row's exact p-values: a bound on the rounding where they
    are exact but for rounding, the bound an exact count states on its own
    error, inf where no bound is known.
    A row is called exact when its exact_method is "exact" and its
    exact_error_bound is at most 1e-9 (the library's EXACT_ERROR_LIMIT); any other row is
    approximate, and an ApproximationWarning says for how many rows, with
    the stated bound on the error (or that none is stated).

    richness_run() takes the same arguments and gives a RichnessResult: this
    report with the run's record (seed, method, passes, exact, the global
    test), the curve, the distribution and the figures. The report's attrs
    still hold seed, method, passes, exact, alternative, source and global (as records),
    for the scripts that read them and for richness_figure_svg()'s caption;
    pandas calls attrs experimental, so the result object is the record to
    rely on. The statistics and their references: docs/methods.md of the
    nullrich sources.
    """
    result = run_result(table, groups, species_rows=species_rows, passes=passes, exact=exact, curve=False,
                        distribution=False, seed=seed, method=method, threads=threads, alternative=alternative,
                        group_column=group_column, rows=rows)
    report = result.report
    global_test = result.global_test
    report.attrs.update(
        seed=result.seed,
        method=result.method,
        passes=result.passes,
        exact=result.exact,
        alternative=result.alternative,
        source=result.source,
        # Records rather than a DataFrame, which pandas could not compare or copy with the attrs.
        **{"global": global_test.to_dict("records") if global_test is not None else None},
    )
    return report


def richness_null(table: TableLike, groups: GroupsLike = None, *, passes: int = 10000, seed: SeedLike = None,
                  method: Optional[str] = None, threads: Optional[int] = None,
                  species_rows: bool = False, group_column: Optional[str] = None) -> pd.DataFrame:
    """The null richness of every column in every pass: a passes x columns DataFrame of int32.

    Its columns are labelled as richness_test()'s rows are. The rows depend
    on the seed and the method only, never on the threads. attrs holds seed
    and method.
    """
    passes = whole_number(passes, "passes", 0, 2**31 - 1)
    fields = run_options(passes, False, seed, method, threads, rows=True)
    community = community_of(table, groups, species_rows, group_column)
    analysis = _core.Analysis(community._data)
    answers = run_library(analysis, fields)
    frame = pd.DataFrame(answers["rows"], columns=labels_of_analysis(community, analysis)[1], copy=False)
    frame.attrs.update(seed=answers["seed"], method=answers["method"])
    return frame


def pass_rows(table: TableLike, groups: GroupsLike = None, *, first: int, count: int, seed: int,
              method: Optional[str] = None, threads: Optional[int] = None, species_rows: bool = False,
              group_column: Optional[str] = None) -> np.ndarray:
    """The rows of passes first .. first + count - 1: a count x columns int32 array, sites then groups.

    A worker's share of a run split over a cluster: the rows depend on the
    seed, the method and the pass numbers only, so the blocks of every
    worker, concatenated in pass order, are the rows of the run on one
    machine, and richness_test(..., rows=, seed=, method=) makes its report
    from them. seed: the run's whole number, the same on every worker.
    method: as richness_test()'s (None: the faster for the table, the same
    on every worker); "rejection" draws one stream through the passes in
    turn, so it is refused for first > 0.
    """
    first = whole_number(first, "first", 0, _core.MOST_PASSES)
    count = whole_number(count, "count", 0, 2**31 - 1)
    split_seed(seed, "pass_rows()")
    fields = run_options(count, False, seed, method, threads, rows=True, first_pass=first)
    community = community_of(table, groups, species_rows, group_column)
    return run_library(_core.Analysis(community._data), fields)["rows"]


def richness_exact(table: TableLike, groups: GroupsLike = None, *, threads: Optional[int] = None,
                   species_rows: bool = False, group_column: Optional[str] = None) -> pd.DataFrame:
    """The exact null distribution of every column, long: column, richness, probability, p_at_most,
    p_at_least, log10_probability, log10_p_at_most, log10_p_at_least, error_bound.

    column holds the labels of richness_test()'s rows. Every richness a column can hold is listed,
    however small its probability; one below the range of a double is given as the smallest positive
    double, and its log10 says how small it is. error_bound bounds the relative error of the row's
    probability and tails (a bound on the rounding where exact but for rounding; inf: no bound known); where some row's is
    above 1e-9, an ApproximationWarning says so.
    """
    fields = run_options(0, threads=threads, distribution=True)
    community = community_of(table, groups, species_rows, group_column)
    analysis = _core.Analysis(community._data)
    answers = run_library(analysis, fields)
    if answers.get("distribution_note"):
        warnings.warn(answers["distribution_note"], ApproximationWarning, stacklevel=caller_stacklevel())
    return distribution_frame(answers["distribution"], *labels_of_analysis(community, analysis))


def richness_curve(table: TableLike, groups: GroupsLike = None, *, threads: Optional[int] = None,
                   species_rows: bool = False, group_column: Optional[str] = None,
                   sizes: Optional[Sequence[int]] = None) -> pd.DataFrame:
    """Coleman's curve: the expected richness (sd, exact 95% interval) of a random subset of each size.

    sizes: the numbers of individuals to evaluate it at (whole, from 1 to the table's total; given
    back sorted, each once), as R's sizes = and nullrich-batch --curve-sizes; None: the sizes of the
    sites and groups and a spread of sizes between them.
    attrs["approximate"] says, size by size, where the interval came from an approximation.
    """
    fields = run_options(0, threads=threads, curve=True, curve_sizes=sizes_argument(sizes))
    community = community_of(table, groups, species_rows, group_column)
    return curve_frame(run_library(_core.Analysis(community._data), fields)["curve"])


def curve_figure_svg(table: TableLike, groups: GroupsLike = None, *, threads: Optional[int] = None,
                     species_rows: bool = False, title: Optional[str] = None, caption: Optional[str] = None,
                     group_column: Optional[str] = None) -> str:
    """Coleman's curve with the sites and groups on it, as nullrich-batch --plot-curve draws it: SVG text.

    The table and groups (group_column too) are those of richness_test()."""
    threads = thread_argument(threads)
    community = community_of(table, groups, species_rows, group_column)
    fields = caption_fields(community.source, 0, False, None, None, title, caption)
    return _core.Analysis(community._data).curve_figure(threads, fields)
