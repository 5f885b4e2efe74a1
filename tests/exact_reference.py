"""The exact columns of nullrich-batch against exact rational arithmetic.

An independent computation, in Python's integers: the richness R of a site
of n individuals drawn without replacement from species of abundances a_s
(N in all) has

    P(R = r) = W(r) / C(N, n),   W(r) = sum_j (-1)^(r-j) C(S-j, r-j) F_j,

where F_j sums C(A_U, n) over the sets U of j species, A_U their
individuals. Every W(r) is an integer, so every tail is exact however far
out. Random tables of several regimes (near saturation, very sparse, many
singletons, one dominant species, few abundant species, far low tails,
far upper tails, groups) go through nullrich-batch --exact --report --distribution, and each
written value is compared with the rational truth:

- the tails at the observed richness within exact_error_bound (a bound
  computed at run time by every method: it must hold) relative where the
  tail is at least 1e-290; below, their log10
  columns within 1e-9 of the tail (the far tails are found in logs), and
  within exact_error_bound, measured in 60 digits;
- any row called exact (exact_method exact, bound at most 1e-9) within 1e-9;
- exact_mean and exact_sd within 1e-12 (relative);
- every probability of the distribution file in [0, 1], each column's sum
  at most 1 + 1e-12, and every tail of at least 1e-290 there within 1e-12;
- every value of the distribution file, however small (its probability and
  both tails, by their log10 columns, measured in 60 digits), within the
  error_bound of its row, and a row whose bound is at most 1e-9 within 1e-9.
  The rows with no bound (Inf) are counted, and must be few.

Usage: python3 exact_reference.py NULLRICH_BATCH WORK_DIR [ROUNDS]
(ROUNDS of the eight regimes, 2 by default; each round after the first has groups.)
"""
import csv
import decimal
import math
import os
import random
import subprocess
import sys
from collections import Counter, defaultdict
from fractions import Fraction

LN10 = math.log(10)
TRUSTED = 1e-290


def subset_sums(abundances):
    """(j, A) -> the number of sets of j species with A individuals."""
    states = {(0, 0): 1}
    for a, g in Counter(abundances).items():
        new = defaultdict(int)
        for (j, total), count in states.items():
            for k in range(g + 1):
                new[(j + k, total + k * a)] += count * math.comb(g, k)
        states = new
    return states


def richness_law(abundances, n):
    """W(0..S) and C(N, n): P(R = r) = W[r] / C(N, n), exactly."""
    abundances = [a for a in abundances if a > 0]
    species = len(abundances)
    F = [0] * (species + 1)
    for (j, total), count in subset_sums(abundances).items():
        if total >= n:
            F[j] += count * math.comb(total, n)
    W = [sum((-1) ** (r - j) * math.comb(species - j, r - j) * F[j] for j in range(r + 1)) for r in range(species + 1)]
    all_ways = math.comb(sum(abundances), n)
    assert sum(W) == all_ways and min(W) >= 0
    return W, all_ways


def log10_ratio(numerator, denominator):
    """log10(numerator / denominator) for positive integers, to about 1e-15 of the ratio."""
    shift = denominator.bit_length() - numerator.bit_length() + 64
    scaled = (numerator << shift) // denominator if shift >= 0 else (numerator >> -shift) // denominator
    return math.log10(scaled) - shift * math.log10(2)


def relative_error(written, far, numerator, denominator):
    """The relative error of a written tail: its value, or its log10 when far."""
    if numerator == 0:
        return 0.0 if float(written) in (0.0, -math.inf) else math.inf
    if far:
        return abs(float(written) - log10_ratio(numerator, denominator)) * LN10
    truth = Fraction(numerator, denominator)
    return float(abs(Fraction(float(written)) - truth) / truth)


def log_error(written, numerator, denominator):
    """|ln of the written log10 tail - ln of the truth|, in 60 digits: the relative error to first order."""
    with decimal.localcontext() as context:
        context.prec = 60
        truth = decimal.Decimal(numerator).ln() - decimal.Decimal(denominator).ln()
        return float(abs(decimal.Decimal(float(written)) * decimal.Decimal(10).ln() - truth))


def split(totals, sites, rng):
    weights = [rng.random() + 0.05 for _ in range(sites)]
    table = [[0] * len(totals) for _ in range(sites)]
    for s, a in enumerate(totals):
        for _ in range(a):
            table[rng.choices(range(sites), weights)[0]][s] += 1
    return [row for row in table if sum(row) > 0]


