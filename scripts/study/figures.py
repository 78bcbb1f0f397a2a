#!/usr/bin/python3
"""Figures and tables of the study from docs/results/*.csv.

  heatmap_NI<ni>_LN<ln>.png  Fc over density x r/G (left) and Fc against
                             density per r/G row with standard-error bars
                             (right); the interaction graph's threshold
                             dashed, the learning graph's dotted.
  peaks.csv                  per (NI, LN, r/G) row: the density of the
                             largest Fc, that Fc and its standard error,
                             the contiguous range of densities around it
                             whose Fc is within 0.02 of it (the optimum, a
                             plateau or a peak), and the thresholds; the
                             lone-agent limit at the lowest densities is
                             not counted as an optimum.
  critical.png               the full-lattice scan against r/G: the share
                             of the 3 realisations whose cooperators died
                             out, and every realisation's Fc, with the
                             critical values marked.

    scripts/study/figures.py
"""

import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

import matplotlib  # noqa: E402
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

DPI = 80
MIN_ROW = 5  # rows with fewer densities (the full-lattice scan's) get no curve
DILUTE = 5  # densities up to this are the lone-agent limit
RISE = 0.05  # an optimum beyond the minimum must rise this much above it
PLATEAU = 0.02  # Fc this close to a row's largest counts as its optimum


def edges(values):
    v = np.asarray(sorted(values), dtype=float)
    if len(v) == 1:
        return np.array([v[0] - 0.5, v[0] + 0.5])
    mid = (v[1:] + v[:-1]) / 2
    return np.concatenate([[v[0] - (mid[0] - v[0])], mid, [v[-1] + (v[-1] - mid[-1])]])


def optimum(pts):
    """The optimum of one row, pts = [(density, (Fc, se, n))] by density:
    (index of the largest Fc, lowest and highest density of the contiguous
    stretch around it whose Fc is within PLATEAU of it).  Towards zero
    density Fc tends to the initial share of cooperators (lone agents keep
    their first strategy), so a largest Fc at the lowest densities is not an
    optimum: then the largest Fc beyond the row's minimum is taken, if it
    rises clearly above that minimum, and otherwise there is none (None)."""
    fc = [p[1][0] for p in pts]
    i = max(range(len(pts)), key=lambda k: (fc[k], -k))
    if pts[i][0] <= DILUTE:
        m = min(range(len(pts)), key=lambda k: (fc[k], k))
        rest = range(m + 1, len(pts))
        if not rest:
            return None
        i = max(rest, key=lambda k: (fc[k], -k))
        if fc[i] - fc[m] < RISE or fc[i] <= 0:
            return None
    if fc[i] <= 0:
        return None
    lo = hi = i
    while lo > 0 and fc[lo - 1] >= fc[i] - PLATEAU:
        lo -= 1
    while hi + 1 < len(pts) and fc[hi + 1] >= fc[i] - PLATEAU:
        hi += 1
    return i, pts[lo][0], pts[hi][0]


def read_cells(path):
    """heatmap.csv as (ni, ln) -> {(rg, density): (Fc, se or nan, realisations)}."""
    cells = defaultdict(dict)
    for r in study.read_csv(path):
        se = float(r["se_fc"]) if r["se_fc"] else float("nan")
        cells[(int(r["ni"]), int(r["ln"]))][(float(r["rg"]), int(r["prate"]))] = (
            float(r["fc"]), se, int(r["realisations"]))
    return cells


def critical_values():
    """critical.csv as (ni, ln) -> the critical r/G, for the pairs that have one."""
    return {(int(r["ni"]), int(r["ln"])): float(r["rg_critical"])
            for r in study.read_csv(os.path.join(study.RESULTS, "critical.csv"))
            if r["rg_critical"]}


def draw_grid(ax, grid, rgs, dens):
    """The left panel: Fc over density x r/G, each r/G row of MIN_ROW
    densities or more as a row of cells, grey elsewhere.  Returns the last
    mesh drawn, or None when no row has enough densities."""
    ax.set_facecolor("#d9d9d9")
    ax.set_xlim(0, 101)
    step = 0.02
    ax.set_ylim(min(rgs) - step / 2, max(rgs) + step / 2)
    m = None
    for rg in rgs:
        row = sorted(d for d in dens if (rg, d) in grid)
        if len(row) < MIN_ROW:
            continue
        z = np.array([[grid[(rg, d)][0] for d in row]])
        m = ax.pcolormesh(edges(row), [rg - step / 2, rg + step / 2], z,
                          cmap="viridis", vmin=0, vmax=1, shading="flat")
    return m


def peak_row(ni, ln, rg, pts):
    """The peaks.csv row of one r/G row, pts = [(density, (Fc, se, n))] by
    density; its optimum's fields are empty when it has none."""
    tail = [study.THRESHOLD[ni], study.THRESHOLD[ln], len(pts)]
    opt = optimum(pts)
    if opt is None:
        return [ni, ln, "%.2f" % rg, "", "", "", "", "", ""] + tail
    i_best, lo, hi = opt
    best = pts[i_best]
    return [ni, ln, "%.2f" % rg, best[0], "%.4f" % best[1][0],
            "" if np.isnan(best[1][1]) else "%.4f" % best[1][1],
            best[1][2], lo, hi] + tail


