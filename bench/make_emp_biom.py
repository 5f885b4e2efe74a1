"""Writes a synthetic table of the Earth Microbiome Project's shape as BIOM
2.1 (HDF5): by default 27,751 samples x 307,572 taxa, about 7.6e8 reads
and 1.2e8 nonzero cells. Each sample belongs to one of 40 environments,
each environment to 25,000 taxa drawn from all of them with log-normal
weights; a sample's depth is log-normal around 20,000 reads, and its reads
fall on its environment's taxa as a multinomial draw. The spread of the
weights is chosen (by bisection on the expected number of taxa a sample
sees) so that the table has about the nonzero cells asked.

The file is written with h5py directly, in BIOM 2.1's layout (both the
observation-major and the sample-major matrix, compressed), because
biom-format's Table would hold several dense-sized copies of a table this
large.

Usage: make_emp_biom.py OUT.biom [--samples N] [--taxa N] [--cells N]
       [--environments N] [--taxa-per-environment N] [--depth N] [--seed N]
(Debian: python3-h5py python3-numpy python3-scipy)
"""
import argparse
import datetime
import sys

import h5py
import numpy as np
import scipy.sparse


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output")
    parser.add_argument("--samples", type=int, default=27751)
    parser.add_argument("--taxa", type=int, default=307572)
    parser.add_argument("--cells", type=float, default=1.2e8, help="nonzero cells aimed at")
    parser.add_argument("--environments", type=int, default=40)
    parser.add_argument("--taxa-per-environment", type=int, default=25000)
    parser.add_argument("--depth", type=float, default=20000, help="median reads a sample")
    parser.add_argument("--depth-sdlog", type=float, default=0.79, help="gives a mean depth of about 27,400")
    parser.add_argument("--seed", type=int, default=20270102)
    return parser.parse_args()


def expected_distinct(weights, depths):
    p = weights / weights.sum()
    return np.mean([np.sum(-np.expm1(depth * np.log1p(-p))) for depth in depths])


# The spread of the log weights at which a sample sees, on average, `wanted`
# of its environment's taxa.
def weight_spread(rng, taxa, wanted, depths):
    normal = rng.standard_normal(taxa)
    low, high = 0.0, 8.0
    for _ in range(40):
        middle = (low + high) / 2
        if expected_distinct(np.exp(middle * normal), depths) > wanted:
            low = middle
        else:
            high = middle
    return (low + high) / 2


def write_matrix(group, matrix):
    compressed = {"compression": "gzip", "compression_opts": 1, "chunks": True}
    group.create_dataset("data", data=matrix.data.astype(np.float64), **compressed)
    group.create_dataset("indices", data=matrix.indices.astype(np.int32), **compressed)
    group.create_dataset("indptr", data=matrix.indptr.astype(np.int64), **compressed)


def write_ids(group, prefix, count):
    ids = np.array([f"{prefix}{i}".encode() for i in range(count)], dtype=object)
    group.create_dataset("ids", data=ids, dtype=h5py.string_dtype(), compression="gzip")
    group.create_group("metadata")
    group.create_group("group-metadata")


def main():
    args = arguments()
    rng = np.random.default_rng(args.seed)
    depths = np.maximum(1, np.rint(args.depth * np.exp(args.depth_sdlog * rng.standard_normal(args.samples))))
    environment = rng.integers(0, args.environments, size=args.samples)
    per_sample = args.cells / args.samples
    spread = weight_spread(rng, args.taxa_per_environment, per_sample, depths[:200])
    print(f"log-weight spread {spread:.3f} for about {per_sample:.0f} taxa a sample", file=sys.stderr)
    columns = []  # per sample: (taxa, counts)
    for e in range(args.environments):
        taxa = np.sort(rng.choice(args.taxa, size=args.taxa_per_environment, replace=False))
        weights = np.exp(spread * rng.standard_normal(taxa.size))
        p = weights / weights.sum()
        for sample in np.flatnonzero(environment == e):
            counts = rng.multinomial(int(depths[sample]), p)
            present = np.flatnonzero(counts)
            columns.append((sample, taxa[present].astype(np.int32), counts[present].astype(np.int32)))
        print(f"environment {e + 1} of {args.environments}", file=sys.stderr)
    columns.sort(key=lambda column: column[0])
    indptr = np.zeros(args.samples + 1, dtype=np.int64)
    indptr[1:] = np.cumsum([column[1].size for column in columns])
    indices = np.concatenate([column[1] for column in columns])
    values = np.concatenate([column[2] for column in columns])
    del columns
    by_sample = scipy.sparse.csc_matrix((values, indices, indptr), shape=(args.taxa, args.samples))
    by_sample.sort_indices()
    by_observation = by_sample.tocsr()
    by_observation.sort_indices()
    print(f"{int(values.sum())} reads, {values.size} nonzero cells", file=sys.stderr)
    with h5py.File(args.output, "w") as file:
        file.attrs["id"] = "nullrich EMP-shaped bench table"
        file.attrs["type"] = "OTU table"
        file.attrs["format-url"] = "http://biom-format.org"
        file.attrs["format-version"] = np.array([2, 1], dtype=np.int64)
        file.attrs["generated-by"] = "nullrich bench/make_emp_biom.py"
        file.attrs["creation-date"] = datetime.datetime(2027, 1, 1).isoformat()
        file.attrs["shape"] = np.array([args.taxa, args.samples], dtype=np.int64)
        file.attrs["nnz"] = values.size
        for name, matrix, prefix, count in (
            ("observation", by_observation, "T", args.taxa),
            ("sample", by_sample, "S", args.samples),
        ):
            group = file.create_group(name)
            write_ids(group, prefix, count)
            write_matrix(group.create_group("matrix"), matrix)


if __name__ == "__main__":
    main()
