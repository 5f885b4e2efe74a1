"""What the calls accept as a table and its groups, and what they refuse."""

import random
import warnings

import numpy as np
import pandas as pd
import pytest
from conftest import example

import nullrich

FOREST = example("forest_plots.csv")
FOREST_GROUPS = example("forest_groups.csv")
RUN = dict(passes=64, seed=-11)


def forest():
    return pd.read_csv(FOREST, index_col=0)


def habitats():
    return pd.read_csv(FOREST_GROUPS).set_index("site")["habitat"]


def reference_report():
    return nullrich.richness_test(forest(), habitats(), **RUN)


TABLE_FORMS = {
    "path": lambda: (FOREST, FOREST_GROUPS, {}),
    "Community": lambda: (nullrich.read_table(FOREST, groups=FOREST_GROUPS), None, {}),
    "species as rows": lambda: (forest().T, habitats(), {"species_rows": True}),
    "groups as dict": lambda: (forest(), habitats().to_dict(), {}),
    "groups as DataFrame": lambda: (forest(), pd.read_csv(FOREST_GROUPS), {}),
    "groups in site order": lambda: (forest(), list(habitats()[forest().index]), {}),
    "groups shuffled": lambda: (forest(), habitats().sample(frac=1, random_state=2), {}),
    "path, groups as Series": lambda: (FOREST, habitats(), {}),
    "integer counts as floats": lambda: (forest().astype(float), habitats(), {}),
    "nullable integers": lambda: (forest().astype("Int64"), habitats(), {}),
}


@pytest.mark.parametrize("form", TABLE_FORMS)
def test_every_form_of_table_and_groups_gives_the_same_report(form):
    table, groups, keywords = TABLE_FORMS[form]()
    pd.testing.assert_frame_equal(nullrich.richness_test(table, groups, **RUN, **keywords), reference_report(),
                                  check_exact=True)


def test_a_numpy_array_is_named_by_position_as_a_data_frame_of_it():
    counts = forest().to_numpy()
    report = nullrich.richness_test(counts, **RUN)
    pd.testing.assert_index_equal(report.index, pd.RangeIndex(counts.shape[0], name="column"), exact=True)
    expected = nullrich.richness_test(pd.DataFrame(counts), **RUN)
    pd.testing.assert_frame_equal(report, expected, check_exact=True)


@pytest.mark.parametrize("missing", [None, np.nan, "", "NA", "nan", "#N/A"])
def test_a_missing_group_label_leaves_the_site_out_of_every_group(missing):
    labels = habitats()
    labels.loc["hemlock_stand"] = "ridge"
    labels = labels.astype(object)
    labels.loc["ridge_1"] = missing
    report = nullrich.richness_test(forest(), labels, **RUN)
    ridge = forest().loc[["ridge_2", "ridge_3", "hemlock_stand"]].sum()
    assert report.loc["ridge", "size"] == ridge.sum()
    assert report.loc["ridge", "observed"] == (ridge > 0).sum()


def test_random_seed_repeats_a_run_without_a_seed():
    random.seed(5)
    first = nullrich.richness_test(forest(), passes=20)
    random.seed(5)
    second = nullrich.richness_test(forest(), passes=20)
    assert first.attrs["seed"] == second.attrs["seed"] < -1
    pd.testing.assert_frame_equal(first, second, check_exact=True)


def test_row_numbers_written_by_to_csv_are_dropped_with_a_warning(tmp_path):
    path = tmp_path / "numbered.csv"
    forest().reset_index(drop=True).to_csv(path)
    with pytest.warns(nullrich.ReadWarning, match='"Unnamed: 0" numbers the rows'):
        report = nullrich.richness_test(pd.read_csv(path), **RUN)
    assert list(report.index) == list(range(10))


def test_the_readers_notes_are_warnings():
    with pytest.warns(nullrich.ReadWarning, match="taxonomy"):
        community = nullrich.read_table(example("qiime_otu_table.tsv"))
    assert list(community.columns.index) == ["Soil.1", "Soil.2", "Gut.1", "Gut.2"]


def test_a_community_describes_its_data_set():
    community = nullrich.read_table(FOREST, groups=FOREST_GROUPS)
    assert list(community.columns["type"]) == ["site"] * 10 + ["group"] * 3
    assert community.species.sum() == community.columns["size"][:10].sum() == forest().to_numpy().sum()
    assert list(community.species.index) == list(forest().columns)


def with_cell(row, column, value):
    table = forest().astype(object)
    table.loc[row, column] = value
    return table


