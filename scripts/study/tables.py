#!/usr/bin/python3
"""Markdown tables of the study from docs/results/*.csv and the run log,
printed for pasting into the README's Results section; with --se, how many heat-map
cells meet the standard-error target.

    scripts/study/tables.py [--se]
"""

import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402


def runs():
    print("| driver run | started (UTC) | wall time | threads | cells run / cached / cut at deadline | busy thread-s | load average start → end (1, 5, 15 min) |")
    print("|---|---|---:|---:|---|---:|---|")
    for e in study.load_log():
        m, s = divmod(e["wall_seconds"], 60)
        print("| %s: `%s` | %s | %d min %02d s | %d | %d / %d / %d | %.0f | %s → %s |" % (
            e["label"], e["command"].replace(study.ROOT + "/", ""), e["started"][11:19],
            m, s, e["threads"], e["cells_run"], e["cells_cached"],
            e["cells_skipped_at_deadline"], e["busy_thread_seconds"],
            " ".join("%.1f" % x for x in e["load_average_start"]),
            " ".join("%.1f" % x for x in e["load_average_end"])))


def critical():
    scan = defaultdict(list)
    for r in study.read_csv(os.path.join(study.RESULTS, "critical_scan.csv")):
        scan[(int(r["ni"]), int(r["ln"]))].append(r)
    print("| NI | LN | critical r/G | start of the scan | scanned (step 0.01) | extinct realisations of 3, by r/G | survivors below the critical value |")
    print("|---:|---:|---:|---|---|---|---|")
    for r in study.read_csv(os.path.join(study.RESULTS, "critical.csv")):
        c = (int(r["ni"]), int(r["ln"]))
        pattern = " ".join("%s:%s" % (x["rg"][1:], x["extinct"])
                           for x in sorted(scan[c], key=lambda x: float(x["rg"])))
        print("| %s | %s | **%s** | %s | %s | %s | %s |" % (
            r["ni"], r["ln"], r["rg_critical"], r["start"], r["scanned"], pattern,
            r["survival_below_critical"] or "none"))


def peaks():
    path = os.path.join(study.RESULTS, "peaks.csv")
    if not os.path.exists(path):
        return
    print("| NI | LN | r/G | largest Fc (± s.e., n) at density | Fc within 0.02 of it over | interaction threshold | learning threshold | densities run |")
    print("|---:|---:|---:|---|---|---:|---:|---:|")
    for r in study.read_csv(path):
        if not r["peak_prate"]:
            print("| %s | %s | %s | none: Fc falls with density from the lone-agent limit | | %s | %s | %s |" % (
                r["ni"], r["ln"], r["rg"], r["threshold_interaction"], r["threshold_learning"],
                r["densities"]))
            continue
        print("| %s | %s | %s | %.3f ± %s (%s) at %s %% | %s–%s %% | %s | %s | %s |" % (
            r["ni"], r["ln"], r["rg"], float(r["peak_fc"]),
            "%.3f" % float(r["peak_se"]) if r["peak_se"] else "-",
            r["realisations"], r["peak_prate"], r["optimum_from"], r["optimum_to"],
            r["threshold_interaction"], r["threshold_learning"], r["densities"]))


if __name__ == "__main__" and len(sys.argv) == 1:
    for f in (runs, critical, peaks):
        f()
        print()


def standard_errors():
    """How many cells meet the 0.02 target, near the optimum and elsewhere."""
    path = os.path.join(study.RESULTS, "heatmap.csv")
    peaks_path = os.path.join(study.RESULTS, "peaks.csv")
    if not (os.path.exists(path) and os.path.exists(peaks_path)):
        return
    edges = {}
    for r in study.read_csv(peaks_path):
        if r["peak_prate"]:
            edges[(r["ni"], r["ln"], r["rg"])] = (int(r["optimum_from"]), int(r["optimum_to"]))
    near = [0, 0]
    far = [0, 0]
    worst = []
    for r in study.read_csv(path):
        if not r["se_fc"]:
            continue
        se = float(r["se_fc"])
        e = edges.get((r["ni"], r["ln"], r["rg"]))
        d = int(r["prate"])
        close = e is not None and min(abs(d - e[0]), abs(d - e[1])) <= 2
        bucket = near if close else far
        bucket[0] += 1
        if se > 0.02:
            bucket[1] += 1
            if close:
                worst.append("NI %s LN %s r/G %s at %d %%: %.3f (n %s)" % (
                    r["ni"], r["ln"], r["rg"], d, se, r["realisations"]))
    print("cells within 2 points of an edge of a row's optimum: %d, of which %d above "
          "s.e. 0.02" % tuple(near))
    for w in worst:
        print("  " + w)
    print("other cells: %d, of which %d above s.e. 0.02" % tuple(far))
    n = defaultdict(int)
    for r in study.read_csv(path):
        n[r["realisations"]] += 1
    print("cells by realisations: " + ", ".join("%s: %d" % kv for kv in sorted(n.items())))


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "--se":
    standard_errors()
