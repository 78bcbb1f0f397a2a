#!/usr/bin/python3
"""Heat maps of Fc over density x r/G just below each critical r/G.

For each (NI, LN) with a critical r/G v in docs/results/critical.csv, the
rows are r/G = v - 0.02 k for the chosen k (default 0..5, from v - 0.10 up
to v), and the densities are 5, 10, ... up to 15 points past the higher
threshold, then 10 apart up to 100, plus every integer density
within FINE of the interaction graph's and the learning graph's thresholds
and, once a row's coarse cells are in, within FINE of that row's peak (or
of both edges of its plateau, where Fc is within 0.02 of the largest).
Every cell starts with 3 realisations; a cell near its row's peak whose
standard error of Fc is above 0.02 is run again with enough realisations
for 0.02 (at most MAX_REALISATIONS; a realisation index keeps its key, so
the first 3 are the same and their cost is paid twice).

Work is handed out by priority, so that a deadline cuts the least important
cells: row by row in the order of --rows (by default k = 0, 5, 2, 1, 3, 4),
each row's coarse grid first, then its fine densities and top-ups.

Writes docs/results/heatmap.csv (one row per cell, the largest run of each);
`figures.py heatmaps` draws the figures from it and writes peaks.csv.

    scripts/study/heatmap.py [--threads 8] [--deadline HH:MM] [--rows 0,1,2,3,4,5]
"""

import argparse
import calendar
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

COMBOS = [(4, 8), (8, 8), (12, 8), (20, 8), (4, 4), (12, 12), (20, 20)]
FIRST_REALISATIONS = 3
TARGET_SE = 0.02
MAX_REALISATIONS = 8
FINE = 3            # densities 1 point apart within this of a threshold or peak
PEAK_SE_SPAN = 2    # top-ups for cells within this of the row's peak density
PLATEAU = 0.02      # Fc this close to a row's largest counts as its optimum
COARSE_PAST = 15    # 5 points apart up to this far above the higher threshold


def coarse(ni, ln):
    """5 points apart up to 15 past the higher threshold, 10 apart above."""
    top = 5 * math.ceil((max(thresholds(ni, ln)) + COARSE_PAST) / 5)
    return sorted(set(range(5, top + 1, 5)) | set(range(10, 101, 10)))


def near(centre, span=None):
    span = FINE if span is None else span
    return [d for d in range(1, 101) if abs(d - centre) <= span]


def thresholds(ni, ln):
    return sorted({study.THRESHOLD[ni], study.THRESHOLD[ln]})


def read_critical():
    path = os.path.join(study.RESULTS, "critical.csv")
    out = {}
    for row in study.read_csv(path):
        if row["rg_critical"]:
            out[(int(row["ni"]), int(row["ln"]))] = round(float(row["rg_critical"]) * 100)
    return out


def deadline_epoch(text):
    if text is None:
        return None
    h, m = (int(x) for x in text.split(":"))
    today = time.gmtime()
    return calendar.timegm((today.tm_year, today.tm_mon, today.tm_mday, h, m, 0, 0, 0, 0))