def regime(kind, rng):
    if kind == "near saturation":
        totals = [rng.randint(1, 40) for _ in range(rng.randint(10, 25))]
        big = [round(0.85 * a) for a in totals]
        big[0] = big[1] = 0
        return [big, [a - b for a, b in zip(totals, big)]]
    if kind == "very sparse":
        return split([rng.randint(1, 4) for _ in range(rng.randint(15, 30))], rng.randint(5, 10), rng)
    if kind == "many singletons":
        totals = [1] * rng.randint(15, 30) + [rng.randint(20, 300) for _ in range(rng.randint(2, 6))]
        return split(totals, rng.randint(3, 6), rng)
    if kind == "one dominant":
        totals = [rng.randint(2000, 6000)] + [rng.randint(1, 12) for _ in range(rng.randint(8, 20))]
        return split(totals, rng.randint(3, 5), rng)
    if kind == "few abundant":
        totals = [rng.randint(2000, 20000) for _ in range(rng.randint(2, 4))] + [rng.randint(1, 30)]
        first = [rng.randint(0, a) for a in totals]
        return [first, [a - b for a, b in zip(totals, first)]]
    if kind == "beyond the log budget":
        # Species abundant enough that the recurrence in logs over a far
        # tail passes its budget, in few classes, so that the sums here stay
        # small: the far tails of the big column come from the contour.
        totals = [rng.randint(1500, 2500)] * rng.randint(6, 10) + [rng.randint(30, 60)] * rng.randint(6, 10)
        totals += [rng.randint(3, 6)] * rng.randint(6, 10)
        small = rng.randint(900, 1500)
        pool = [s for s, a in enumerate(totals) for _ in range(a)]
        first = [0] * len(totals)
        for s in rng.sample(pool, small):
            first[s] += 1
        return [first, [a - b for a, b in zip(totals, first)]]
    if kind == "far upper tail":
        # Hundreds of singletons beside a few abundant species: a site that
        # holds every singleton lies hundreds of decades out in its upper
        # tail, which the contour's windows walk across, several of them.
        totals = [rng.randint(1500, 2500)] * rng.randint(6, 10) + [1] * rng.randint(500, 600)
        totals += [rng.randint(2, 4)] * rng.randint(5, 10)
        small = rng.randint(900, 1500)
        pool = [s for s, a in enumerate(totals) for _ in range(a)]
        first = [0] * len(totals)
        for s in rng.sample(pool, small):
            first[s] += 1
        return [first, [a - b for a, b in zip(totals, first)]]
    if kind == "far low tail":
        few, many = rng.randint(2, 4), rng.randint(30, 50)
        site = [rng.randint(200, 400) for _ in range(few)] + [0] * many
        other = [rng.randint(0, 40) for _ in range(few)] + [rng.randint(10, 40) for _ in range(many)]
        return [site, other]
    raise ValueError(kind)


def write_table(path, table):
    with open(path, "w") as out:
        out.write("site," + ",".join(f"s{j}" for j in range(len(table[0]))) + "\n")
        for i, row in enumerate(table):
            out.write(f"x{i}," + ",".join(map(str, row)) + "\n")


unbounded, checked, far_worst = [0], [0], [0.0]


