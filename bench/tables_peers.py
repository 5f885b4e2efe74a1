"""Whole fixed-margins tables: nullrich against SciPy's random_table, per
table, on the 16S census (CSV from bench/census_table) and BCI (margins
written by bench/tables_peers.R). Run by bench/tables_peers.sh.
Usage: python3 tables_peers.py CENSUS_CSV BCI_MARGINS_CSV"""

import sys
import time

import numpy as np
import nullrich
import scipy
from scipy.stats import random_table


def per_table(draw, tables):
    draw(1)  # warm: caches, the sampler's set-up outside the timing too
    start = time.perf_counter()
    draw(tables)
    return (time.perf_counter() - start) / tables


def main(census_csv, bci_csv):
    census = np.loadtxt(census_csv, delimiter=",", skiprows=1, usecols=range(1, 20001), dtype=np.int64)
    bci = np.loadtxt(bci_csv, delimiter=",", skiprows=1, dtype=np.int64, usecols=1)
    bci_rows, bci_columns = bci[:50], bci[50:]
    shapes = [("census", census.sum(axis=1), census.sum(axis=0), 20, 2),
              ("BCI", bci_rows, bci_columns, 500, 500)]
    print(f"scipy {scipy.__version__}, nullrich {nullrich.__version__}, {nullrich.available_cores()} cores")
    print("shape,rows,columns,individuals,sampler,ms_per_table")
    for name, rows, columns, tables, boyett_tables in shapes:
        head = f"{name},{len(rows)},{len(columns)},{rows.sum()}"
        law = random_table(rows, columns)
        results = {
            "nullrich 1 thread": per_table(lambda n: nullrich.random_tables(rows, columns, n, seed=1, threads=1), tables),
            "nullrich 2 threads": per_table(lambda n: nullrich.random_tables(rows, columns, n, seed=1, threads=2), tables),
            "nullrich every core": per_table(lambda n: nullrich.random_tables(rows, columns, n, seed=1), tables),
            "scipy patefield": per_table(lambda n: law.rvs(n, method="patefield", random_state=1), tables),
            "scipy boyett": per_table(lambda n: law.rvs(n, method="boyett", random_state=1), boyett_tables),
        }
        for sampler, seconds in results.items():
            print(f"{head},{sampler},{seconds * 1e3:.4g}")
        for peer in ("scipy patefield", "scipy boyett"):
            for ours in ("nullrich 1 thread", "nullrich 2 threads", "nullrich every core"):
                print(f"# {name}: {ours} is {results[peer] / results[ours]:.1f}x faster than {peer}")


if __name__ == "__main__":
    main(*sys.argv[1:3])
