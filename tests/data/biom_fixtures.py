"""Writes BIOM files with Debian's biom-format and h5py for the BIOM tests:
tables beside their CSV, and malformed files, each made from a good one.

Usage: biom_fixtures.py FOLDER
"""
import json
import shutil
import sys

import biom
import h5py
import numpy as np
from biom.table import Table

# The census of the table tests: sites s1..s5, groups north {s1, s2} and south {s3, s4}.
SITES = ["s1", "s2", "s3", "s4", "s5"]
SPECIES = ["Acer rubrum", "Betula", "Carya", "Fagus", "Quercus"]
COUNTS = np.array([[3, 0, 1, 0, 2], [0, 4, 0, 1, 0], [2, 2, 2, 0, 1], [0, 0, 0, 6, 0], [1, 1, 0, 0, 0]])


def write_csv(path, sites, species, counts):
    with open(path, "w") as file:
        file.write("," + ",".join(species) + "\n")
        for site, row in zip(sites, counts):
            file.write(site + "," + ",".join(str(int(c)) for c in row) + "\n")


def write_hdf5(path, table):
    with biom.util.biom_open(path, "w") as file:
        table.to_hdf5(file, "nullrich tests")


def census(folder):
    # biom keeps observations as rows: the transpose of a sites x species table.
    taxonomy = [{"taxonomy": ["k__Plantae", "g__" + name.split()[0]]} for name in SPECIES]
    table = Table(COUNTS.T, SPECIES, SITES, observation_metadata=taxonomy)
    write_hdf5(f"{folder}/census.biom", table)
    with open(f"{folder}/census_sparse.json", "w") as file:
        file.write(table.to_json("nullrich tests"))
    dense = json.loads(table.to_json("nullrich tests"))
    dense["matrix_type"] = "dense"
    dense["matrix_element_type"] = "int"
    dense["data"] = COUNTS.T.tolist()
    with open(f"{folder}/census_dense.json", "w") as file:
        json.dump(dense, file)
    write_csv(f"{folder}/census.csv", SITES, SPECIES, COUNTS)


def census_with_sample_metadata(folder):
    """The census with its groups as sample metadata (s5 in none), beside other metadata."""
    metadata = [
        {"habitat": habitat, "depth": depth, "barcode": barcode}
        for habitat, depth, barcode in zip(
            ["north", "north", "south", "south", ""], [2.5, 2.5, 7.0, 7.0, 11], ["AC", "AG", "AT", "CA", "CG"]
        )
    ]
    table = Table(COUNTS.T, SPECIES, SITES, sample_metadata=metadata)
    write_hdf5(f"{folder}/census_meta.biom", table)
    with open(f"{folder}/census_meta.json", "w") as file:
        file.write(table.to_json("nullrich tests"))
    # A QIIME 2 metadata file of the same samples.
    with open(f"{folder}/census_meta.tsv", "w") as file:
        file.write("#SampleID\tbarcode\thabitat\tdepth\n#q2:types\tcategorical\tcategorical\tnumeric\n")
        for site, entry in zip(SITES, metadata):
            file.write(f"{site}\t{entry['barcode']}\t{entry['habitat']}\t{entry['depth']}\n")


def random_table(folder):
    """60 samples x 400 taxa, 8% of cells nonzero, counts up to a few hundred, some taxa absent."""
    rng = np.random.default_rng(20261216)
    counts = rng.geometric(0.02, size=(60, 400)) * (rng.random((60, 400)) < 0.08)
    sites = [f"sample.{i}" for i in range(60)]
    taxa = [f"otu{j}" for j in range(400)]
    write_hdf5(f"{folder}/random.biom", Table(counts.T, taxa, sites))
    write_csv(f"{folder}/random.csv", sites, taxa, counts)
    with open(f"{folder}/random_groups.csv", "w") as file:
        file.write("site,group\n")
        for i, site in enumerate(sites):
            file.write(f"{site},{['a', 'b', 'c', ''][i % 4]}\n")


def wide_table(folder):
    """2 samples x 6 taxa, 3,000,000,000 reads: sample s1 alone holds more than 2^31."""
    counts = np.array([[2000000000, 400000000, 1, 0, 2, 0], [100000000, 499999990, 0, 2, 3, 2]])
    sites, taxa = ["s1", "s2"], ["A", "B", "C", "D", "E", "F"]
    write_hdf5(f"{folder}/wide.biom", Table(counts.T, taxa, sites))
    write_csv(f"{folder}/wide.csv", sites, taxa, counts)


def variant(folder, name, change, prefix="bad_"):
    path = f"{folder}/{prefix}{name}.biom"
    shutil.copy(f"{folder}/census.biom", path)
    with h5py.File(path, "r+") as file:
        change(file)


def replace(file, path, values):
    del file[path]
    file[path] = values


def changed(file, path, index, value):
    values = file[path][:]
    values[index] = value
    replace(file, path, values)


def malformed(folder):
    obs = "observation/matrix/"
    strings = h5py.string_dtype()
    variant(folder, "indptr_decreasing", lambda f: changed(f, obs + "indptr", 2, 2))
    variant(folder, "indptr_past_end", lambda f: changed(f, obs + "indptr", 5, 13))
    variant(folder, "index_out_of_range", lambda f: changed(f, obs + "indices", 2, 5))
    variant(folder, "fraction", lambda f: changed(f, obs + "data", 2, 1.5))
    variant(folder, "negative", lambda f: changed(f, obs + "data", 2, -1))
    variant(folder, "nan", lambda f: changed(f, obs + "data", 2, np.nan))
    variant(folder, "data_strings", lambda f: replace(f, obs + "data", np.array([b"3"] * 12)))
    variant(folder, "indices_floats", lambda f: replace(f, obs + "indices", f[obs + "indices"][:].astype("f8")))
    variant(folder, "duplicate_cell", lambda f: changed(f, obs + "indices", 1, 0))
    variant(folder, "duplicate_sample", lambda f: replace(f, "sample/ids", np.array(["s1", "s2", "s2", "s4", "s5"], dtype=strings)))
    variant(folder, "ids_short", lambda f: replace(f, "observation/ids", np.array(SPECIES[:4], dtype=strings)))
    variant(folder, "data_short", lambda f: replace(f, obs + "data", np.ones(11)))
    variant(folder, "no_indices", lambda f: f.__delitem__(obs + "indices"))
    variant(folder, "no_matrix", lambda f: f.__delitem__("observation/matrix"))
    variant(folder, "ids_2d", lambda f: replace(f, "sample/ids", np.array([[b"a", b"b"]] * 5)))
    variant(folder, "version_1", lambda f: f.attrs.__setitem__("format-version", np.array([1, 0])))
    # 12 cells of 3e8: a total beyond 2^31, which is read.
    variant(folder, "beyond_int32", lambda f: replace(f, obs + "data", np.full(12, 3e8)), prefix="")
    with h5py.File(f"{folder}/bad_not_biom.biom", "w") as file:
        file["x"] = np.arange(3)
    with open(f"{folder}/census.biom", "rb") as source, open(f"{folder}/bad_truncated.biom", "wb") as cut:
        cut.write(source.read(600))


if __name__ == "__main__":
    folder = sys.argv[1]
    census(folder)
    census_with_sample_metadata(folder)
    random_table(folder)
    wide_table(folder)
    malformed(folder)
