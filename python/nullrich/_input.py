"""What the calls accept as a community and its groups.

A table (a DataFrame with sites as rows, a 2-D array, or a path) becomes the
library's data set. Shape, types, names and groups are checked here, where
Python's types need it; the counts themselves are checked by the library in
the table reader's words, so that Python, R and the command line refuse
alike.
"""

from __future__ import annotations

import csv
import io
import os
import sys
import warnings
from collections.abc import Mapping, Sequence
from typing import Any, Union

import numpy as np
import pandas as pd

from . import _core


class ReadWarning(UserWarning):
    """The reader's doubts about a table, and what it read otherwise than asked."""


def caller_stacklevel() -> int:
    """The stacklevel for warnings.warn() that names the first frame outside this package, however
    deep in it the warning is issued."""
    frame, level = sys._getframe(1), 1
    while frame is not None and (frame.f_globals.get("__name__") or "").split(".")[0] == "nullrich":
        frame, level = frame.f_back, level + 1
    return level


class Community:
    """A data set: sites, groups and species, as read_table() read them.

    Any of the richness_* calls takes it in place of a table.
    """

    def __init__(self, data, source: str = "", site_index: pd.Index | None = None,
                 group_labels: dict[str, Any] | None = None):
        self._data = data
        self.source = source
        # The caller's labels of the sites (a DataFrame's index, an array's
        # positions), which the answers carry back; None for a table read
        # from a file, whose names are the library's.
        self._site_index = site_index
        # The library's name of each group -> the label the caller gave it.
        self._group_labels = group_labels or {}

    @property
    def columns(self) -> pd.DataFrame:
        """Sites, then groups: their type, individuals and observed richness."""
        columns = self._data.columns()
        n_sites = columns["n_sites"]
        types = ["site" if i < n_sites else "group" for i in range(len(columns["column"]))]
        frame = pd.DataFrame(
            {"type": types, "size": np.asarray(columns["size"], dtype=np.int64)},
            index=pd.Index(columns["column"], name="column"),
        )
        if columns["observed"]:
            frame["observed"] = np.asarray(columns["observed"], dtype=np.int64)
        return frame

    @property
    def species(self) -> pd.Series:
        """Each species' abundance over all the sites."""
        columns = self._data.columns()
        return pd.Series(
            np.asarray(columns["abundance"], dtype=np.int64),
            index=pd.Index(columns["species"], name="species"),
            name="abundance",
        )

    def __repr__(self) -> str:
        columns = self.columns
        n_sites = int((columns["type"] == "site").sum())
        n_groups = len(columns) - n_sites
        source = f" from {self.source}" if self.source else ""
        return (
            f"<nullrich.Community: {n_sites} sites, {n_groups} groups, {len(self.species)} species, "
            f"{int(columns['size'][:n_sites].sum())} individuals{source}>"
        )


PathLike = Union[str, "os.PathLike[str]"]
GroupsLike = Union[pd.Series, pd.DataFrame, Mapping, Sequence, PathLike, None]
TableLike = Union[pd.DataFrame, np.ndarray, PathLike, Community]


