#!/usr/bin/python3
"""Whether the drift rule's "stationary and surviving" lasts on diluted
lattices: every cell is run under the present drift rule (`--relax drift`)
and under the first one (`--relax drift:1`, which judged the cooperator
fraction of all agents alone), and every realisation that a rule calls
stationary and in which both strategies survive on the largest cluster of
the learning graph is replayed (pgg.Realisation, its own stream, the cell's
update rule) to three times its relaxation length T plus the 100 samples,
where its largest cluster is looked at again.

The cells: NI = LN = 4 at the second edition's survival cells with
densities 58-70 % (docs/results/survival_rho4.csv, side 200, and
survival_rho4L.csv, side 400, both update rules, every r/G they hold), and
the r/G of --extra at the densities of --extra-densities, all with the
second edition's cap of 20000 steps, 10 realisations, seed 1; cells are
kept in the survival cache (survival.py) and run once.

Writes docs/results/drift_persistence.csv, one row per (side, update rule,
density, r/G, drift rule): realisations, stationary, stationary and
surviving at T, of those still surviving at 3T; and prints the table by
side and update rule for docs/protocols.md.

    scripts/study/drift_persistence.py [--threads 12] [--extra 0.53,0.54,0.55,0.56] [--extra-densities 58,61,64,70]
                                       [--sides 200,400] [--updates synchronous,random-sequential]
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

SEED = 1
CAP = 20000
DENSITIES = range(58, 71)
# The second edition's tables, as committed (wherever PGG_STUDY_RESULTS sends this run's own).
SOURCES = {200: "survival_rho4.csv", 400: "survival_rho4L.csv"}
EDITION = os.path.join(study.ROOT, "docs", "results")
RULES = ("drift", "drift:1")
HEADER = ["size", "update", "density", "rg", "relax", "realisations", "stationary", "surviving_T", "surviving_3T"]


def second_edition_cells(sides, updates):
    """(side, update, density, r/G text) of the second edition's survival cells in DENSITIES."""
    cells = set()
    for side, name in SOURCES.items():
        if side not in sides:
            continue
        for row in survival._files.read_text_rows(os.path.join(EDITION, name)):
            if int(row["density"]) in DENSITIES and row["kind"] == "cooperators" and row["update"] in updates:
                cells.add((side, row["update"], int(row["density"]), row["rg"]))
    return cells


def both(r):
    """Whether both strategies hold agents of the largest cluster of pgg.Realisation r."""
    s = r.survival
    return s.coop_survives and s.defect_survives


def lasts(cell, row):
    """Whether realisation row of cell still holds both strategies on its
    largest cluster after 3T + 100 steps."""
    side, update, density, rg = cell
    r = pgg.Realisation(4, 4, density, SEED, "independent", rg=float(rg), n=row["realisation"], size=side,
                        update=update)
    r.step(row["relax_steps"] + 100)
    if not both(r):
        raise SystemExit("drift_persistence.py: the replay of %s realisation %d has lost a strategy its sweep "
                         "kept: not the same stream" % (cell, row["realisation"]))
    r.step(2 * row["relax_steps"])
    return both(r)


def rows_of(cell, relax):
    side, update, density, rg = cell
    point = Point(4, 4, density, side, update, CAP, relax)
    return survival.cell(point, round(float(rg) * survival.UNITS), SEED, 1)


def key(cell, relax, row):
    return "%d/%s/%d/%s/%s/%d" % (cell + (relax, row["realisation"]))


def called(rows):
    """The realisations a rule called stationary with both strategies surviving."""
    return [r for r in rows if r["stationary"] and r["coop_survives"] and r["defect_survives"]]


def table(results, saved):
    out = []
    for (cell, relax), rows in sorted(results.items()):
        mine = called(rows)
        held = sum(1 for r in mine if saved[key(cell, relax, r)])
        out.append([cell[0], cell[1], cell[2], cell[3], relax, len(rows), sum(1 for r in rows if r["stationary"]),
                    len(mine), held])
    return out


def report(out):
    """The totals by side, update rule and drift rule, and the worst cell."""
    groups = {}
    for row in out:
        g = groups.setdefault((row[0], row[1], row[4]), [0, 0, 0, 0, 1.0, 0])
        g[0] += row[5]
        g[1] += row[6]
        g[2] += row[7]
        g[3] += row[8]
        if row[7]:
            g[4] = min(g[4], row[8] / row[7])
            g[5] += row[8] < 0.95 * row[7]
    print("| side | update | rule | realisations | stationary | stationary and surviving at T | of those at 3T "
          "| worst cell | cells below 95 % |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for (side, update, relax), g in sorted(groups.items()):
        share = "%.1f %%" % (100.0 * g[3] / g[2]) if g[2] else "-"
        print("| %d | %s | %s | %d | %d | %d | %d (%s) | %.0f %% | %d |"
              % (side, update, relax, g[0], g[1], g[2], g[3], share, 100 * g[4], g[5]))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--extra", default="0.53,0.54,0.55,0.56")
    p.add_argument("--extra-densities", default="58,61,64,70")
    p.add_argument("--sides", default="200,400")
    p.add_argument("--updates", default="synchronous,random-sequential")
    a = p.parse_args(argv)
    survival.set_threads(a.threads)
    start, load = time.time(), os.getloadavg()
    sides = [int(s) for s in a.sides.split(",")]
    updates = a.updates.split(",")
    cells = second_edition_cells(sides, updates)
    for side in sides:
        for update in updates:
            for density in (int(d) for d in a.extra_densities.split(",") if d):
                cells.update((side, update, density, rg) for rg in a.extra.split(",") if rg)
    jobs = [(cell, relax) for cell in sorted(cells) for relax in RULES]
    results = dict(zip(jobs, survival.run_all([lambda j=j: rows_of(*j) for j in jobs])))
    path = os.path.join(os.path.dirname(survival.CACHE), "drift_persistence.json")
    saved = json.load(open(path)) if os.path.exists(path) else {}
    todo = [(cell, relax, row) for (cell, relax), rows in results.items() for row in called(rows)
            if key(cell, relax, row) not in saved]

    def replay(cell, relax, row):
        saved[key(cell, relax, row)] = lasts(cell, row)

    survival.run_all([lambda t=t: replay(*t) for t in todo], a.threads)
    with open(path + ".tmp", "w") as f:
        json.dump(saved, f)
    os.replace(path + ".tmp", path)
    out = table(results, saved)
    study.write_csv(os.path.join(survival.RESULTS, "drift_persistence.csv"), HEADER, out)
    report(out)
    survival.log_run("drift_persistence", start, load, a.threads)
    return 0


if __name__ == "__main__":
    sys.exit(main())
