"""A run split over workers: each draws a block of passes with pass_rows(), the driver makes the report from
the blocks' rows in pass order, and it is the report of the run on one machine, bit for bit. Worker processes
stand in for a cluster's; Dask's own scheduler is tried where it is installed."""

import concurrent.futures
import multiprocessing

import numpy as np
import pandas as pd
import pytest

import nullrich

TABLE = pd.DataFrame(
    [[3, 1, 0, 5, 2], [0, 2, 2, 1, 0], [1, 0, 4, 0, 7], [2, 2, 2, 2, 2], [0, 9, 0, 1, 1]],
    index=["a", "b", "c", "d", "e"],
    columns=["v", "w", "x", "y", "z"],
)
GROUPS = {"a": "g", "b": "g", "c": "h", "d": "h", "e": None}
BLOCKS = [0, 1, 120, 45, 334]  # passes 0 .. 499, unevenly
SEED = -41


def block_rows(first, count, method):
    return nullrich.pass_rows(TABLE, GROUPS, first=first, count=count, seed=SEED, method=method, threads=1)


def starts(blocks):
    return [sum(blocks[:b]) for b in range(len(blocks))]


def split_rows(pool_map, method):
    blocks = list(pool_map(block_rows, starts(BLOCKS), BLOCKS, [method] * len(BLOCKS)))
    return np.concatenate(blocks)


def assert_same_report(split, one_machine):
    pd.testing.assert_frame_equal(split, one_machine, check_exact=True)
    assert split.to_csv(float_format="%.17g") == one_machine.to_csv(float_format="%.17g")
    # The global test's records hold NaN, which == does not match.
    split_global, whole_global = split.attrs.pop("global"), one_machine.attrs.pop("global")
    pd.testing.assert_frame_equal(pd.DataFrame(split_global), pd.DataFrame(whole_global), check_exact=True)
    assert split.attrs == one_machine.attrs


@pytest.mark.parametrize("method", ["shuffle", "cells", "presence", "scatter"])
def test_blocks_from_worker_processes_give_the_report_of_one_machine(method):
    # spawn: each worker starts its own interpreter, as a cluster's would.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        rows = split_rows(pool.map, method)
    passes = sum(BLOCKS)
    one_machine = nullrich.richness_test(TABLE, GROUPS, passes=passes, seed=SEED, method=method)
    null = nullrich.richness_null(TABLE, GROUPS, passes=passes, seed=SEED, method=method)
    assert rows.dtype == np.int32 and rows.shape == (passes, 7)
    assert np.array_equal(rows, null.to_numpy())
    assert_same_report(nullrich.richness_test(TABLE, GROUPS, rows=rows, seed=SEED, method=method), one_machine)
    split = nullrich.richness_run(TABLE, GROUPS, rows=rows, seed=SEED, method=method, alternative="less")
    whole = nullrich.richness_run(TABLE, GROUPS, passes=passes, seed=SEED, method=method, alternative="less")
    pd.testing.assert_frame_equal(split.report, whole.report, check_exact=True)
    pd.testing.assert_frame_equal(split.global_test, whole.global_test, check_exact=True)
    assert (split.seed, split.method, split.passes) == (SEED, method, passes)


def test_rows_that_no_run_could_draw_are_refused():
    rows = block_rows(0, 20, "cells")
    cases = [
        (rows[:, :6], ValueError, "rows: expected 7 columns (the sites, then the groups), got 6"),
        (rows.ravel(), ValueError, "rows: expected a 2-D array of passes x columns, got 1 dimensions"),
        (rows.astype(float), TypeError, "rows: expected whole numbers (an integer array, as pass_rows() gives), "
                                        "got dtype float64"),
        (rows.astype(np.int64) + 2**32, ValueError, "rows: expected richness values from 0 to 2147483647, got "),
    ]
    for wrong, error, message in cases:
        with pytest.raises(error) as raised:
            nullrich.richness_test(TABLE, GROUPS, rows=wrong, seed=SEED, method="cells")
        assert str(raised.value).startswith(message)
    # Site e holds 11 individuals, and the commonest species 14: from 1 to 5 species.
    impossible = rows.copy()
    impossible[3, 4] = 6
    with pytest.raises(nullrich.Error) as raised:
        nullrich.richness_test(TABLE, GROUPS, rows=impossible, seed=SEED, method="cells")
    assert str(raised.value) == ('the rows given, pass 3, column "e": richness 6 is not possible there '
                                 '(from 1 to 5 species in 11 individuals)')
    with pytest.raises(ValueError, match=r"^passes=19, but rows hold 20 passes$"):
        nullrich.richness_test(TABLE, GROUPS, rows=rows, passes=19, seed=SEED, method="cells")
    for seed in (None, np.random.default_rng(1)):
        with pytest.raises(TypeError, match=r"^seed: rows= needs the whole-number seed of the run"):
            nullrich.richness_test(TABLE, GROUPS, rows=rows, seed=seed, method="cells")
    with pytest.raises(TypeError, match=r"^seed: pass_rows\(\) needs the whole-number seed of the run"):
        nullrich.pass_rows(TABLE, GROUPS, first=0, count=5, seed=None)


