#!/usr/bin/python3
"""How the drift rule's constants were chosen: candidate rules judged on the
block series they read.

`run` writes, for every cell, the series of `pgg-drift-series` (the build's
bench program): per realisation and block of 1000 steps, the mean
cooperator count of all agents and of the largest cluster of the learning
graph, and the cluster's count at the block's end, run to 181000 steps
whatever happens, so that each candidate's stopping time T and the cluster
at T and at 3T (plus the 100 samples) can be read off one series.  `table`
judges the candidates on them: for each, the realisations it calls
stationary with both strategies on the largest cluster, how many of those
hold both at 3T, the worst cell, and how many the cap (20000 steps) ends
instead.  The candidates' tests are those of protocol/realisation.cpp
(the windows, the all-agents tolerance, the minimum blocks) with the
cluster's tolerance and minimum count varied.

The cells: NI = LN = 4, densities 58, 61, 64 and 70 %, 10 realisations,
seed 2026; synchronous at sides 200 and 400, r/G 0.50-0.60; random
sequential at side 200, r/G 0.48-0.60.

    scripts/study/drift_candidates.py run [--threads 12]
    scripts/study/drift_candidates.py table

The series behind docs/protocols.md's table are kept in
docs/results/data/drift_series.tar.xz (`tar xJf` it into runs/study, or
beside PGG_STUDY_CACHE, and `table` reads them without running anything).
"""

import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

SERIES = os.path.join(os.path.dirname(study.CACHE), "drift_series")
PROGRAM = os.path.join(os.environ.get("PGG_BUILD_DIR", os.path.join(study.ROOT, "build")), "bench",
                       "pgg-drift-series")
SEED, REALISATIONS, STEPS, CAP = 2026, 10, 181000, 20
DENSITIES = (58, 61, 64, 70)
GROUPS = {("synchronous", 200): ("0.50", "0.52", "0.53", "0.54", "0.55", "0.56", "0.58", "0.60"),
          ("synchronous", 400): ("0.50", "0.52", "0.53", "0.54", "0.55", "0.56", "0.58", "0.60"),
          ("random-sequential", 200): ("0.48", "0.50", "0.52", "0.53", "0.54", "0.56", "0.58", "0.60")}
# (label, the cluster's tolerance or None for the all-agents test alone, its minimum count)
CANDIDATES = [("all agents alone (the first rule)", None, 0),
              ("and the cluster within 10 % of the rarer count, no minimum", 0.1, 0),
              ("the same, at least 50 of the rarer strategy", 0.1, 50),
              ("the same, at least 100 (the second rule)", 0.1, 100),
              ("within 20 %, at least 100", 0.2, 100),
              ("no tolerance, at least 100", float("inf"), 100)]


def path(update, side, density, rg):
    return os.path.join(SERIES, "%s_L%d_d%d_rg%s.txt" % (update, side, density, rg))


def run_one(job):
    update, side, density, rg = job
    out = path(*job)
    if os.path.exists(out):
        return
    text = subprocess.run([PROGRAM, "4", "4", str(density), str(side), rg, str(SEED), "0", str(REALISATIONS),
                           update, str(STEPS)], check=True, capture_output=True, text=True).stdout
    with open(out + ".tmp", "w") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


def load(name):
    """{n: (agents, cluster size, [(all mean, cluster mean, cluster at the end)] per block)}."""
    runs = {}
    for line in open(name):
        m = re.match(r"# n=(\d+) agents=(\d+) M=(\d+)", line)
        if m:
            runs[int(m.group(1))] = (int(m.group(2)), int(m.group(3)), [])
        else:
            n, _, a, c, e = line.split()
            runs[int(n)][2].append((float(a), float(c), int(e)))
    return runs


def windows(values, k):
    """The means of the last half of the first k blocks and of the quarter before."""
    return sum(values[k // 2:k]) / (k - k // 2), sum(values[k // 4:k // 2]) / (k // 2 - k // 4)


def stop(blocks, agents, size, tolerance, minimum):
    """(blocks run, stationary) of a candidate, within the cap."""
    everyone, cluster = [b[0] for b in blocks], [b[1] for b in blocks]
    for k in range(4, CAP + 1):
        last, before = windows(everyone, k)
        if abs(last - before) / agents >= 0.002:
            continue
        if tolerance is None or blocks[k - 1][2] in (0, size):
            return k, True
        last, before = windows(cluster, k)
        rarer = min(last, size - last)
        if rarer >= minimum and abs(last - before) <= tolerance * rarer:
            return k, True
    return CAP, False


def both(blocks, size, k):
    return 0 < blocks[k - 1][2] < size


def judge(files, tolerance, minimum):
    called = held = capped = total = 0
    worst = 1.0
    for name in files:
        cell_called = cell_held = 0
        for agents, size, blocks in load(name).values():
            total += 1
            k, stationary = stop(blocks, agents, size, tolerance, minimum)
            if not stationary:
                capped += 1
            elif both(blocks, size, k + 1):
                cell_called += 1
                cell_held += both(blocks, size, 3 * k + 1)
        called += cell_called
        held += cell_held
        if cell_called:
            worst = min(worst, cell_held / cell_called)
    share = 100.0 * held / called if called else 0
    worst_text = "" if worst == 1.0 else ", worst %.0f %%" % (100 * worst)
    return "%d/%d (%.0f %%)%s, cap %d of %d" % (held, called, share, worst_text, capped, total)


def table():
    heads = ["%s, side %d" % (u.replace("-", " "), s) for u, s in GROUPS]
    print("| rule | " + " | ".join(heads) + " |")
    print("|---" * (len(heads) + 1) + "|")
    for label, tolerance, minimum in CANDIDATES:
        cells = [judge(sorted(glob.glob(os.path.join(SERIES, "%s_L%d_*.txt" % group))), tolerance, minimum)
                 for group in GROUPS]
        print("| %s | %s |" % (label, " | ".join(cells)))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("what", choices=("run", "table"))
    p.add_argument("--threads", type=int, default=2)
    a = p.parse_args(argv)
    if a.what == "run":
        os.makedirs(SERIES, exist_ok=True)
        jobs = [(u, s, d, rg) for (u, s), rgs in GROUPS.items() for d in DENSITIES for rg in rgs]
        with concurrent.futures.ThreadPoolExecutor(a.threads) as pool:
            list(pool.map(run_one, jobs))
    else:
        table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
