#!/usr/bin/python3
"""Critical r/G on the full lattice (density 100 %) for each (NI, LN).

The critical r/G is the largest r/G of the scan at which the cooperators die
out (cnum / agents below 0.01) in all 3 realisations.  The scan is in steps
of 0.01 and adapts: it starts from a bracket per combination and then fills
in r/G values until it holds the window v-0.03 .. v+0.02 around the current
answer v, so that v is backed by two higher values where cooperators
survive and three lower values.

Writes docs/results/critical_scan.csv (every scanned cell) and
docs/results/critical.csv (one row per combination).

    scripts/study/critical.py [--threads 8]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

REALISATIONS = 3
WINDOW_BELOW = 3
WINDOW_ABOVE = 2

# Where to start, in hundredths of r/G: a hint from an earlier run with the
# same seed (scanned around), or a bracket (scanned in steps of 0.03 first).
START = {
    (4, 8): ("hint", 77),
    (4, 4): ("hint", 77),
    (8, 8): ("hint", 61),
    (12, 8): ("hint", 53),
    (20, 20): ("hint", 47),
    (12, 12): ("bracket", (50, 60)),
    (20, 8): ("bracket", (40, 50)),
}
COMBOS = [(4, 8), (8, 8), (12, 8), (20, 8), (4, 4), (12, 12), (20, 20)]


def initial(ni, ln):
    kind, value = START[(ni, ln)]
    if kind == "hint":
        span = range(value - WINDOW_BELOW, value + WINDOW_ABOVE + 1)
    else:
        lo, hi = value
        span = range(lo, hi + 1, 3)
    return [study.Cell(ni, ln, rg, 100, REALISATIONS) for rg in span]


def dead(rows):
    return all(fc < study.EXTINCT_FC for fc in study.realisation_fc(rows))


def answer(scan):
    """The largest scanned r/G (hundredths) with every realisation dead."""
    dead_rg = [rg for rg, rows in scan.items() if dead(rows)]
    return max(dead_rg) if dead_rg else None


def wanted(scan):
    """The r/G values (hundredths) still to scan for the current answer."""
    v = answer(scan)
    if v is None:
        lo = min(scan)
        return set(range(lo - 3, lo))
    window = range(v - WINDOW_BELOW, v + WINDOW_ABOVE + 1)
    return set(window) - set(scan)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--combos", default=None,
                    help="NI:LN list such as 4:8,20:20 (default: all seven)")
    args = ap.parse_args()
    combos = COMBOS
    if args.combos:
        combos = [tuple(int(x) for x in c.split(":")) for c in args.combos.split(",")]

    scans = {c: {} for c in combos}
    outstanding = {c: 0 for c in combos}
    cells = []
    for c in combos:
        for cell in initial(*c):
            cells.append(cell)
            outstanding[c] += 1

    def on_done(cell, rows):
        c = (cell.ni, cell.ln)
        scans[c][cell.rg_c] = rows
        outstanding[c] -= 1
        if outstanding[c] > 0:
            return []
        new = [study.Cell(cell.ni, cell.ln, rg, 100, REALISATIONS)
               for rg in sorted(wanted(scans[c]))]
        outstanding[c] += len(new)
        return new

    study.run_cells(cells, args.threads, on_done=on_done, label="critical r/G scan")

    scan_rows = []
    table = []
    for c in combos:
        scan = scans[c]
        for rg in sorted(scan):
            fcs = study.realisation_fc(scan[rg])
            secs = [r["seconds"] for r in scan[rg]]
            scan_rows.append([c[0], c[1], study.rg_text(rg)] +
                             ["%.4f" % x for x in fcs] +
                             [sum(x < study.EXTINCT_FC for x in fcs),
                              "%.1f" % sum(secs)])
        v = answer(scan)
        above = [rg for rg in scan if v is not None and rg > v]
        below_alive = [rg for rg in scan if v is not None and rg < v and not dead(scan[rg])]
        kind, hint = START[c]
        table.append([c[0], c[1], study.rg_text(v) if v is not None else "",
                      study.rg_text(hint) if kind == "hint" else
                      "%s-%s" % tuple(study.rg_text(h) for h in hint),
                      "%s-%s" % (study.rg_text(min(scan)), study.rg_text(max(scan))),
                      " ".join(study.rg_text(r) for r in sorted(below_alive)),
                      len(above)])
    study.write_csv(os.path.join(study.RESULTS, "critical_scan.csv"),
                    ["ni", "ln", "rg", "fc_0", "fc_1", "fc_2", "extinct", "seconds"],
                    scan_rows)
    study.write_csv(os.path.join(study.RESULTS, "critical.csv"),
                    ["ni", "ln", "rg_critical", "start", "scanned",
                     "survival_below_critical", "values_above"], table)
    for row in table:
        print("NI %2d LN %2d: critical r/G %s (start %s, scanned %s; survivors below at %s)"
              % (row[0], row[1], row[2], row[3], row[4], row[5] or "none"))


if __name__ == "__main__":
    main()
