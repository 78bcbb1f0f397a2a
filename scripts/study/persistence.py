#!/usr/bin/python3
"""Whether survival at the end of the relaxation lasts: each realisation of a
full-lattice survival cell near a threshold in which the strategy survived is
replayed (pgg.Realisation, its own stream, the cell's update rule) to three
times its relaxation length T plus the 100 samples, and the strategy is
looked for again there.  On the full lattice the largest cluster is the whole
lattice, so a strategy survives while any agent holds it.

Writes docs/results/persistence.csv, one row per cell: survivors after T,
survivors after 3T, and by which step (checked every 1000) each late extinction came;
and persistence_thresholds.csv: the thresholds fitted to the survivals after T
and after 3T over the cells given.

    scripts/study/persistence.py [--threads 2] CELL...

CELL is NI:LN:SIDE:RULE:CAP:RG:KIND, RULE sync or rs, KIND c (cooperators)
or d (defectors), e.g. 4:4:400:sync:50000:0.775:c; seed 1, 10 realisations.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import survival  # noqa: E402  (first: it puts the build tree's pgg on the path)
import study  # noqa: E402
from survival import Point, pgg  # noqa: E402

RULES = {"sync": "synchronous", "rs": "random-sequential"}


def parse(text):
    ni, ln, side, rule, cap, rg, kind = text.split(":")
    return Point(int(ni), int(ln), 100, int(side), RULES[rule], int(cap)), rg, kind


def held(r, kind):
    return r.cooperators if kind == "c" else r.agents - r.cooperators


def lasts(point, rg, row, kind):
    """[alive after 3T + 100 steps, the first checked step (every 1000) at which it was gone, or None]."""
    r = pgg.Realisation(point.ni, point.ln, 100, 1, "independent", rg=float(rg), n=row["realisation"],
                        size=point.size, update=point.update)
    end = 3 * row["relax_steps"] + 100
    r.step(row["relax_steps"] + 100)
    if held(r, kind) == 0:
        raise SystemExit("persistence.py: the replay of %s r/G %s realisation %d has lost the strategy its "
                         "sweep kept: not the same stream" % (point.label(), rg, row["realisation"]))
    while r.steps < end:
        r.step(min(1000, end - r.steps))
        if held(r, kind) == 0:
            return [False, r.steps]
    return [True, None]


def survivors(text):
    point, rg, kind = parse(text)
    rows = survival.cell(point, round(float(rg) * survival.UNITS), 1, 1)
    column = "coop_survives" if kind == "c" else "defect_survives"
    return point, rg, kind, rows, [row for row in rows if row[column]]


def summary(text, cell, saved):
    point, rg, kind, rows, alive = cell
    late = [saved["%s/%d" % (text, row["realisation"])][1] for row in alive
            if not saved["%s/%d" % (text, row["realisation"])][0]]
    return [point.ni, point.ln, point.size, point.update, point.cap, rg,
            "cooperators" if kind == "c" else "defectors", len(rows), len(alive), len(alive) - len(late),
            " ".join(str(x) for x in late)]


def write_thresholds(rows):
    """persistence_thresholds.csv: each (side, rule, strategy)'s threshold fitted
    to the survivals after T and after 3T (survival.estimate)."""
    out = []
    groups = sorted({(r[2], r[3], r[6]) for r in rows})
    for size, update, kind in groups:
        mine = [r for r in rows if (r[2], r[3], r[6]) == (size, update, kind)]
        for when, column in (("T", 8), ("3T", 9)):
            e = survival.estimate([(float(r[5]), r[7], r[column]) for r in mine], kind)
            out.append([size, update, kind, when, "%.5f" % e["r0"], "%.5f" % e["error"], "%.5f" % e["lo"],
                        "%.5f" % e["hi"], "%s..%s" % (e["bracket_lo"], e["bracket_hi"]), len(mine)])
    study.write_csv(os.path.join(survival.RESULTS, "persistence_thresholds.csv"),
                    ["size", "update", "kind", "after", "threshold", "error", "lo", "hi", "bracket", "rg_measured"],
                    out)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("cells", nargs="+")
    a = p.parse_args(argv)
    survival.set_threads(a.threads)
    start, load = time.time(), os.getloadavg()
    path = os.path.join(os.path.dirname(survival.CACHE), "persistence.json")
    saved = json.load(open(path)) if os.path.exists(path) else {}
    cells = dict(zip(a.cells, survival.run_all([lambda t=t: survivors(t) for t in a.cells])))
    todo = [(text, row) for text, c in cells.items() for row in c[4] if "%s/%d" % (text, row["realisation"]) not in saved]

    def replay(text, row):
        point, rg, kind = cells[text][:3]
        saved["%s/%d" % (text, row["realisation"])] = lasts(point, rg, row, kind)

    survival.run_all([lambda t=t: replay(*t) for t in todo], a.threads)
    rows = [summary(text, c, saved) for text, c in cells.items()]
    with open(path + ".tmp", "w") as f:
        json.dump(saved, f)
    os.replace(path + ".tmp", path)
    study.write_csv(os.path.join(survival.RESULTS, "persistence.csv"),
                    ["ni", "ln", "size", "update", "max_steps", "rg", "kind", "realisations", "survived_T",
                     "survived_3T", "late_extinctions_by"], rows)
    write_thresholds(rows)
    survival.log_run("persistence", start, load, a.threads)
    return 0


if __name__ == "__main__":
    sys.exit(main())