def read_table(path: PathLike, groups: GroupsLike = None, *, species_rows: bool = False,
               skip_columns: Sequence[str] | str = (), format: str = "auto",
               group_column: str | None = None) -> Community:
    """Reads a community table, or a nullrich data file, as nullrich-batch reads it.

    path: a CSV, TSV, semicolon- or space-separated table with sites as rows
    (species as rows with species_rows=True, or when it starts "#OTU ID", as
    a QIIME text export does), or a nullrich data file.
    groups: a site,group file, or a Series, dict or DataFrame of site and group.
    group_column: the column of groups that holds the groups, when groups is
    a sample metadata file (QIIME 2's TSV, a CSV; its first column names the
    sites) or DataFrame (the sites are its index, or its first column under
    a default RangeIndex); with a BIOM file and no groups, the sample
    metadata of that name. Which columns were taken is said as a ReadWarning.
    skip_columns: columns of the table that hold no counts, by header name.
    format: "auto", "table" or "data".
    The reader's warnings and notes are issued as ReadWarning.
    """
    check_flag(species_rows, "species_rows")
    if isinstance(skip_columns, str):
        skip_columns = [skip_columns]
    name = os.fspath(path)
    text = read_bytes(name)
    group_column = column_name(group_column)
    groups_text, groups_name, group_labels = None, "groups", {}
    if groups is not None:
        if isinstance(groups, (str, os.PathLike)):
            groups_name = os.fspath(groups)
            groups_text = read_bytes(groups_name)
        elif is_metadata_frame(groups, group_column):
            groups_text = metadata_text(groups)
            group_labels = labels_by_text(metadata_label_values(groups, group_column))
        else:
            groups_text = groups_file_text(groups)
            group_labels = labels_by_text(label for _, label in group_pairs(groups))
    data, read_warnings, notes = _core.from_text(
        name, text, format, bool(species_rows), [str(c) for c in skip_columns], groups_text, groups_name,
        group_column or ""
    )
    for note in notes:
        warnings.warn("note: " + note, ReadWarning, stacklevel=caller_stacklevel())
    for warning in read_warnings:
        warnings.warn("warning: " + warning, ReadWarning, stacklevel=caller_stacklevel())
    warn_if_turned(data, "leave out species_rows=True" if species_rows else "pass species_rows=True")
    return Community(data, name, group_labels=group_labels)


def warn_if_turned(data, how_to_turn):
    """The library's doubt that a table has its taxa as rows, read as sites: one rule for every face."""
    doubt = _core.turned_table_warning(data, how_to_turn)
    if doubt:
        warnings.warn("warning: " + doubt, ReadWarning, stacklevel=caller_stacklevel())


def labels_by_text(labels):
    """The library's name of each group (the label as text) -> the label as the caller gave it."""
    by_text = {}
    for label in labels:
        text = label_text(label)
        if text:
            by_text.setdefault(text, label)
    return by_text


def read_bytes(name):
    with open(name, "rb") as file:
        return file.read()


def column_name(group_column):
    if group_column is None:
        return None
    if not isinstance(group_column, str) or not group_column:
        raise TypeError(f"group_column must be a column name, not {group_column!r}")
    return valid_text(group_column, "group_column")


def is_metadata_frame(groups, group_column):
    """A DataFrame of sample metadata, whose columns the library chooses from (or refuses without group_column)."""
    if not isinstance(groups, pd.DataFrame):
        return False
    if group_column is not None:
        return True
    if {"site", "group"} <= set(groups.columns):
        return False
    if groups.shape[1] > 2:
        return True
    # Two columns beside an index that names the sites: an environment table of two variables, whose
    # first column is no site name, not a site and group pair. An unnamed index of integers (a RangeIndex,
    # or frames concatenated) numbers rows rather than naming sites.
    numbers_rows = groups.index.name is None and pd.api.types.is_integer_dtype(groups.index)
    return (groups.shape[1] == 2 and not numbers_rows and
            [str(site) for site in groups.iloc[:, 0]] != [str(site) for site in groups.index])


def writes_index(frame):
    """Whether a metadata frame's sites are its index: all but a default RangeIndex."""
    return not (isinstance(frame.index, pd.RangeIndex) and frame.index.name is None)


def metadata_text(frame):
    """A metadata table's text, the sites first: the index, or the first column under a default RangeIndex."""
    return frame.to_csv(index=writes_index(frame), lineterminator="\n").encode("utf-8")


def groups_file_text(groups):
    """A groups file's text from a Series, dict or DataFrame, for the reader's rules."""
    pairs = group_pairs(groups)
    if pairs is None:
        raise ValueError("with a table read from a file, groups must be a file, or a Series, dict or DataFrame "
                         "keyed by site")
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(["site", "group"])
    for site, label in pairs:
        writer.writerow([valid_text(str(site), "site name"), label_text(label)])
    return text.getvalue().encode("utf-8")


