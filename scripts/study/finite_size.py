#!/usr/bin/python3
"""Finite size: Fc against density at several lattice sides, NI = LN = 4.

Runs, at r/G = critical - BELOW (the critical value of NI = 4, LN = 4 from
docs/results/critical.csv), the densities 40, 50, ..., 90 and every integer
density within 5 points of the threshold 59.27 %, and 66, 68, ..., 78
around the optimum, at the sides 100, 200,
400, 600 and 1000, each side with its own realisation count (smaller
lattices fluctuate more, so they get more realisations; the larger ones
cost more each).  Needs `pgg sweep --size`.

Writes docs/results/finite_size.csv (one row per side and density),
docs/results/finite_size_peaks.csv, finite_size_fc.png (Fc against density
per side, standard-error bars) and finite_size_peak.png (peak position and
height against L on a log axis, the threshold marked).

    scripts/study/finite_size.py [--threads 8] [--below 0.02] [--deadline HH:MM]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402
from heatmap import deadline_epoch, read_critical  # noqa: E402

NI = LN = 4
# side -> realisations: smaller lattices fluctuate more and cost less each.
# Cut to fit the time left after the other parts of the study (the plan
# first written was 40, 20, 8, 6, 4 realisations, densities 30..100 in
# steps of 5 and every density within 6 points of the threshold).
SIDES = {100: 20, 200: 10, 400: 4, 600: 3, 1000: 2}
COARSE = list(range(40, 91, 10))
FINE_SPAN = 5
# Every other density around the optimum, which lies near 70 % here at every
# side (found on the coarse grid first).
PEAK = list(range(66, 79, 2))


def densities():
    t = study.THRESHOLD[NI]
    return sorted(set(COARSE) | set(PEAK) | {d for d in range(1, 101) if abs(d - t) <= FINE_SPAN})


def has_size_option():
    try:
        out = subprocess.run([study.PGG, "sweep", "--help"], capture_output=True,
                             text=True, check=False).stdout
    except OSError:
        return False
    return "--size" in out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--below", type=float, default=0.02,
                    help="r/G below the critical value, a multiple of 0.01 (default 0.02)")
    ap.add_argument("--deadline", default=None, help="UTC HH:MM after which no cell starts")
    args = ap.parse_args()
    if not has_size_option():
        print("finite_size.py: %s sweep has no --size option; build a pgg that has it"
              % study.PGG, file=sys.stderr)
        return 2
    crit = read_critical().get((NI, LN))
    if crit is None:
        print("finite_size.py: no critical r/G for NI 4, LN 4 in docs/results/critical.csv;"
              " run critical.py first", file=sys.stderr)
        return 2
    rg = crit - round(args.below * 100)
    cells = [study.Cell(NI, LN, rg, d, n, side=side)
             for side, n in SIDES.items() for d in densities()]
    res = study.run_cells(cells, args.threads, deadline=deadline_epoch(args.deadline),
                          label="finite size")
    rows = []
    by_side = {}
    for c in cells:
        if c.key() not in res:
            continue
        mean, se, n, _ = study.cell_summary(res[c.key()])
        rows.append([c.side, c.density, study.rg_text(rg), n, "%.5f" % mean, "%.5f" % se])
        by_side.setdefault(c.side, []).append((c.density, mean, se))
    study.write_csv(os.path.join(study.RESULTS, "finite_size.csv"),
                    ["size", "density", "rg", "realisations", "fc", "se_fc"], rows)
    peaks = []
    for side, pts in sorted(by_side.items()):
        pts.sort()
        d, fc, se = max(pts, key=lambda p: (p[1], -p[0]))
        peaks.append([side, d, "%.5f" % fc, "%.5f" % se])
    study.write_csv(os.path.join(study.RESULTS, "finite_size_peaks.csv"),
                    ["size", "peak_density", "peak_fc", "peak_se"], peaks)
    draw(by_side, peaks, rg)
    for p in peaks:
        print("L %4d: peak at %d %%, Fc %s +- %s" % tuple(p))
    return 0


def draw(by_side, peaks, rg):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    t = study.THRESHOLD[NI]
    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=80)
    for side, pts in sorted(by_side.items()):
        ax.errorbar([p[0] for p in pts], [p[1] for p in pts], yerr=[p[2] for p in pts],
                    marker=".", lw=1, capsize=2, label="L = %d" % side)
    ax.axvline(t, color="k", ls="--", lw=1)
    ax.set_xlabel("density (%)")
    ax.set_ylabel("Fc (bars: standard error)")
    ax.set_title("NI = LN = 4, r/G = %s: Fc by lattice side (-- threshold %.2f %%)"
                 % (study.rg_text(rg), t))
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(study.RESULTS, "finite_size_fc.png"))
    plt.close(fig)

    fig, (ax, bx) = plt.subplots(1, 2, figsize=(10, 4), dpi=80)
    ls = [p[0] for p in peaks]
    ax.plot(ls, [p[1] for p in peaks], "o-")
    ax.axhline(t, color="k", ls="--", lw=1, label="threshold %.2f %%" % t)
    ax.set_xscale("log")
    ax.set_xlabel("L")
    ax.set_ylabel("peak density (%)")
    ax.legend()
    bx.errorbar(ls, [float(p[2]) for p in peaks], yerr=[float(p[3]) for p in peaks],
                marker="o", capsize=2)
    bx.set_xscale("log")
    bx.set_xlabel("L")
    bx.set_ylabel("peak Fc")
    fig.suptitle("NI = LN = 4, r/G = %s: the optimum against the lattice side" % study.rg_text(rg))
    fig.tight_layout()
    fig.savefig(os.path.join(study.RESULTS, "finite_size_peak.png"))
    plt.close(fig)


if __name__ == "__main__":
    sys.exit(main())
