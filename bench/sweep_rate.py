#!/usr/bin/env python3
"""Throughput of a finished `pgg sweep` run from its realisations.csv.

Usage: sweep_rate.py DIR [WALL_SECONDS]

Agent-steps of a realisation are agents x (relax_steps + 100): the steps
before sampling and the 100 sampling steps. Prints the total, the sum of the
realisations' own wall times (the work), the longest realisation, and with
WALL_SECONDS (the whole run's wall time, say from /usr/bin/time) the rate and
the makespan bound max(longest, work / threads) from run.json's threads and
ranks.
"""
import csv
import json
import os
import sys


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__.strip())
    run_dir = argv[1]
    with open(os.path.join(run_dir, "realisations.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    steps = sum(int(r["agents"]) * (int(r["relax_steps"]) + 100) for r in rows)
    work = sum(float(r["seconds"]) for r in rows)
    longest = max(float(r["seconds"]) for r in rows)
    print(f"realisations {len(rows)}")
    print(f"agent_steps {steps:.4e}")
    print(f"work_seconds {work:.1f}  (per-thread rate {steps / work:.3e} agent-steps/s)")
    print(f"longest_realisation_seconds {longest:.1f}")
    if len(argv) == 3:
        wall = float(argv[2])
        with open(os.path.join(run_dir, "run.json")) as f:
            run = json.load(f)
        cores = int(run.get("threads", 1)) * int(run.get("ranks", 1))
        bound = max(longest, work / cores)
        print(f"wall_seconds {wall:.1f}  rate {steps / wall:.3e} agent-steps/s on {cores} threads")
        print(f"makespan_bound {bound:.1f}  wall/bound {wall / bound:.3f}")


if __name__ == "__main__":
    main(sys.argv)