def community_of(table: TableLike, groups: GroupsLike = None, species_rows: bool = False,
                 group_column: str | None = None) -> Community:
    """The data set of any accepted table, with its groups."""
    check_flag(species_rows, "species_rows")
    if isinstance(table, Community):
        if groups is not None or species_rows or group_column is not None:
            raise ValueError("a Community already holds its groups and orientation; give them to read_table()")
        return table
    if isinstance(table, (str, os.PathLike)):
        return read_table(table, groups=groups, species_rows=species_rows, group_column=group_column)
    group_column = column_name(group_column)
    if isinstance(table, pd.DataFrame):
        site_index, sites, species, counts = frame_counts(table, species_rows)
    elif isinstance(table, (np.ndarray, list, tuple)):
        site_index, sites, species, counts = array_counts(table, species_rows)
    else:
        raise TypeError(
            "table must be a pandas DataFrame (sites as rows, species as columns), a 2-D numpy array, "
            f"a path or a Community, not {type(table).__name__}"
        )
    if groups is None and group_column is not None:
        raise ValueError("group_column names a column of groups (a sample metadata file or DataFrame) or a BIOM "
                         "file's sample metadata: give groups too")
    labels = metadata_labels(groups, sites, group_column) if (
        isinstance(groups, (str, os.PathLike)) or is_metadata_frame(groups, group_column)
    ) else site_group_labels(groups, sites)
    data = _core.from_counts(sites, species, counts, labels)
    warn_if_turned(data, "leave out species_rows=True" if species_rows else "pass species_rows=True, or the table's .T")
    values = (metadata_label_values(groups, group_column) if is_metadata_frame(groups, group_column)
              else [] if isinstance(groups, (str, os.PathLike)) else group_label_values(groups))
    return Community(data, site_index=named_site_index(site_index), group_labels=labels_by_text(values))


def named_site_index(index):
    """The caller's labels of the sites, as the answers carry them back: their values, dtype and
    name; an index without a name is called "column", as nullrich-batch's report calls it."""
    if isinstance(index, pd.MultiIndex) or index.name is not None:
        return index
    return index.rename("column")


def group_label_values(groups):
    """The labels as the caller gave them, in any of the accepted forms."""
    if groups is None:
        return []
    pairs = group_pairs(groups)
    return [label for _, label in pairs] if pairs is not None else list(groups)


def metadata_labels(groups, sites, group_column):
    """Each site's label from a groups file or metadata DataFrame, by the library's reader of groups files."""
    if isinstance(groups, (str, os.PathLike)):
        name, text = os.fspath(groups), read_bytes(os.fspath(groups))
    else:
        name, text = "groups", metadata_text(groups)
    labels, notes = _core.group_labels(name, text, sites, group_column or "")
    if not isinstance(groups, (str, os.PathLike)) and writes_index(groups) and groups.index.name is None:
        # The reader saw the unnamed index as a first column without a name.
        notes = [note.replace(", sites from the unlabelled first column", ", sites from the index") for note in notes]
    for note in notes:
        warnings.warn("note: " + note, ReadWarning, stacklevel=caller_stacklevel())
    return labels


def metadata_label_values(frame, group_column):
    """The named column's labels as the caller gave them; none to carry back without it."""
    return list(frame[group_column]) if group_column in frame.columns else []


def check_flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")


def axis_names(index, what):
    """Names as the library takes them: a missing one is empty, which it refuses by position."""
    return ["" if is_missing(name) else valid_text(str(name), what) for name in index]


