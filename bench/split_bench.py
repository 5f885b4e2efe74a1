"""The costs that decide whether a run split over workers pays: shipping the table, a worker's fixed cost
(pass_rows with count=0), a cells pass, and the report from rows given (docs/performance.md, "Beyond one
machine"). Run with the nullrich package installed: taskset -c 6 python3 bench/split_bench.py"""

import os
import pickle
import tempfile
import time

import numpy as np
import pandas as pd

import nullrich


def seconds(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def main():
    rng = np.random.default_rng(1)
    for sites, species, depth in [(100, 2000, 5000), (1000, 20000, 20000)]:
        weights = rng.lognormal(0, 2, species)
        counts = rng.multinomial(depth, weights / weights.sum(), size=sites)
        table = pd.DataFrame(counts, index=[f"s{i}" for i in range(sites)], columns=[f"t{j}" for j in range(species)])
        pickled, blob = seconds(lambda: pickle.dumps(table))
        fixed, _ = seconds(lambda: nullrich.pass_rows(table, first=0, count=0, seed=1, method="cells", threads=1))
        drawn, rows = seconds(lambda: nullrich.pass_rows(table, first=0, count=20, seed=1, method="cells", threads=1))
        report, _ = seconds(lambda: nullrich.richness_test(table, rows=rows, seed=1, method="cells", threads=1))
        # Read once on the driver, a Community goes to the workers as its margins.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "table.csv")
            table.to_csv(path)
            community = nullrich.read_table(path)
        community_pickled, community_blob = seconds(lambda: pickle.dumps(community))
        community_fixed, _ = seconds(lambda: nullrich.pass_rows(pickle.loads(community_blob), first=0, count=0,
                                                                seed=1, method="cells", threads=1))
        print(f"{sites} sites x {species} taxa, {counts.sum():.3g} reads: table pickled {len(blob) / 1e6:.1f} MB in "
              f"{pickled:.3f} s; pass_rows(count=0) {fixed:.3f} s; a cells pass {(drawn - fixed) / 20:.4f} s; "
              f"the report from 20 rows {report:.3f} s; rows {rows.nbytes // 20} bytes a pass; "
              f"a Community pickled {len(community_blob) / 1e6:.2f} MB in {community_pickled:.4f} s, "
              f"unpickled with pass_rows(count=0) {community_fixed:.3f} s")


if __name__ == "__main__":
    main()