def test_the_rejection_stream_is_not_split():
    with pytest.raises(nullrich.Error) as raised:
        nullrich.pass_rows(TABLE, GROUPS, first=5, count=5, seed=-3, method="rejection")
    assert str(raised.value) == ("the rejection method draws one stream through the passes in turn, so its passes "
                                 "cannot start at pass 5; split a run by the shuffle, cells or presence method")
    # From pass 0 it is the whole run.
    rows = nullrich.pass_rows(TABLE, GROUPS, first=0, count=50, seed=-3, method="rejection")
    assert_same_report(nullrich.richness_test(TABLE, GROUPS, rows=rows, seed=-3, method="rejection"),
                       nullrich.richness_test(TABLE, GROUPS, passes=50, seed=-3, method="rejection"))


def test_blocks_from_dask_give_the_report_of_one_machine():
    try:
        import dask
    except ImportError:
        pytest.skip("dask is not installed (Debian: python3-dask)")
    tasks = [dask.delayed(block_rows)(first, count, "cells") for first, count in zip(starts(BLOCKS), BLOCKS)]
    rows = np.concatenate(dask.compute(*tasks, scheduler="processes"))
    assert_same_report(nullrich.richness_test(TABLE, GROUPS, rows=rows, seed=SEED, method="cells"),
                       nullrich.richness_test(TABLE, GROUPS, passes=sum(BLOCKS), seed=SEED, method="cells"))


def community_block(community, first, count):
    return nullrich.pass_rows(community, first=first, count=count, seed=SEED, method="cells", threads=1)


def test_a_community_read_once_is_sent_to_the_workers_by_pickle(tmp_path):
    # The driver reads the table once; what goes to a worker is the margins, not the counts.
    import pickle

    TABLE.to_csv(tmp_path / "t.csv")
    pd.Series(GROUPS, name="group").dropna().rename_axis("site").to_csv(tmp_path / "g.csv")
    community = nullrich.read_table(tmp_path / "t.csv", tmp_path / "g.csv")
    sent = pickle.loads(pickle.dumps(community))
    assert sent.columns.equals(community.columns) and sent.species.equals(community.species)
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        blocks = list(pool.map(community_block, [community] * 2, [0, 30], [30, 70]))
    assert np.array_equal(np.concatenate(blocks), block_rows(0, 100, "cells"))
    assert_same_report(nullrich.richness_test(sent, rows=np.concatenate(blocks), seed=SEED, method="cells"),
                       nullrich.richness_test(community, passes=100, seed=SEED, method="cells"))


def test_a_pickled_data_set_is_checked_as_it_is_loaded(tmp_path):
    # Each state below is one field changed from a real one; none is a table's.
    import pickle

    TABLE.to_csv(tmp_path / "t.csv")
    pd.Series(GROUPS, name="group").dropna().rename_axis("site").to_csv(tmp_path / "g.csv")
    state = list(pickle.loads(pickle.dumps(nullrich.read_table(tmp_path / "t.csv", tmp_path / "g.csv")))
                 ._data.__getstate__())
    assert state[7] == [4, 3, 3, 5, 3, 5, 5]  # a .. e, then g = {a, b} and h = {c, d}

    def changed(index, value):
        return state[:index] + [value] + state[index + 1:]

    cases = [
        (state[:9], "the pickled data set is not one this version of nullrich wrote"),
        (changed(0, 2), "the pickled data set is not one this version of nullrich wrote"),
        (changed(2, [3, 4]), "the pickled data set: the samples have 2 sizes, 5 names and 5 group numbers"),
        (changed(8, state[8] + 1),
         "the pickled data set: sample_total and species_total are not the sums of the sizes and abundances"),
        (changed(2, [str(size) for size in state[2]]), "the pickled data set: sample sizes: not of the type nullrich "
                                                       "writes"),
        (changed(1, ["a", "a", "c", "d", "e"]), 'the pickled data set: two samples are named "a"'),
        (changed(7, [0] + state[7][1:]),
         "the pickled data set: observed richness 0 of column 1 is not possible with 11 individuals of 5 species"),
        (changed(7, state[7][:5] + [3, 5]), "the pickled data set: observed richness 3 of group 1 is not possible "
                                            "beside its samples' (from 4, its richest sample's, to 7, their sum)"),
        (changed(7, state[7][:5] + [5, 8]), "the pickled data set: observed richness 8 of column 7 is not possible "
                                            "with 22 individuals of 5 species"),
        (state[:2] + [[0] * 5] + state[3:6] + [[0] * 5, [0] * 7, 0, 0],
         "the pickled data set: the samples hold no individuals"),
    ]
    for wrong, message in cases:
        data = nullrich._core.CommunityData.__new__(nullrich._core.CommunityData)
        with pytest.raises(nullrich.Error) as raised:
            data.__setstate__(tuple(wrong))
        assert str(raised.value) == message


def test_a_group_below_its_richest_site_is_refused():
    rows = block_rows(0, 5, "cells")  # columns a, b, c, d, e, then groups g = {a, b} and h = {c, d}
    rows[2, :2] = [4, 3]
    rows[2, 5] = 3
    with pytest.raises(nullrich.Error) as raised:
        nullrich.richness_test(TABLE, GROUPS, rows=rows, seed=SEED, method="cells")
    assert str(raised.value) == ('the rows given, pass 2, column "g": richness 3 is not possible beside its sites\' '
                                 'in that pass (from 4, site "a"\'s, to 7, the sum of its sites\')')
