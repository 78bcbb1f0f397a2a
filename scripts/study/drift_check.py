#!/usr/bin/env python3
"""The drift rule shown to work: a sweep relaxed by --relax drift, then each
of its realisations replayed by hand (pgg.Realisation, the same stream) to
three times its relaxation, where its mean Fc over 100 sampled steps must
differ from the sweep's (sampled after its relaxation T) by less than 0.005.

Usage: drift_check.py [--out DIR] [--threads N] [--size L] [plan options]
With no options it runs the issue's plan: --seed 1 --ni 4 --ln 4 --rg 0.67
--density 60,75 --realisations 3 --relax drift --series, side 600.
"""

import argparse
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.environ.get("PGG_BUILD_DIR", os.path.join(ROOT, "build")), "python"))
import pgg  # noqa: E402

TOLERANCE = 0.005


def replay(row, plan, results):
    """Steps realisation row by hand to 3T and samples 100 steps there."""
    r = pgg.Realisation(plan["ni"], plan["ln"], row["density"], plan["seed"], "independent", rg=plan["rg"],
                        n=row["realisation"], size=plan["size"])
    t = row["relax_steps"]
    total = 0
    r.step(t)
    for _ in range(100):
        r.step(1)
        total += r.cooperators
    again = total // 100
    r.step(3 * t - (t + 100))
    total = 0
    for _ in range(100):
        r.step(1)
        total += r.cooperators
    results[(row["density"], row["realisation"])] = (again, total // 100)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--out", default=os.path.join(ROOT, "runs", "study", "drift_check"))
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--size", type=int, default=600)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args(sys.argv[1:] if argv is None else argv)
    plan = dict(ni=4, ln=4, rg=0.67, seed=a.seed, size=a.size)
    options = dict(ln=4, ni=4, rg="0.67", density=[60, 75], size=a.size, seed=a.seed, streams="independent",
                   realisations=3, relax="drift", series=True, out=a.out, threads=a.threads, progress=False)
    record = os.path.join(a.out, "run.json")
    if os.path.exists(os.path.join(a.out, "sweep.checkpoint")):
        pgg.resume(a.out, threads=a.threads, progress=False)
    elif not (os.path.exists(record) and pgg._files.read_record(record).get("complete")):
        pgg.sweep(**options, overwrite=True)
    rows = pgg._files.read_typed_rows(os.path.join(a.out, "realisations.csv"))
    results = {}
    workers = [threading.Thread(target=replay, args=(row, plan, results)) for row in rows]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    worst = 0.0
    print("density n  T       stationary  Fc after T  Fc after 3T  difference")
    for row in rows:
        again, later = results[(row["density"], row["realisation"])]
        assert again == row["cnum"], "the replay does not give the sweep's cnum"
        agents = row["agents"]
        diff = abs(later - row["cnum"]) / agents
        worst = max(worst, diff)
        print("%7d %d  %-7d %-11s %.6f    %.6f     %.6f" % (row["density"], row["realisation"], row["relax_steps"],
                                                        row["stationary"], row["cnum"] / agents, later / agents,
                                                        diff))
    print("largest difference %.6f (tolerance %g): %s" % (worst, TOLERANCE, "holds" if worst < TOLERANCE else "FAILS"))
    return 0 if worst < TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