def check_table(batch, work, name, table, groups, failures):
    path = os.path.join(work, name + ".csv")
    write_table(path, table)
    command = [batch, "-q", "-s", "1", "-n", "0", "--exact", "--report", path + ".report.csv",
               "--distribution", path + ".distribution.csv", path]
    if groups:
        with open(path + ".groups.csv", "w") as out:
            out.write("site,group\n" + "".join(f"x{i},{g}\n" for i, g in enumerate(groups)))
        command[-1:-1] = ["--groups", path + ".groups.csv"]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    report = {row["column"]: row for row in csv.DictReader(open(path + ".report.csv"))}
    distribution = defaultdict(dict)
    for row in csv.DictReader(open(path + ".distribution.csv")):
        distribution[row["column"]][int(row["richness"])] = row
    abundances = [sum(column) for column in zip(*table)]
    columns = {f"x{i}": row for i, row in enumerate(table)}
    for g in sorted(set(groups or [])):
        members = [row for row, h in zip(table, groups) if h == g]
        columns[g] = [sum(column) for column in zip(*members)]
    worst = 0.0
    for column, counts in columns.items():
        where = f"{name} {column}"
        W, all_ways = richness_law(abundances, sum(counts))
        observed = sum(1 for x in counts if x > 0)
        at_most = [sum(W[: r + 1]) for r in range(len(W))]
        at_least = [sum(W[r:]) for r in range(len(W))]
        row = report[column]
        bound = float(row["exact_error_bound"])
        exact = row["exact_method"] == "exact" and bound <= 1e-9
        for side, ways in (("lower", at_most[observed]), ("upper", at_least[observed])):
            far = ways * 10**290 < all_ways
            # Beyond the range of a double the log10 column holds the value.
            key = f"exact_log10_p_{side}" if far else f"exact_p_{side}"
            error = relative_error(row[key], far, ways, all_ways)
            allowed = 1e-9 if far else bound
            if exact:
                allowed = min(allowed, 1e-9)
            if error > allowed:
                failures.append(f"{where}: {key} off by {error:.3g} relative, allowed {allowed:.3g} "
                                f"(bound {bound:.3g}, method {row['exact_method']})")
            # A far tail found in logs has its own rounding, which the bound must hold.
            if far and ways > 0 and log_error(row[key], ways, all_ways) > bound:
                failures.append(f"{where}: {key} off by {log_error(row[key], ways, all_ways):.3g} relative, "
                                f"over its bound {bound:.3g} (method {row['exact_method']})")
            if not far and bound > 0:
                worst = max(worst, error / bound)
        mean = Fraction(sum(r * w for r, w in enumerate(W)), all_ways)
        variance = sum((r - mean) ** 2 * w for r, w in enumerate(W)) / all_ways
        for key, truth in (("exact_mean", float(mean)), ("exact_sd", math.sqrt(variance))):
            if abs(float(row[key]) - truth) > 1e-12 * max(truth, 1.0):
                failures.append(f"{where}: {key} {row[key]} against {truth!r}")
        total = 0.0
        for r, written in distribution[column].items():
            bound = float(written["error_bound"])
            if math.isinf(bound):
                unbounded[0] += 1
                continue
            for key, ways in (("probability", W[r]), ("p_at_most", at_most[r]), ("p_at_least", at_least[r])):
                # The log10 column holds every value, however small; it is
                # rounded to a double, a unit of its size more.
                log10_written = float(written[f"log10_{key}"])
                error = log_error(log10_written, ways, all_ways) if ways > 0 else math.inf
                allowed = bound * (1 + 1e-6) + 1e-15 * (1 + abs(log10_written) * LN10)
                if bound <= 1e-9:
                    allowed = min(allowed, 1e-9 + 1e-15 * (1 + abs(log10_written) * LN10))
                if error > allowed:
                    failures.append(f"{where}: log10_{key} at {r} is {log10_written!r}, off by {error:.3g} "
                                    f"relative, allowed {allowed:.3g} (error_bound {bound:.3g})")
                if bound > 0 and ways * 10**290 < all_ways:
                    far_worst[0] = max(far_worst[0], error / bound)
            checked[0] += 1
            for key in ("probability", "p_at_most", "p_at_least"):
                if not 0 <= float(written[key]) <= 1:
                    failures.append(f"{where}: {key} at {r} is {written[key]}")
            total += float(written["probability"])
            for side, ways in (("at_most", at_most[r]), ("at_least", at_least[r])):
                if ways * 10**290 >= all_ways and relative_error(written[f"p_{side}"], False, ways, all_ways) > 1e-12:
                    failures.append(f"{where}: p_{side} at {r} is {written[f'p_{side}']}, "
                                    f"truth {float(Fraction(ways, all_ways))!r}")
        if total > 1 + 1e-12:
            failures.append(f"{where}: the distribution sums to {total!r}")
    return worst


def main():
    batch, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    os.makedirs(work, exist_ok=True)
    rng = random.Random(20270102)
    kinds = ["near saturation", "very sparse", "many singletons", "one dominant", "few abundant", "far low tail",
             "beyond the log budget"]
    failures, worst, tables = [], 0.0, 0
    for round_ in range(rounds):
        for kind in kinds:
            table = regime(kind, rng)
            groups = None
            if len(table) >= 4 and round_ >= 1:
                groups = [rng.choice("ab") for _ in table]
                groups[0], groups[1] = "a", "b"
            name = f"{kind.replace(' ', '_')}_{round_}"
            worst = max(worst, check_table(batch, work, name, table, groups, failures))
            tables += 1
        # Drawn apart, so that the tables of the kinds above stay as they
        # were; every other round, its sums over sets of species being slow.
        if round_ % 2 == 0:
            table = regime("far upper tail", random.Random(20270103 + round_))
            worst = max(worst, check_table(batch, work, f"far_upper_tail_{round_}", table, None, failures))
            tables += 1
    # Shapes that once went wrong: a site below the species almost surely
    # present, and a big site holding most of every species but two.
    certain = [[200, 0, 0, 0], [49980, 30000, 19997, 3]]
    totals = [k for k in range(1, 13) for _ in range(3)] + [1000]
    big = [round(0.8 * a) for a in totals]
    big[0] = big[1] = 0
    # Sites far below the species almost surely present, where the low tail
    # is counted by sets of species: one class, and two.
    one_class = [[2000] * 3 + [0] * 27, [18000] * 3 + [20000] * 27]
    two_classes = [[2500, 2500] + [0] * 24, [17500, 17500] + [20000] * 4 + [2000] * 20]
    for name, table in (("below_certain", certain), ("saturation", [big, [a - b for a, b in zip(totals, big)]]),
                        ("far_low_one_class", one_class), ("far_low_two_classes", two_classes)):
        worst = max(worst, check_table(batch, work, name, table, None, failures))
        tables += 1
    if unbounded[0] > checked[0] // 100:
        failures.append(f"{unbounded[0]} distribution rows carry no bound, more than 1 in 100")
    for failure in failures:
        print(failure)
    print(f"{tables} tables; largest error over the stated bound (tails of at least 1e-290): {worst:.3g}")
    print(f"distribution rows: {checked[0]} within their error_bound (largest error over the bound below 1e-290: "
          f"{far_worst[0]:.3g}), {unbounded[0]} with none")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
