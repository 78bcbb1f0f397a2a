#!/usr/bin/env python3
"""Two pgg-bench builds measured in turn: old, new, old, new, ...

Usage: interleave.py OLD_BENCH NEW_BENCH [--runs N] [--filter REGEX] [--out FILE]

Each run is one pgg-bench process with --benchmark_filter=REGEX; OLD and NEW
alternate N times each (default 5). For every case present in both, prints
the median over the runs of median_ratio (a step over the yardstick of the
same run), of median_step_us and of yardstick_us, for both builds, and
new / old of the median ratios. The load average is read before every run
and its range is printed. With --out, every run's JSON goes to FILE as a
list, for a closer look.
"""
import argparse
import json
import statistics
import subprocess
import sys


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(bench, pattern):
    out = subprocess.run([bench, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def case_name(b):
    return b["name"].replace("/iterations:1/manual_time", "")


def main():
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--filter", default="BM_Step")
    p.add_argument("--out")
    a = p.parse_args()
    if a.runs < 1:
        sys.exit("interleave.py: --runs must be at least 1")
    results = {"old": [], "new": []}
    loads = []
    raw = []
    for i in range(a.runs):
        for label, bench in (("old", a.old), ("new", a.new)):
            loads.append(load_average())
            doc = run(bench, a.filter)
            raw.append({"build": label, "run": i, "load": loads[-1], "result": doc})
            results[label].append({case_name(b): b for b in doc["benchmarks"]})
            print(f"run {i + 1}/{a.runs} {label} done, load average {loads[-1]:.2f}", file=sys.stderr)
    loads.append(load_average())
    if a.out:
        with open(a.out, "w") as f:
            json.dump(raw, f, indent=1)
    # Cases without a step ratio (BM_Realisations, BM_Draws) are left to --out.
    cases = [c for c in results["old"][0]
             if all(c in r and "median_ratio" in r[c] for r in results["old"] + results["new"])]

    def med(label, case, key):
        return statistics.median(r[case][key] for r in results[label])

    print(f"{a.runs} runs each, interleaved; load average {min(loads):.2f} to {max(loads):.2f}")
    print("| case | old step (us) | old yardstick (us) | old ratio | new step (us) | new yardstick (us) | new ratio | new / old |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for c in cases:
        o = med("old", c, "median_ratio")
        n = med("new", c, "median_ratio")
        print(f"| {c} | {med('old', c, 'median_step_us'):.0f} | {med('old', c, 'yardstick_us'):.0f} | {o:.3f} "
              f"| {med('new', c, 'median_step_us'):.0f} | {med('new', c, 'yardstick_us'):.0f} | {n:.3f} | {n / o:.3f} |")


if __name__ == "__main__":
    main()
