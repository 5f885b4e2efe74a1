"""Writes a synthetic sparse sequencing table as BIOM 2.1 (HDF5, through
biom-format) and as the same table in CSV, for measuring the readers'
memory: by default 2,000 samples x 50,000 taxa, about 2,000 taxa and
40,000 reads a sample (8e7 reads, 4e6 nonzero cells).

Usage: make_sparse_biom.py OUT.biom OUT.csv [SAMPLES TAXA TAXA_PER_SAMPLE]
(Debian: python3-biom-format python3-h5py)
"""
import sys

import numpy as np
import scipy.sparse
from biom.table import Table
from biom.util import biom_open


def sparse_counts(samples, taxa, per_sample, rng):
    rows, columns, values = [], [], []
    for sample in range(samples):
        present = np.unique(rng.integers(0, taxa, size=per_sample))
        rows.append(present)
        columns.append(np.full(present.size, sample))
        values.append(rng.geometric(1 / 20, size=present.size))
    rows, columns, values = (np.concatenate(part) for part in (rows, columns, values))
    return scipy.sparse.csr_matrix((values.astype(np.float64), (rows, columns)), shape=(taxa, samples))


def write_csv(path, matrix, sample_ids, taxon_ids):
    by_sample = matrix.T.tocsr()
    with open(path, "w") as file:
        file.write("site," + ",".join(taxon_ids) + "\n")
        row = np.zeros(matrix.shape[0], dtype=np.int64)
        for sample, name in enumerate(sample_ids):
            start, end = by_sample.indptr[sample], by_sample.indptr[sample + 1]
            row[:] = 0
            row[by_sample.indices[start:end]] = by_sample.data[start:end]
            file.write(name + "," + ",".join(map(str, row.tolist())) + "\n")


def main():
    biom_path, csv_path = sys.argv[1], sys.argv[2]
    samples, taxa, per_sample = (int(v) for v in (sys.argv[3:6] or (2000, 50000, 2000)))
    rng = np.random.default_rng(20261216)
    matrix = sparse_counts(samples, taxa, per_sample, rng)
    sample_ids = [f"S{i}" for i in range(samples)]
    taxon_ids = [f"T{j}" for j in range(taxa)]
    with biom_open(biom_path, "w") as file:
        Table(matrix, taxon_ids, sample_ids).to_hdf5(file, "nullrich bench")
    write_csv(csv_path, matrix, sample_ids, taxon_ids)


if __name__ == "__main__":
    main()
