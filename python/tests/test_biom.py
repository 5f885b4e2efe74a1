"""BIOM files, written by biom-format: the same report as nullrich-batch
gives for the same table in CSV, and refusals that name the file and cause."""

import os
import shutil
import subprocess
import sys

import pandas as pd
import pytest
from conftest import REPOSITORY
from test_same_as_batch import assert_same_frame, read_csv

import nullrich

FIXTURES = os.path.join(REPOSITORY, "tests", "data", "biom_fixtures.py")


@pytest.fixture(scope="module")
def biom_files(tmp_path_factory):
    """The files of tests/data/biom_fixtures.py, from a Python that has biom-format and h5py."""
    folder = tmp_path_factory.mktemp("biom")
    for python in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if python is None or not os.access(python, os.X_OK):
            continue
        has_biom = subprocess.run([python, "-c", "import biom, h5py"], capture_output=True).returncode == 0
        if has_biom:
            subprocess.run([python, FIXTURES, str(folder)], check=True)
            (folder / "groups.csv").write_text("site,habitat\ns1,north\ns2,north\ns3,south\ns4,south\n")
            return folder
    pytest.skip("no Python with biom-format and h5py (Debian: python3-biom-format python3-h5py)")


@pytest.mark.parametrize("name", ["census.biom", "census_sparse.json", "census_dense.json"])
def test_report_as_batch_gives_it_for_the_csv(batch, biom_files, tmp_path, name):
    groups = str(biom_files / "groups.csv")
    batch(str(biom_files / "census.csv"), "--groups", groups, "--exact", "-n", "300", "-s", "3",
          "--report", str(tmp_path / "report.csv"))
    with pytest.warns(nullrich.ReadWarning, match="observation metadata"):
        report = nullrich.richness_test(str(biom_files / name), groups, passes=300, seed=3, exact=True)
    assert_same_frame(report.reset_index(), read_csv(tmp_path / "report.csv"))


def test_read_table_of_a_biom_file_holds_its_margins(biom_files):
    community = nullrich.read_table(biom_files / "random.biom", groups=biom_files / "random_groups.csv")
    csv = nullrich.read_table(biom_files / "random.csv", groups=biom_files / "random_groups.csv")
    pd.testing.assert_frame_equal(community.columns, csv.columns)
    assert list(community.species) == list(csv.species)


@pytest.mark.parametrize("name, cause", [
    ("bad_fraction.biom", 'observation "Acer rubrum", sample "s5": count is not a whole number: 1.5'),
    ("bad_indptr_decreasing.biom", "observation/matrix/indptr decreases at entry 3 (3 then 2)"),
])
def test_malformed_files_are_refused_with_file_and_cause(biom_files, name, cause):
    path = str(biom_files / name)
    with pytest.raises(ValueError) as refusal:
        nullrich.read_table(path)
    assert str(refusal.value) == f"{path}: {cause}"


def test_unread_sample_metadata_note_says_how_to_group_by_it(batch, biom_files):
    path = str(biom_files / "census_meta.json")
    listed = f'{path}: sample metadata ("barcode", "depth", "habitat") is skipped: '
    ran = batch(path, "-s", "1", "-n", "10", "--report", os.devnull)
    assert f"nullrich-batch: note: {listed}give --group-column NAME to group the sites by one of them\n" in ran.stderr
    with pytest.warns(nullrich.ReadWarning) as caught:
        nullrich.richness_test(path, passes=10, seed=1)
    assert f'note: {listed}give group_column="NAME" to group the sites by one of them' in [str(w.message) for w in caught]


@pytest.mark.parametrize("name", ["census_meta.biom", "census_meta.json"])
def test_groups_from_sample_metadata_as_batch_takes_them(batch, biom_files, tmp_path, name):
    path = str(biom_files / name)
    batch(path, "--group-column", "habitat", "--exact", "-n", "300", "-s", "3", "--report",
          str(tmp_path / "report.csv"))
    with pytest.warns(nullrich.ReadWarning) as caught:
        report = nullrich.richness_test(path, passes=300, seed=3, exact=True, group_column="habitat")
    assert [str(w.message) for w in caught] == [
        f'note: {path}: groups come from sample metadata "habitat"; the other sample metadata ("barcode", "depth") '
        "is skipped"
    ]
    assert_same_frame(report.reset_index(), read_csv(tmp_path / "report.csv"))
    with pytest.raises(ValueError) as refusal:
        nullrich.read_table(path, group_column="colour")
    assert str(refusal.value) == (
        f'{path}: no sample has the metadata "colour"; the samples have "barcode", "depth", "habitat"'
    )


def test_a_qiime2_metadata_file_beside_a_data_frame(biom_files):
    """A DataFrame table with a QIIME 2 metadata file: the library's reader, the same groups as the two-column file."""
    table = pd.read_csv(biom_files / "census.csv", index_col=0)
    meta = str(biom_files / "census_meta.tsv")
    expected = nullrich.read_table(biom_files / "census.csv", groups=biom_files / "groups.csv").columns
    with pytest.warns(nullrich.ReadWarning, match='groups from column "habitat", sites from column "#SampleID"'):
        community = nullrich.read_table(biom_files / "census.csv", groups=meta, group_column="habitat")
    pd.testing.assert_frame_equal(community.columns, expected)
    with pytest.warns(nullrich.ReadWarning, match='groups from column "habitat"'):
        exact = nullrich.richness_exact(table, groups=meta, group_column="habitat")
    pd.testing.assert_frame_equal(exact, nullrich.richness_exact(biom_files / "census.csv", biom_files / "groups.csv"))
