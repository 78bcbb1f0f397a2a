#!/usr/bin/env python3
"""Extinction thresholds of one cell: the r/G below which cooperators die
out and the r/G above which defectors do, each by bisection to a given
resolution (pgg.thresholds), with every cell tried kept in the study's cache
(runs/study/thresholds by default, or PGG_STUDY_CACHE/../thresholds) so that
a rerun costs only what is missing.

Usage: thresholds.py --ni 4 --ln 4 [--density 100] [--size 200]
                     [--update synchronous|random-sequential]
                     [--realisations 10] [--low 0.3] [--high 1.5]
                     [--resolution 0.005] [--relax drift] [--max-steps N]
                     [--seed 1] [--threads 0] [--csv FILE]

Prints both brackets and every survival probability measured; with --csv,
appends them to FILE as rows (kind, ni, ln, density, size, update, rg or
bracket, realisations, survivals).
"""

import argparse
import csv
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("PGG_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))
import pgg  # noqa: E402  (the build tree's package, with its compiled module)

CACHE = os.path.join(os.path.dirname(os.environ.get("PGG_STUDY_CACHE", os.path.join(ROOT, "runs", "study",
                                                                                   "cells"))), "thresholds")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--ni", type=int, required=True)
    p.add_argument("--ln", type=int, required=True)
    p.add_argument("--density", type=int, default=100)
    p.add_argument("--size", type=int, default=600)
    p.add_argument("--update", default="synchronous")
    p.add_argument("--realisations", type=int, default=10)
    p.add_argument("--low", type=float, default=0.3)
    p.add_argument("--high", type=float, default=1.5)
    p.add_argument("--resolution", type=float, default=0.005)
    p.add_argument("--relax", default="drift")
    p.add_argument("--max-steps", type=int, default=None)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--csv", default=None)
    return p.parse_args(argv)


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    cell = dict(ni=a.ni, ln=a.ln, density=a.density, size=a.size, update=a.update)
    found = pgg.thresholds(**cell, realisations=a.realisations, low=a.low, high=a.high,
                           resolution=a.resolution, relax=a.relax, max_steps=a.max_steps, seed=a.seed,
                           threads=a.threads, cache=CACHE)
    print(found)
    for name, bracket in (("cooperators die out below", found.cooperators),
                          ("defectors die out above", found.defectors)):
        print("  %s: %s" % (name, "none in range" if bracket is None else "r/G %g..%g" % bracket))
    for s in found.survival:
        print("  r/G %-8g cooperators %d/%d, defectors %d/%d" % (
            s.rg, s.coop_survived, s.realisations, s.defect_survived, s.realisations))
    if a.csv:
        new = not os.path.exists(a.csv)
        with open(a.csv, "a", newline="") as f:
            w = csv.writer(f)
            if new:
                w.writerow(["kind", "ni", "ln", "density", "size", "update", "rg_low", "rg_high",
                            "realisations", "coop_survived", "defect_survived"])
            key = [a.ni, a.ln, a.density, a.size, a.update]
            for kind, bracket in (("cooperators", found.cooperators), ("defectors", found.defectors)):
                w.writerow([kind] + key + (list(bracket) if bracket else ["", ""]) + ["", "", ""])
            for s in found.survival:
                w.writerow(["survival"] + key + [s.rg, s.rg, s.realisations, s.coop_survived, s.defect_survived])
    return 0


if __name__ == "__main__":
    sys.exit(main())