def draw_rows(bx, ni, ln, grid, rgs, dens):
    """The right panel: Fc against density for each r/G row of MIN_ROW
    densities or more, with standard-error bars.  Returns the rows'
    peaks.csv rows."""
    colours = plt.get_cmap("plasma")(np.linspace(0, 0.85, len(rgs)))
    peaks = []
    for i, rg in enumerate(rgs):
        pts = sorted((d, grid[(rg, d)]) for d in dens if (rg, d) in grid)
        if len(pts) < MIN_ROW:
            continue
        xs = [p[0] for p in pts]
        ys = [p[1][0] for p in pts]
        es = [0 if np.isnan(p[1][1]) else p[1][1] for p in pts]
        bx.errorbar(xs, ys, yerr=es, marker=".", ms=4, lw=1, capsize=2,
                    color=colours[i], label="r/G = %.2f" % rg)
        peaks.append(peak_row(ni, ln, rg, pts))
    return peaks


def heatmap_figure(ni, ln, grid, crit):
    """Writes heatmap_NI<ni>_LN<ln>.png for the cells of grid; returns the
    peaks.csv rows of its r/G rows (none when no row has enough densities,
    and then no figure)."""
    # every row of the plan, those not run shown grey
    rgs = sorted({k[0] for k in grid} |
                 {round(crit[(ni, ln)] - 0.02 * k, 2) for k in range(6) if (ni, ln) in crit})
    dens = sorted({k[1] for k in grid})
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(12, 4.6), dpi=DPI)
    m = draw_grid(ax, grid, rgs, dens)
    if m is None:
        plt.close(fig)
        return []
    fig.colorbar(m, ax=ax, label="Fc")
    ax.set_xlabel("density (%)")
    ax.set_ylabel("r/G")
    ax.set_title("NI = %d, LN = %d: Fc (grey: row not run)" % (ni, ln))
    peaks = draw_rows(bx, ni, ln, grid, rgs, dens)
    for a in (ax, bx):
        a.axvline(study.THRESHOLD[ni], color="k", ls="--", lw=1)
        if ln != ni:
            a.axvline(study.THRESHOLD[ln], color="k", ls=":", lw=1)
    bx.set_xlabel("density (%)")
    bx.set_ylabel("Fc (bars: standard error)")
    bx.set_ylim(-0.02, 1.02)
    bx.set_xlim(0, 101)
    bx.set_title("-- interaction graph %.2f %%%s" % (
        study.THRESHOLD[ni],
        "" if ln == ni else ", .. learning graph %.2f %%" % study.THRESHOLD[ln]))
    bx.legend(fontsize=7, loc="best")
    fig.tight_layout()
    out = os.path.join(study.RESULTS, "heatmap_NI%d_LN%d.png" % (ni, ln))
    fig.savefig(out)
    plt.close(fig)
    print(out)
    return peaks


def heatmaps():
    """The heat-map figures of heatmap.csv and peaks.csv; returns the rows
    of peaks.csv."""
    path = os.path.join(study.RESULTS, "heatmap.csv")
    if not os.path.exists(path):
        return []
    cells = read_cells(path)
    crit = critical_values()
    peaks = []
    for (ni, ln), grid in sorted(cells.items()):
        peaks += heatmap_figure(ni, ln, grid, crit)
    study.write_csv(os.path.join(study.RESULTS, "peaks.csv"),
                    ["ni", "ln", "rg", "peak_prate", "peak_fc", "peak_se", "realisations",
                     "optimum_from", "optimum_to", "threshold_interaction",
                     "threshold_learning", "densities"], peaks)
    return peaks


def critical():
    path = os.path.join(study.RESULTS, "critical_scan.csv")
    if not os.path.exists(path):
        return
    scans = defaultdict(list)
    for r in study.read_csv(path):
        fcs = [float(r["fc_%d" % i]) for i in range(3)]
        scans[(int(r["ni"]), int(r["ln"]))].append((float(r["rg"]), int(r["extinct"]), fcs))
    crit = {(int(r["ni"]), int(r["ln"])): r["rg_critical"]
            for r in study.read_csv(os.path.join(study.RESULTS, "critical.csv"))}
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(12, 4.5), dpi=DPI)
    for i, (c, pts) in enumerate(sorted(scans.items())):
        pts.sort()
        marker = "os^Dv<>"[i % 7]
        label = "NI %d, LN %d: %s" % (c[0], c[1], crit.get(c, "?"))
        line, = ax.plot([p[0] for p in pts], [p[1] / 3 for p in pts], marker=marker,
                        lw=1, label=label)
        xs = [p[0] for p in pts for _ in p[2]]
        ys = [f for p in pts for f in p[2]]
        bx.plot(xs, ys, marker, ls="none", ms=4, color=line.get_color(), label=label)
        if crit.get(c):
            for a in (ax, bx):
                a.axvline(float(crit[c]), color=line.get_color(), ls=":", lw=0.8)
    ax.set_xlabel("r/G")
    ax.set_ylabel("share of the 3 realisations with Fc < 0.01")
    ax.set_title("Density 100 %: extinction of cooperators")
    ax.legend(fontsize=8)
    bx.set_xlabel("r/G")
    bx.set_ylabel("Fc of each realisation")
    bx.set_title("Density 100 %: Fc of every realisation (dotted: critical r/G)")
    fig.tight_layout()
    out = os.path.join(study.RESULTS, "critical.png")
    fig.savefig(out)
    plt.close(fig)
    print(out)


def main():
    critical()
    for p in heatmaps():
        print("NI %2s LN %2s r/G %s: optimum at %s %% (Fc %s +- %s, n %s) over %s-%s %%"
              % tuple(p[:9]))


if __name__ == "__main__":
    main()
