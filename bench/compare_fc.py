#!/usr/bin/env python3
"""Fc against density from several runs in one figure, one line style per run.

Usage: compare_fc.py -o OUT.png LABEL=FILE [LABEL=FILE ...]

Each FILE is the fc.csv of a `pgg sweep` run or a classic result file
PRate_fc_NI_<NI>NL_<LN>.csv; files with the same LABEL make one run. Curves
(one per NI and LN) share a colour per NI across runs, and each run gets its
own line style and marker, named by LABEL in the legend.
"""
import csv
import os
import re
import sys

try:
    import matplotlib
except ImportError:
    # Debian's python3-matplotlib lives under the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

STYLES = [("-", "o"), ("--", "s"), (":", "^"), ("-.", "d")]


def read(path):
    curves = {}
    classic = re.fullmatch(r"PRate_fc_NI_(\d+)NL_(\d+)\.csv", os.path.basename(path))
    if classic:
        with open(path) as f:
            lines = f.read().splitlines()
        # Line 1 lists 0 and the densities, line 2 "Value,0.5," and their Fc.
        densities = [int(x) for x in lines[0].split(",")[2:] if x]
        values = [float(x) for x in lines[1].split(",")[2:] if x]
        key = (int(classic.group(1)), int(classic.group(2)))
        return {key: list(zip(densities, values))}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            key = (int(row["ni"]), int(row["ln"]))
            curves.setdefault(key, []).append((int(row.get("density", row.get("prate"))), float(row["fc"])))  # "prate" in older runs
    return {k: sorted(v) for k, v in curves.items()}


def main(argv):
    if len(argv) < 4 or argv[1] != "-o" or any("=" not in a for a in argv[3:]):
        sys.exit(__doc__.strip())
    out = argv[2]
    runs = {}
    for arg in argv[3:]:
        label, path = arg.split("=", 1)
        runs.setdefault(label, {}).update(read(path))
    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    colours = {}
    for i, (label, curves) in enumerate(runs.items()):
        line, marker = STYLES[i % len(STYLES)]
        for (ni, ln), points in sorted(curves.items()):
            colour = colours.setdefault(ni, f"C{len(colours)}")
            xs, ys = zip(*points)
            ax.plot(xs, ys, line, marker=marker, markersize=4, color=colour, fillstyle="none",
                    label=f"NI={ni} LN={ln}, {label}")
    ax.set_xlabel("density (%)")
    ax.set_ylabel("Fc")
    ax.set_xlim(0, 100)
    ax.set_ylim(0, 1)
    ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main(sys.argv)