def valid_text(text, what):
    """The text itself, or a clear refusal of what UTF-8 cannot hold (a lone surrogate)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(f"{what} {text!r} is not valid text: {error.reason} at position {error.start}") from None
    return text


def is_missing(value):
    return value is None or (isinstance(value, float) and np.isnan(value))


# pandas.read_csv(file) without index_col on a table written with its index
# gives a first column "Unnamed: 0" of row numbers: not a species.
ROW_NUMBER_NAMES = ("Unnamed: 0", "", "X", "...1")


def drop_row_number_column(frame):
    if frame.shape[1] < 2 or str(frame.columns[0]) not in ROW_NUMBER_NAMES:
        return frame
    first = frame.iloc[:, 0]
    if not pd.api.types.is_integer_dtype(first):
        return frame
    n = len(frame)
    values = first.to_numpy()
    if not (np.array_equal(values, np.arange(n)) or np.array_equal(values, np.arange(1, n + 1))):
        return frame
    warnings.warn(
        f'the first column "{frame.columns[0]}" numbers the rows: taken for row numbers and dropped; '
        "read the table with pandas.read_csv(path, index_col=0)",
        ReadWarning,
        stacklevel=caller_stacklevel(),
    )
    return frame.iloc[:, 1:]


def frame_counts(frame, species_rows):
    frame = drop_row_number_column(frame)
    for position, (name, column) in enumerate(frame.items()):
        if (
            pd.api.types.is_numeric_dtype(column)
            and not pd.api.types.is_bool_dtype(column)
            and not pd.api.types.is_complex_dtype(column)
        ):
            continue
        role = "site" if species_rows else "species"
        hint = ""
        if position == 0:
            holds = "the species names" if species_rows else "the site names"
            hint = f"; if it holds {holds}, read the table with pandas.read_csv(path, index_col=0)"
        raise ValueError(f'{role} "{name}": counts are not numbers ({column.dtype}){hint}')
    counts = frame.to_numpy(dtype=np.float64, na_value=np.nan)
    row_role, column_role = ("species", "site") if species_rows else ("site", "species")
    rows, columns = axis_names(frame.index, row_role + " name"), axis_names(frame.columns, column_role + " name")
    if species_rows:
        return frame.columns, columns, rows, np.ascontiguousarray(counts.T)
    return frame.index, rows, columns, counts


def array_counts(table, species_rows):
    counts = np.asarray(table)
    if counts.ndim != 2:
        raise ValueError("the table must be 2-D (sites as rows, species as columns); this one has "
                         f"{counts.ndim} dimension{'' if counts.ndim == 1 else 's'}")
    if counts.dtype.kind not in "iuf":
        raise ValueError(f"the table's counts are not numbers ({counts.dtype})")
    counts = counts.astype(np.float64)
    if species_rows:
        counts = counts.T
    # Named by position, as pandas.DataFrame(counts) names them.
    sites, species = [str(i) for i in range(counts.shape[0])], [str(i) for i in range(counts.shape[1])]
    return pd.RangeIndex(counts.shape[0]), sites, species, np.ascontiguousarray(counts)


def label_text(label):
    """A group label as the reader takes it: None and NaN put a site in no group."""
    return "" if is_missing(label) or label is pd.NA else valid_text(str(label), "group label")


def group_pairs(groups):
    """(site, label) pairs from a Series, dict or DataFrame keyed by site; None for a sequence."""
    if isinstance(groups, pd.DataFrame):
        if groups.shape[1] < 2:
            raise ValueError("groups as a DataFrame needs a site and a group column")
        site_column = "site" if "site" in groups.columns else groups.columns[0]
        others = [c for c in groups.columns if c != site_column]
        group_column = "group" if "group" in others else others[0]
        return list(zip(groups[site_column], groups[group_column]))
    if isinstance(groups, pd.Series):
        return list(groups.items())
    if isinstance(groups, dict):
        return list(groups.items())
    return None


def site_group_labels(groups, sites):
    """Each site's group label (empty: no group), matched by site name."""
    if groups is None:
        return []
    pairs = group_pairs(groups)
    if pairs is None:
        if isinstance(groups, (str, bytes)) or not hasattr(groups, "__len__"):
            raise TypeError("groups must be a Series, dict or DataFrame keyed by site, or a sequence in site "
                            f"order, not {type(groups).__name__}")
        labels = list(groups)
        if len(labels) != len(sites):
            raise ValueError(f"groups has {len(labels)} entries, expected {len(sites)} (one per site)")
        return [label_text(label) for label in labels]
    return labels_by_name(pairs, sites)


def labels_by_name(pairs, sites):
    if "" in sites:
        return []  # the library refuses the site without a name first
    by_site = {}
    for site, label in pairs:
        site = str(site)
        if site in by_site:
            raise ValueError(f'groups name site "{site}" more than once')
        by_site[site] = label
    known = set(sites)
    unknown = [site for site in by_site if site not in known]
    if unknown:
        raise ValueError(f'groups name {len(unknown)} site(s) not in the table, e.g. "{unknown[0]}"')
    unlisted = [site for site in sites if site not in by_site]
    if unlisted:
        raise ValueError(
            f'groups leave out {len(unlisted)} site(s) of the table, e.g. "{unlisted[0]}"; give them None for no group'
        )
    return [label_text(by_site[site]) for site in sites]
