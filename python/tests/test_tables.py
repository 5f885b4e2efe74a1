"""Whole tables with fixed margins: the golden tables shared with the C++
and R tests, margins, blocks, seeds and refusals. The law of the tables is
tested against enumeration in tests/test_tables.cpp."""

import random

import numpy as np
import pytest

import nullrich

GOLDEN = np.array([[[2, 0, 1], [0, 2, 0], [2, 2, 1]],
                   [[2, 1, 0], [1, 0, 1], [1, 3, 1]]])
# Drawn by the tree of hypergeometric splits, not the shuffle.
GOLDEN_DEEP = np.array([[[201, 199], [145, 155], [154, 146]],
                        [[197, 203], [148, 152], [155, 145]]])
# Two columns split down the tree, 1250 of 40 individuals placed one by one:
# the first five columns of two tables.
MIXED_ROWS, MIXED_COLUMNS = [30000, 20000, 10000, 20000], [20000, 10000] + [40] * 1250
GOLDEN_MIXED = np.array([[[7529, 3668, 10, 22, 16], [4961, 2549, 10, 9, 12],
                          [2466, 1253, 5, 1, 1], [5044, 2530, 15, 8, 11]],
                         [[7490, 3775, 17, 14, 9], [5033, 2465, 8, 13, 9],
                          [2475, 1253, 7, 6, 10], [5002, 2507, 8, 7, 12]]])


def margins(rng, rows, columns, most):
    r = rng.integers(0, most + 1, rows)
    cuts = np.sort(rng.integers(0, r.sum() + 1, columns - 1))
    return r, np.diff(np.concatenate([[0], cuts, [r.sum()]]))


def test_a_seed_gives_the_golden_tables_in_any_block_and_thread():
    tables = nullrich.random_tables([3, 2, 5], [4, 4, 2], 2, seed=42)
    assert tables.dtype == np.int64 and tables.shape == (2, 3, 3)
    np.testing.assert_array_equal(tables, GOLDEN)
    np.testing.assert_array_equal(nullrich.random_tables([3, 2, 5], [4, 4, 2], 2, seed=42, threads=1), GOLDEN)
    blocks = list(nullrich.random_tables_iter([3, 2, 5], [4, 4, 2], 5, seed=42, block=2))
    assert [len(b) for b in blocks] == [2, 2, 1]
    np.testing.assert_array_equal(np.concatenate(blocks)[:2], GOLDEN)
    np.testing.assert_array_equal(np.concatenate(blocks), nullrich.random_tables([3, 2, 5], [4, 4, 2], 5, seed=42))
    np.testing.assert_array_equal(nullrich.random_tables([400, 300, 300], [500, 500], 2, seed=42), GOLDEN_DEEP)
    mixed = nullrich.random_tables(MIXED_ROWS, MIXED_COLUMNS, 2, seed=42)
    np.testing.assert_array_equal(mixed[:, :, :5], GOLDEN_MIXED)


def test_seeds_from_python_and_numpy_repeat():
    random.seed(9)
    first = nullrich.random_tables([5, 5], [2, 8], 4)
    random.seed(9)
    np.testing.assert_array_equal(nullrich.random_tables([5, 5], [2, 8], 4), first)
    one = nullrich.random_tables([5, 5], [2, 8], 4, seed=np.random.default_rng(1))
    np.testing.assert_array_equal(nullrich.random_tables([5, 5], [2, 8], 4, seed=np.random.default_rng(1)), one)


@pytest.mark.parametrize("rows, columns, most", [(26, 400, 100000), (50, 225, 200), (1, 6, 30), (8, 1, 30)])
def test_every_table_has_the_margins(rows, columns, most):
    r, c = margins(np.random.default_rng(rows), rows, columns, most)
    tables = nullrich.random_tables(r, c, 6, seed=3)
    assert tables.shape == (6, rows, columns)
    assert (tables >= 0).all()
    np.testing.assert_array_equal(tables.sum(axis=2), np.tile(r, (6, 1)))
    np.testing.assert_array_equal(tables.sum(axis=1), np.tile(c, (6, 1)))


@pytest.mark.parametrize("call, kind, message", [
    (lambda: nullrich.random_tables([3, 2], [4, 2], 1), nullrich.Error,
     "the row sums add up to 5 and the column sums to 6: a table has one total"),
    (lambda: nullrich.random_tables([3, -1], [2], 1), nullrich.Error, "row sum 2 is -1: sums must be 0 or more"),
    (lambda: nullrich.random_tables([], [], 1), nullrich.Error, "no row sums: a table needs at least one row"),
    # Sums are counted from 1 in every refusal, whether the library or the package finds them.
    (lambda: nullrich.random_tables([1.5, 2], [3.5], 1), ValueError, "row sum 1 is 1.5: sums must be whole numbers"),
    (lambda: nullrich.random_tables([2, 1.5], [3.5], 1), ValueError, "row sum 2 is 1.5: sums must be whole numbers"),
    (lambda: nullrich.random_tables([3], [1, 1.5, 0.5], 1), ValueError,
     "column sum 2 is 1.5: sums must be whole numbers"),
    (lambda: nullrich.random_tables([3], [1, -1, 3], 1), nullrich.Error, "column sum 2 is -1: sums must be 0 or more"),
    (lambda: nullrich.random_tables([[1]], [1], 1), ValueError, "row_sums must be one-dimensional"),
    (lambda: nullrich.random_tables(["a"], [1], 1), TypeError, "row_sums must hold whole numbers"),
    (lambda: nullrich.random_tables([1], [1], -1), ValueError, "n: expected a whole number from 0 to"),
    (lambda: nullrich.random_tables([1], [1], 1, seed=2**31), ValueError, "seed: expected a whole number"),
    (lambda: nullrich.random_tables([1], [1], 1, seed=True), TypeError, "seed must be a whole number"),
    (lambda: nullrich.random_tables([1], [1], 1, threads=0), ValueError, "threads: expected a whole number"),
    (lambda: next(nullrich.random_tables_iter([1], [1], 1, block=0)), ValueError, "block: expected"),
    (lambda: nullrich.random_tables([1000] * 26, [26] * 1000, 10**7), MemoryError, "MB, more than the"),
])
def test_refusals_say_why(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert message in str(raised.value)
    if kind is nullrich.Error:
        assert raised.value.code == "invalid_argument"
