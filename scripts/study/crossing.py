#!/usr/bin/python3
"""Finite size at the synchronous critical value, NI = LN = 4, full lattice:
the survival probability of the cooperators P(r/G, L) at the sides 100, 200,
400 and 800 over r/G 0.770 ... 0.785 by 0.0025, each side's crossing of 1/2
(logistic fit, bootstrap interval), realisations added a batch (a seed) at a
time to every side whose interval is wider than +-TARGET until it is not or
the deadline passes (r/G 0.7735 ... 0.7765 added, one batch, at the sides of
--fine-sides); then the Fc of the survivors against r/G - r_c (a few
r/G further up at the two largest sides) with a fitted exponent, r_c free or
fixed at the side's crossing and over parts of the range, and the width of P
against L with its exponent.

Writes docs/results/crossing.csv (every cell), crossing_fit.csv (one row a
side) and crossing_exponents.csv; `figures.py crossing` draws them
(crossing_P.png).

    scripts/study/crossing.py [--threads 6] [--deadline HH:MM] [--cap 50000]
                              [--fine-sides 400,800]
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import survival  # noqa: E402  (first: it puts the build tree's pgg on the path)
import study  # noqa: E402
from heatmap import deadline_epoch  # noqa: E402
from survival import Point  # noqa: E402

GRID = [770000 + 2500 * i for i in range(7)]
UPPER = [790000, 800000, 820000]    # for the survivors' Fc only, at the two largest sides
FINE = [773500, 774000, 774500, 775500, 776000, 776500]   # one batch each, at the sides of --fine-sides
FINE_SIDES = ()
FIRST_BATCHES = {100: 4, 200: 2, 400: 2, 800: 1}
MAX_BATCHES = {100: 12, 200: 8, 400: 6, 800: 3}
LARGEST = (400, 800)                # the sides whose survivors' Fc is fitted
TARGET = 0.002


def cells_of(size, seeds, rgs):
    return [(size, u, s) for u in rgs for s in seeds]


def run_cells(todo, a):
    """Runs the cells (side, r/G units, seed) not cached, the largest sides
    first, a cell of side L on 1 thread of the budget below 400 and on 2
    from 400 on (more would leave threads idle while it waits for them)."""
    point = lambda size: Point(4, 4, 100, size, "synchronous", a.cap)  # noqa: E731
    todo = sorted(todo, key=lambda c: -c[0])
    tasks = [lambda c=c: survival.cell(point(c[0]), c[1], c[2], 1 if c[0] < 400 else 2) for c in todo]
    survival.run_all(tasks)


def rows(size, u, batches, cap):
    out = []
    for seed in range(1, batches + 1):
        out += survival.cell(Point(4, 4, 100, size, "synchronous", cap), u, seed, 1)
    return out


def measured(size):
    """The r/G (units) of the survival fit at a side: GRID, and FINE at FINE_SIDES."""
    return sorted(GRID + (FINE if size in FINE_SIDES else []))


def side_fit(size, batches, cap):
    pts = []
    for u in measured(size):
        r = rows(size, u, batches if u in GRID else 1, cap)
        pts.append((u / survival.UNITS, len(r), survival.survivors(r, "cooperators")))
    return pts, survival.estimate(pts, "cooperators")


def fit_all(batches, cap):
    return {size: side_fit(size, b, cap) for size, b in batches.items()}


def width_exponent(fits, seed=7):
    """The slope of log width against log L and its bootstrap error (the
    widths resampled from their sides' bootstrap)."""
    rng = np.random.default_rng(seed)
    sizes = sorted(fits)
    logs = np.log(sizes)
    widths = []
    for size in sizes:
        pts, _ = fits[size]
        draw = []
        for _ in range(200):
            res = [(r, n, int(rng.binomial(n, k / n))) for r, n, k in pts]
            draw.append(survival.logistic_fit(res, "cooperators")[1])
        widths.append(draw)
    central = np.polyfit(logs, np.log([fits[s][1]["width"] for s in sizes]), 1)[0]
    slopes = [np.polyfit(logs, np.log([w[i] for w in widths]), 1)[0] for i in range(200)]
    return float(central), float(np.std(slopes))


def survivors_fc(sizes, batches, cap):
    """{size: [(r/G, [Fc of each survivor])]} over the fit's r/G and UPPER."""
    out = {}
    for size in sizes:
        out[size] = []
        for u in measured(size) + UPPER:
            r = rows(size, u, batches.get(size, 1) if u in GRID else 1, cap)
            out[size].append((u / survival.UNITS, [x["cnum"] / x["agents"] for x in r if x["coop_survives"]]))
    return out


def power_fit(points, rc=None, seed=11):
    """Fc = A (r - rc)^beta over the r/G above rc with at least 2 survivors:
    rc free (at most the lowest such r/G) or fixed at rc, with bootstrap
    errors over the survivors within each r/G."""
    from scipy.optimize import curve_fit
    rng = np.random.default_rng(seed)
    pts = [(r, f) for r, f in points if len(f) >= 2 and (rc is None or r > rc)]

    def fit(sample):
        r = np.array([p[0] for p in sample])
        y = np.array([np.mean(p[1]) for p in sample])
        if rc is not None:
            f = lambda x, amp, beta: amp * (x - rc) ** beta  # noqa: E731
            amp, beta = curve_fit(f, r, y, p0=[1.0, 0.5], bounds=([0, 0.0], [100, 3]), maxfev=20000)[0]
            return rc, amp, beta
        f = lambda x, c, amp, beta: amp * np.clip(x - c, 1e-9, None) ** beta  # noqa: E731
        popt, _ = curve_fit(f, r, y, p0=[r.min() - 0.002, 1.0, 0.3],
                            bounds=([r.min() - 0.05, 0, 0.0], [r.min(), 100, 3]), maxfev=20000)
        return popt

    best = fit(pts)
    draws = []
    for _ in range(200):
        try:
            draws.append(fit([(r, rng.choice(f, len(f))) for r, f in pts]))
        except RuntimeError:
            continue
    draws = np.array(draws)
    return dict(rc=best[0], amp=best[1], beta=best[2], rc_err=float(np.std(draws[:, 0])),
                beta_err=float(np.std(draws[:, 2])), fits=len(draws))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--deadline", default=None, help="UTC HH:MM after which no batch is added")
    p.add_argument("--cap", type=int, default=50000)
    p.add_argument("--fine-sides", default="", help="sides also measured at FINE (a comma list)")
    a = p.parse_args(argv)
    global FINE_SIDES
    FINE_SIDES = tuple(int(x) for x in a.fine_sides.split(",") if x)
    survival.set_threads(a.threads)
    start, load = time.time(), os.getloadavg()
    deadline = deadline_epoch(a.deadline)
    batches = dict(FIRST_BATCHES)
    todo = [c for size, b in batches.items() for c in cells_of(size, range(1, b + 1), GRID)]
    todo += [c for size in LARGEST for c in cells_of(size, [1], UPPER)]
    todo += [c for size in FINE_SIDES for c in cells_of(size, [1], FINE)]
    while True:
        run_cells(todo, a)
        fits = fit_all(batches, a.cap)
        wide = [s for s, (_, e) in fits.items() if e["error"] > TARGET and batches[s] < MAX_BATCHES[s]]
        for s, (_, e) in sorted(fits.items()):
            print("L %d, %d batches: r_c %.5f +- %.5f" % (s, batches[s], e["r0"], e["error"]), file=sys.stderr)
        if not wide or (deadline is not None and time.time() > deadline):
            break
        todo = []
        for s in wide:
            batches[s] += 1
            todo += cells_of(s, [batches[s]], GRID)
    write(fits, batches, a.cap)
    survival.log_run("crossing", start, load, a.threads)
    return 0


def write(fits, batches, cap):
    out = []
    for size, (pts, e) in sorted(fits.items()):
        out.append([size, batches[size] * survival.REALISATIONS] + ["%.5f" % e[f] for f in (
            "r0", "error", "lo", "hi", "width", "boot_lo", "boot_hi")] + ["%s..%s" % (e["bracket_lo"], e["bracket_hi"])])
    study.write_csv(os.path.join(survival.RESULTS, "crossing_fit.csv"),
                    ["size", "realisations", "rc", "error", "lo", "hi", "width", "boot_lo", "boot_hi", "bracket"], out)
    fc = survivors_fc(LARGEST, batches, cap)
    cells = []
    for size, (pts, _) in sorted(fits.items()):
        surv = dict(fc.get(size, []))
        for r, n, k in pts:
            f = surv.get(r, [])
            cells.append([size, "%.4f" % r, n, k, "%.5f" % np.mean(f) if f else "nan",
                          "%.5f" % (np.std(f, ddof=1) / np.sqrt(len(f))) if len(f) > 1 else "nan"])
    for size in LARGEST:
        for r, f in fc[size][len(measured(size)):]:
            cells.append([size, "%.4f" % r, "", len(f), "%.5f" % np.mean(f) if f else "nan",
                          "%.5f" % (np.std(f, ddof=1) / np.sqrt(len(f))) if len(f) > 1 else "nan"])
    study.write_csv(os.path.join(survival.RESULTS, "crossing.csv"),
                    ["size", "rg", "realisations", "coop_survived", "fc_survivors", "se_fc_survivors"], cells)
    slope, slope_err = width_exponent(fits)
    expo = [["width_vs_L", "%.3f" % slope, "%.3f" % slope_err, "", "", ""]]
    for size in LARGEST:
        rc = fits[size][1]["r0"]   # the side's crossing of 1/2
        for name, keep, fixed in (("", lambda r: True, None), ("_rc_fixed", lambda r: True, rc),
                                  ("_rc_fixed_upto0.7775", lambda r: r <= 0.7775001, rc),
                                  ("_rc_fixed_from0.78", lambda r: r >= 0.7799999, rc)):
            pf = power_fit([(r, f) for r, f in fc[size] if keep(r)], fixed)
            expo.append(["fc_survivors_L%d%s" % (size, name), "%.3f" % pf["beta"], "%.3f" % pf["beta_err"],
                         "%.5f" % pf["rc"], "%.5f" % pf["rc_err"], "%.4f" % pf["amp"]])
    study.write_csv(os.path.join(survival.RESULTS, "crossing_exponents.csv"),
                    ["quantity", "exponent", "error", "rc", "rc_error", "amplitude"], expo)


if __name__ == "__main__":
    sys.exit(main())