class Plan:
    """The cells of every row, the best run of each, and what to add."""

    def __init__(self, combos, critical, rows, fine_thresholds, peak_fine, top_ups):
        self.best = {}       # (ni, ln, rg_c, density) -> rows of the largest run
        self.row_cells = {}  # (ni, ln, rg_c) -> outstanding coarse cells
        self.peak_done = set()
        self.topped = set()
        self.critical = critical
        self.rank = {k: i for i, k in enumerate(rows)}
        self.fine_thresholds = fine_thresholds
        self.peak_fine = peak_fine
        self.top_ups = top_ups
        self.initial = []
        for ni, ln in combos:
            v = critical[(ni, ln)]
            for k in rows:
                rg = v - 2 * k
                dens = coarse(ni, ln)
                self.row_cells[(ni, ln, rg)] = set(dens)
                for d in dens:
                    self.initial.append(self.cell(ni, ln, rg, d, FIRST_REALISATIONS,
                                                  self.level(ni, ln, rg, 0)))
                if fine_thresholds:
                    for t in thresholds(ni, ln):
                        for d in near(t):
                            if d not in dens:
                                self.initial.append(self.cell(
                                    ni, ln, rg, d, FIRST_REALISATIONS,
                                    self.level(ni, ln, rg, 1)))

    @staticmethod
    def cell(ni, ln, rg, d, n, level):
        c = study.Cell(ni, ln, rg, d, n)
        c.priority = level
        return c

    def level(self, ni, ln, rg, fine=1):
        """Rows in the order given, each row's coarse grid before its fine
        densities and top-ups; a deadline then leaves whole rows."""
        return 2 * self.rank[(self.critical[(ni, ln)] - rg) // 2] + fine

    def row(self, ni, ln, rg):
        return {d: rows for (a, b, r, d), rows in self.best.items()
                if (a, b, r) == (ni, ln, rg)}

    def on_done(self, cell, rows):
        key = (cell.ni, cell.ln, cell.rg_c, cell.density)
        if key not in self.best or len(self.best[key]) < len(rows):
            self.best[key] = rows
        new = []
        rk = (cell.ni, cell.ln, cell.rg_c)
        pending = self.row_cells.get(rk)
        if pending is not None:
            pending.discard(cell.density)
            if not pending and rk not in self.peak_done:
                self.peak_done.add(rk)
                new += self.peak_cells(rk)
        if self.top_ups and rk in self.peak_done:
            new += self.top_up_cells(rk)
        return new

    def peaks(self, rk):
        """Where the row's optimum is: the lowest and the highest density whose
        Fc is within PLATEAU of the row's largest (one density for a sharp
        peak, the two edges of a plateau); none when no cooperator survives."""
        row = self.row(*rk)
        fc = {d: study.cell_summary(rows)[0] for d, rows in row.items()}
        top = max(fc.values())
        if top <= 0:
            return []
        near_top = [d for d, v in fc.items() if v >= top - PLATEAU]
        return sorted({min(near_top), max(near_top)})

    def peak_cells(self, rk):
        if not self.peak_fine:
            return []
        ni, ln, rg = rk
        lvl = self.level(ni, ln, rg)
        dens = sorted({d for p in self.peaks(rk) for d in near(p)})
        return [self.cell(ni, ln, rg, d, FIRST_REALISATIONS, lvl) for d in dens]

    def top_up_cells(self, rk):
        ni, ln, rg = rk
        row = self.row(*rk)
        centres = self.peaks(rk)
        new = []
        for d, rows in row.items():
            if (all(abs(d - p) > PEAK_SE_SPAN for p in centres)
                    or (rk, d) in self.topped):
                continue
            mean, se, n, fcs = study.cell_summary(rows)
            if not se > TARGET_SE:
                continue
            sd = se * math.sqrt(n)
            want = min(MAX_REALISATIONS, max(n + 1, math.ceil((sd / TARGET_SE) ** 2)))
            if want <= n:
                continue
            self.topped.add((rk, d))
            new.append(self.cell(ni, ln, rg, d, want, self.level(ni, ln, rg)))
        return new


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--deadline", default=None, help="UTC HH:MM after which no cell starts")
    ap.add_argument("--rows", default="0,5,2,1,3,4",
                    help="k list, most important first: rows at r/G = critical - 0.02 k")
    ap.add_argument("--combos", default=None, help="NI:LN list such as 4:8,20:20")
    ap.add_argument("--no-fine", action="store_true", help="no 1-point densities at thresholds")
    ap.add_argument("--no-peak", action="store_true", help="no 1-point densities at the peak")
    ap.add_argument("--no-top-up", action="store_true", help="3 realisations everywhere")
    ap.add_argument("--after", default="",
                    help="PID:THREADS list of runs still going whose threads count against --threads")
    ap.add_argument("--fine", type=int, default=FINE,
                    help="1-point densities within this of thresholds and optima (default %d)" % FINE)
    ap.add_argument("--write-only", action="store_true",
                    help="run nothing: write heatmap.csv from the cells already in the cache")
    args = ap.parse_args()
    globals()["FINE"] = args.fine
    external = [tuple(int(x) for x in e.split(":")) for e in args.after.split(",") if e]
    combos = COMBOS
    if args.combos:
        combos = [tuple(int(x) for x in c.split(":")) for c in args.combos.split(",")]
    critical = read_critical()
    combos = [c for c in combos if c in critical]
    rows = [int(k) for k in args.rows.split(",")]
    plan = Plan(combos, critical, rows, not args.no_fine, not args.no_peak,
                not args.no_top_up)

    if args.write_only:
        write(plan, critical)
        return
    # Highest priority first, the longest first within a priority.
    study.Cell.sort_key = staticmethod(lambda c: (getattr(c, "priority", 0), -c.cost()))
    study.run_cells(plan.initial, args.threads, on_done=plan.on_done,
                    deadline=deadline_epoch(args.deadline), label="heat maps",
                    external=external)
    write(plan, critical)


def harvest(plan):
    """Finished cells of the plan's rows in the cache that the plan itself did
    not ask for (from runs with another density grid), largest run first."""
    rows_wanted = set(plan.row_cells)
    if not os.path.isdir(study.CACHE):
        return
    for name in os.listdir(study.CACHE):
        m = re.match(r"ni(\d+)_ln(\d+)_rg(\d+)\.(\d\d)_d(\d+)_r(\d+)_s(\d+)\Z", name)
        if not m or int(m.group(7)) != study.SEED:
            continue
        ni, ln, a, b, d, n = (int(m.group(i)) for i in range(1, 7))
        rg = 100 * a + b
        if (ni, ln, rg) not in rows_wanted:
            continue
        cell = study.Cell(ni, ln, rg, d, n)
        rows = study.finished(cell)
        key = (ni, ln, rg, d)
        if rows is not None and (key not in plan.best or len(plan.best[key]) < len(rows)):
            plan.best[key] = rows


def write(plan, critical):
    harvest(plan)
    out = []
    for (ni, ln, rg, d), rows in sorted(plan.best.items()):
        mean, se, n, fcs = study.cell_summary(rows)
        secs = sum(r["seconds"] for r in rows)
        capped = sum(not r["stationary"] for r in rows)
        out.append([ni, ln, study.rg_text(rg), "%.2f" % ((critical[(ni, ln)] - rg) / 100),
                    d, n, "%.5f" % mean, "" if math.isnan(se) else "%.5f" % se,
                    capped, "%.1f" % secs])
    study.write_csv(os.path.join(study.RESULTS, "heatmap.csv"),
                    ["ni", "ln", "rg", "below_critical", "density", "realisations", "fc",
                     "se_fc", "capped", "seconds"], out)
    print("%d cells written to %s" % (len(out), os.path.join(study.RESULTS, "heatmap.csv")))


if __name__ == "__main__":
    main()