REFUSALS = [
    # (what, call, exception, message)
    ("fraction", lambda: nullrich.richness_test(with_cell("ridge_2", "Betula.lenta", 0.5).astype(float), **RUN),
     nullrich.Error, 'site "ridge_2", species "Betula.lenta": count is not a whole number: 0.5'),
    ("negative", lambda: nullrich.richness_test(with_cell("slope_1", "Carya.ovata", -3).astype(float), **RUN),
     nullrich.Error, 'site "slope_1", species "Carya.ovata": count is negative: -3'),
    ("missing count", lambda: nullrich.richness_test(with_cell("slope_1", "Carya.ovata", np.nan).astype(float)),
     nullrich.Error, 'site "slope_1", species "Carya.ovata": count is missing'),
    ("text column", lambda: nullrich.richness_test(with_cell("slope_1", "Carya.ovata", "x")),
     ValueError, 'species "Acer.rubrum": counts are not numbers (object)'),
    ("site names as a column", lambda: nullrich.richness_test(pd.read_csv(FOREST)),
     ValueError, 'species "Unnamed: 0": counts are not numbers (object); if it holds the site names, read the table '
     "with pandas.read_csv(path, index_col=0)"),
    ("three dimensions", lambda: nullrich.richness_test(np.ones((2, 2, 2))),
     ValueError, "the table must be 2-D (sites as rows, species as columns); this one has 3 dimensions"),
    ("not a table", lambda: nullrich.richness_test({"a": 1}), TypeError, "table must be a pandas DataFrame"),
    ("unknown site", lambda: nullrich.richness_test(forest(), {**habitats().to_dict(), "nowhere": "ridge"}),
     ValueError, 'groups name 1 site(s) not in the table, e.g. "nowhere"'),
    ("site named twice", lambda: nullrich.richness_test(pd.DataFrame([[1, 0], [0, 1], [2, 2]], index=["a", "b", "a"])),
     nullrich.Error, 'site "a" is also site 1: site 3 repeats the name'),
    ("site left out", lambda: nullrich.richness_test(forest(), habitats().drop("valley_2")),
     ValueError, 'groups leave out 1 site(s) of the table, e.g. "valley_2"; give them None for no group'),
    ("site twice", lambda: nullrich.richness_test(forest(), pd.concat([pd.read_csv(FOREST_GROUPS)] * 2)),
     ValueError, 'groups name site "ridge_1" more than once'),
    ("too few labels", lambda: nullrich.richness_test(forest(), ["a", "b"]),
     ValueError, "groups has 2 entries, expected 10 (one per site)"),
    ("group named as a site", lambda: nullrich.richness_test(forest(), habitats().replace("ridge", "slope_1")),
     nullrich.Error, 'group "slope_1"'),
    ("passes negative", lambda: nullrich.richness_test(forest(), passes=-1),
     ValueError, "passes: expected a whole number from 0 to 1099511627776, got -1"),
    ("passes fractional", lambda: nullrich.richness_test(forest(), passes=2.5),
     ValueError, "passes: expected a whole number from 0 to 1099511627776, got 2.5"),
    ("passes True", lambda: nullrich.richness_test(forest(), passes=True), ValueError, "got True"),
    ("nothing to do", lambda: nullrich.richness_test(forest(), passes=0),
     ValueError, "passes=0 draws nothing: give exact=True for the exact null distribution alone"),
    ("exact not a flag", lambda: nullrich.richness_test(forest(), exact="yes"), TypeError, "exact must be True"),
    ("unknown method", lambda: nullrich.richness_test(forest(), method="fast"),
     ValueError,
     'method: expected one of "auto", "shuffle", "cells", "presence", "scatter" and "rejection", got \'fast\''),
    ("seed too large", lambda: nullrich.richness_test(forest(), seed=2**31),
     ValueError, "seed: expected a whole number from -2147483648 to 2147483647, got 2147483648"),
    ("no threads", lambda: nullrich.richness_curve(forest(), threads=0),
     ValueError, "threads: expected a whole number from 1 to 1024, got 0"),
    ("total beyond the limit",
     lambda: nullrich.richness_test(pd.DataFrame(np.full((2, 20), 2**31 - 1, dtype=np.int64), index=["a", "b"],
                                                 columns=[f"s{i}" for i in range(20)]), **RUN),
     nullrich.Error, 'site "b": the counts add up to more than 68719476735'),
    ("count beyond 32 bits", lambda: nullrich.richness_test(forest().assign(x=2**31), **RUN),
     nullrich.Error, 'count is out of range: 2147483648'),
    ("complex counts", lambda: nullrich.richness_test(forest() + 1j, **RUN),
     ValueError, "counts are not numbers (complex128)"),
    ("lone surrogate in a site name", lambda: nullrich.richness_test(forest().rename(index={"ridge_1": "r\ud800"})),
     ValueError, "site name 'r\\ud800' is not valid text: surrogates not allowed at position 1"),
    ("lone surrogate in a species name",
     lambda: nullrich.richness_test(forest().rename(columns={forest().columns[0]: "\udc80x"}).T, species_rows=True),
     ValueError, "species name '\\udc80x' is not valid text: surrogates not allowed at position 0"),
    ("lone surrogate in a group label", lambda: nullrich.richness_test(forest(), habitats().replace("ridge", "\ud800")),
     ValueError, "group label '\\ud800' is not valid text"),
    ("lone surrogate in a title", lambda: nullrich.richness_figure_svg(reference_report(), title="plots \ud800"),
     ValueError, "title 'plots \\ud800' is not valid text: surrogates not allowed at position 6"),
    ("lone surrogate in a caption", lambda: nullrich.curve_figure_svg(forest(), caption="\ud800"),
     ValueError, "caption '\\ud800' is not valid text"),
    ("observed beyond 32 bits", lambda: nullrich.richness_figure_svg(reference_report().assign(observed=2**40)),
     ValueError, 'report row "ridge_1": observed: expected a whole number from 0 to 2147483647, got'),
    ("every count zero", lambda: nullrich.richness_test(forest() * 0, **RUN),
     nullrich.Error, "the table holds no individuals: every count is 0"),
    ("no such file", lambda: nullrich.read_table("no/such/table.csv"), FileNotFoundError, "no/such/table.csv"),
    ("unknown format", lambda: nullrich.read_table(FOREST, format="excel"),
     nullrich.Error, 'format "excel" is not one of auto, table and data'),
]


