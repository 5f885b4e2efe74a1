"""Whole tables with fixed margins, from nullrich's null model.

Every table with the given row and column sums is drawn with the probability
of the ways of placing the individuals in it,
prod(r!) prod(c!) / (N! prod(x!)) (Patefield 1981): the law of SciPy's
scipy.stats.random_table and R's r2dtable. Test any statistic against it.
"""

from __future__ import annotations

import operator
import random
from typing import Iterator, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _core

Seed = Union[None, int, np.integer, np.random.Generator, np.random.RandomState]


def _margin(values, name, entry):
    """`entry` names one sum as the library's refusals do, counting from 1: "row sum 2"."""
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    if array.dtype == np.bool_ or not (np.issubdtype(array.dtype, np.integer) or
                                       np.issubdtype(array.dtype, np.floating)):
        raise TypeError(f"{name} must hold whole numbers, not {array.dtype}")
    if np.issubdtype(array.dtype, np.floating):
        bad = ~np.isfinite(array) | (array != np.floor(array)) | (np.abs(array) > 2.0**62)
        if bad.any():
            i = int(np.flatnonzero(bad)[0])
            raise ValueError(f"{entry} {i + 1} is {array[i]!r}: sums must be whole numbers")
    return np.ascontiguousarray(array, dtype=np.int64)


def _count(n, name):
    try:
        value = operator.index(n)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {n!r}") from None
    if not 0 <= value <= _core.MOST_TABLES:
        raise ValueError(f"{name}: expected a whole number from 0 to {_core.MOST_TABLES}, got {value}")
    return value


def _seed(seed: Seed) -> int:
    """None takes one from Python's random module, so that random.seed()
    repeats a draw; a numpy Generator or RandomState gives one of its integers."""
    if seed is None:
        return random.randint(-(2**31), 2**31 - 1)
    if isinstance(seed, np.random.Generator):
        return int(seed.integers(-(2**31), 2**31))
    if isinstance(seed, np.random.RandomState):
        return int(seed.randint(-(2**31), 2**31))
    value = _count_like(seed)
    if not -(2**31) <= value <= 2**31 - 1:
        raise ValueError(f"seed: expected a whole number from {-(2**31)} to {2**31 - 1}, got {value}")
    return value


def _count_like(value):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"seed must be a whole number or a numpy Generator, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"seed must be a whole number or a numpy Generator, not {value!r}") from None


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)):
        raise TypeError(f"threads must be a whole number, not {threads!r}")
    value = operator.index(threads)
    if not 1 <= value <= _core.MOST_TABLE_THREADS:
        raise ValueError(f"threads: expected a whole number from 1 to {_core.MOST_TABLE_THREADS}, got {value}")
    return value


def _checked(row_sums, col_sums):
    rows, cols = _margin(row_sums, "row_sums", "row sum"), _margin(col_sums, "col_sums", "column sum")
    _core.check_margins(rows, cols)
    return rows, cols


def _draw(rows, cols, first, count, seed, threads):
    problem = _core.tables_memory_problem(len(rows), len(cols), count)
    if problem:
        raise MemoryError(problem + " (random_tables_iter gives them in blocks)")
    out = np.empty((count, len(rows), len(cols)), dtype=np.int64)
    _core.draw_tables(rows, cols, first, count, seed, threads, out)
    return out


def random_tables(row_sums: ArrayLike, col_sums: ArrayLike, n: int, *, seed: Seed = None,
                  threads: Optional[int] = None) -> np.ndarray:
    """n tables with these row and column sums, drawn from the null model.

    Returns an int64 array of shape (n, len(row_sums), len(col_sums)); every
    table has exactly the margins given. The law is that of
    scipy.stats.random_table(row_sums, col_sums).rvs(n) and of R's
    r2dtable(n, r, c), and the same seed gives the same tables as R's
    nullrich::random_tables(n, r, c, seed = seed) and as
    random_tables_iter(..., seed=seed) in any block size, on any number of
    threads.

    seed: a signed 32-bit integer, or a numpy Generator or RandomState
    that gives one; None takes one from
    Python's random module. threads: None, every core.
    Raises nullrich.Error (a ValueError) for margins that make no table
    (negative, different totals, more than 2**31 - 1 individuals) and
    MemoryError when the tables would not fit in memory.
    """
    rows, cols = _checked(row_sums, col_sums)
    return _draw(rows, cols, 0, _count(n, "n"), _seed(seed), _threads(threads))


def random_tables_iter(row_sums: ArrayLike, col_sums: ArrayLike, n: int, *, block: int = 100, seed: Seed = None,
                       threads: Optional[int] = None) -> Iterator[np.ndarray]:
    """The tables of random_tables(row_sums, col_sums, n, seed=seed), the
    same ones, in arrays of at most `block` tables each, so that only one
    block is held at a time."""
    rows, cols = _checked(row_sums, col_sums)
    count, size = _count(n, "n"), _count(block, "block")
    if size == 0:
        raise ValueError("block: expected a whole number of 1 or more, got 0")
    seed_value, thread_count = _seed(seed), _threads(threads)

    def blocks():
        for first in range(0, count, size):
            yield _draw(rows, cols, first, min(size, count - first), seed_value, thread_count)

    return blocks()