@pytest.mark.parametrize("what, call, exception, message", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refusals_say_what_is_wrong(what, call, exception, message):
    with pytest.raises(exception) as raised:
        call()
    assert message in str(raised.value)


def test_library_errors_are_value_errors_with_a_code():
    with pytest.raises(ValueError) as raised:
        nullrich.richness_test(forest() * 0.5, **RUN)
    assert isinstance(raised.value, nullrich.Error)
    assert raised.value.code == "invalid_data"


def test_a_refused_file_gets_the_batch_programs_message(batch, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("site,a,b\nwet,1,2\ndry,3,1.5\n")
    with pytest.raises(nullrich.Error) as raised:
        nullrich.read_table(str(path))
    result = __import__("subprocess").run([batch.program, str(path)], capture_output=True, text=True)
    assert result.returncode == 1
    assert str(raised.value) in result.stderr
    assert str(raised.value).startswith(f"{path}:3:")


def test_the_rejection_method_warns_of_seeds_that_repeat_another():
    with pytest.warns(UserWarning, match="seed 4 repeats it"):
        nullrich.richness_test(forest(), passes=5, seed=4, method="rejection")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nullrich.richness_test(forest(), passes=5, seed=-4, method="rejection")


def shaped(sites, species):
    """A frame of `sites` x `species`, every site holding one species."""
    counts = np.zeros((sites, species), dtype=np.int64)
    counts[np.arange(sites), np.arange(sites) % species] = 2
    return pd.DataFrame(
        counts, index=[f"plot{i}" for i in range(sites)], columns=[f"sp{j}" for j in range(species)]
    )


@pytest.mark.parametrize(
    "table, keywords, advice",
    [
        (lambda: shaped(1000, 20), {}, "1000 sites but only 20 species: are the taxa the rows, read as sites? "
         "If so, pass species_rows=True, or the table's .T"),
        (lambda: shaped(1000, 20).to_numpy(), {}, "1000 sites but only 20 species: are the taxa the rows, read "
         "as sites? If so, pass species_rows=True, or the table's .T"),
        (lambda: shaped(5000, 3).T, {"species_rows": True}, "5000 sites but only 3 species: are the taxa the rows, "
         "read as sites? If so, leave out species_rows=True"),
    ],
)
def test_a_table_shaped_as_taxa_by_rows_draws_a_warning_that_says_how_to_turn_it(table, keywords, advice):
    with pytest.warns(nullrich.ReadWarning) as caught:
        nullrich.richness_null(table(), passes=2, seed=1, **keywords)
    assert [str(w.message) for w in caught] == ["warning: " + advice]
    assert caught[0].filename == __file__


@pytest.mark.parametrize("sites, species", [(1000, 21), (999, 2), (50, 225), (20, 30)])
def test_ordinary_shapes_draw_no_warning(sites, species):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nullrich.richness_null(shaped(sites, species), passes=2, seed=1)
        nullrich.richness_null(shaped(1000, 20).T, passes=2, seed=1)


def test_a_turned_table_file_draws_the_warning_with_read_table(tmp_path):
    path = tmp_path / "turned.csv"
    shaped(1000, 20).to_csv(path)
    with pytest.warns(nullrich.ReadWarning) as caught:
        nullrich.read_table(path)
    assert [str(w.message) for w in caught] == [
        "warning: 1000 sites but only 20 species: are the taxa the rows, read as sites? If so, pass species_rows=True"
    ]
    assert caught[0].filename == __file__


def test_group_column_takes_one_column_of_a_metadata_frame(tmp_path):
    table = pd.DataFrame([[3, 0, 2], [1, 0, 4], [2, 1, 1], [0, 2, 5]], index=["s1", "s2", "s3", "s4"],
                         columns=["a", "b", "c"])
    expected = nullrich.richness_exact(table, {"s1": "x", "s2": "x", "s3": "y", "s4": None})
    env = pd.DataFrame({"depth": [625753.967, 2, 3, 4], "habitat": ["x", "x", "y", None], "moist": [1, 2, 3, 4]},
                       index=["s1", "s2", "s3", "s4"])
    with pytest.warns(nullrich.ReadWarning) as notes:
        pd.testing.assert_frame_equal(nullrich.richness_exact(table, env, group_column="habitat"), expected)
    assert [str(w.message) for w in notes] == [
        'note: groups: groups from column "habitat", sites from the index; the other columns are not read']
    # The same frame written by pandas, read from its file: a first column without a name.
    env.to_csv(tmp_path / "env.csv")
    with pytest.warns(nullrich.ReadWarning) as notes:
        pd.testing.assert_frame_equal(nullrich.richness_exact(table, tmp_path / "env.csv", group_column="habitat"),
                                      expected)
    assert [str(w.message) for w in notes] == [
        f'note: {tmp_path / "env.csv"}: groups from column "habitat", sites from the unlabelled first column; '
        "the other columns are not read"]
    # Under a default RangeIndex the first column names the sites, as read_csv without index_col leaves it.
    with pytest.warns(nullrich.ReadWarning, match='sites from column "sample-id"'):
        by_column = nullrich.richness_exact(table, env.rename_axis("sample-id").reset_index(), group_column="habitat")
    pd.testing.assert_frame_equal(by_column, expected)
    with pytest.raises(ValueError) as refusal:
        nullrich.richness_exact(table, env)
    assert str(refusal.value) == (
        'groups:1: the header names 4 columns ("", "depth", "habitat", "moist"); a groups file has two, a site and '
        "its group. To take the groups from one column of a metadata table whose first column names the sites, give "
        'group_column="NAME"'
    )
    # Two variables beside an index that names the sites are an environment table too, not a site and
    # group pair; a pair whose index repeats its site column stays a pair.
    with pytest.raises(ValueError) as refusal:
        nullrich.richness_exact(table, env[["depth", "habitat"]])
    assert str(refusal.value).startswith('groups:1: the header names 3 columns ("", "depth", "habitat"); a groups file')
    with pytest.warns(nullrich.ReadWarning, match='groups from column "habitat"'):
        pd.testing.assert_frame_equal(nullrich.richness_exact(table, env[["depth", "habitat"]], group_column="habitat"),
                                      expected)
    # The curve's figure takes the groups as the other calls do.
    with pytest.warns(nullrich.ReadWarning, match='groups from column "habitat"'):
        by_metadata = nullrich.curve_figure_svg(table, env, group_column="habitat")
    assert by_metadata == nullrich.curve_figure_svg(table, {"s1": "x", "s2": "x", "s3": "y", "s4": None})
    assert ">x<" in by_metadata and ">y<" in by_metadata
    pair = pd.DataFrame({"plot": env.index, "habitat": env["habitat"]}, index=env.index)
    pd.testing.assert_frame_equal(nullrich.richness_exact(table, pair), expected)
    with pytest.raises(ValueError, match='the header names no column "Habitat"'):
        nullrich.richness_exact(table, env, group_column="Habitat")
    with pytest.raises(ValueError, match="give groups too"):
        nullrich.richness_exact(table, group_column="habitat")
