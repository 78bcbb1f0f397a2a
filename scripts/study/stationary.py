#!/usr/bin/python3
"""Stationary values of the heat maps' peak cells: the rows whose peak Fc is
below about 0.9 (docs/results/peaks.csv, which `figures.py heatmaps` writes
from the first edition's heat maps; below --below), their peak cell rerun
with the drift relaxation, each realisation then replayed (pgg.Realisation,
its own stream) to three times its relaxation length T: Fc after T and after
3T (each the truncated mean over 100 sampled steps), and whether it moved by
less than TOLERANCE.  Bimodal cells are told by the survival of the
cooperators on the largest cluster: their survival probability and the Fc of
the survivors.

Writes docs/results/stationary.csv (one row per realisation) and
stationary_cells.csv (one per cell; `tables.py stationary` prints it).

    scripts/study/stationary.py [--threads 6] [--size 600] [--cap 100000]
                                [--realisations 3] [--below 0.9] [--rows 4:4:0.67,...]
"""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import survival  # noqa: E402  (first: it puts the build tree's pgg on the path)
import study  # noqa: E402
from drift_check import replay  # noqa: E402
from survival import pgg  # noqa: E402

TOLERANCE = 0.005
SEED = 1


def peak_cells(below):
    """[(ni, ln, rg text, peak density)] of the first edition's rows whose
    peak Fc is below `below`."""
    rows = study.read_csv(os.path.join(survival.RESULTS, "peaks.csv"))
    return [(int(r["ni"]), int(r["ln"]), r["rg"], int(r["peak_density"])) for r in rows
            if r["peak_fc"] and float(r["peak_fc"]) < below]


def directory(ni, ln, rg, d, a):
    return os.path.join(os.path.dirname(survival.CACHE), "stationary",
                        "ni%d_ln%d_rg%s_d%d_L%d_r%d_drift_max%d_s%d" % (ni, ln, rg, d, a.size, a.realisations,
                                                                      a.cap, SEED))


def relaxed(ni, ln, rg, d, a):
    """The realisation rows of the drift-relaxed cell, run or read back."""
    out = directory(ni, ln, rg, d, a)
    record = os.path.join(out, "run.json")
    threads = min(a.threads, a.realisations)
    if os.path.exists(os.path.join(out, "sweep.checkpoint")):
        pgg.resume(out, threads=threads, progress=False)
    elif not (os.path.exists(record) and pgg._files.read_record(record).get("complete")):
        pgg.sweep(ln=ln, ni=ni, rg=rg, density=d, size=a.size, seed=SEED, streams="independent",
                  realisations=a.realisations, relax="drift", max_steps=a.cap, out=out, threads=threads,
                  progress=False, overwrite=True)
    return pgg._files.read_typed_rows(os.path.join(out, "realisations.csv"))


_saving = threading.Lock()


def replayed(c, rows, a):
    """{realisation: (cnum after T, cnum after 3T)} of one cell, its
    realisations side by side, each kept in replay.json beside the cell's run
    as soon as it is done."""
    path = os.path.join(directory(*c, a), "replay.json")
    saved = json.load(open(path)) if os.path.exists(path) else {}
    plan = dict(ni=c[0], ln=c[1], rg=float(c[2]), seed=SEED, size=a.size)

    def task(row):
        mine = {}
        replay(row, plan, mine)
        with _saving:
            saved[str(row["realisation"])] = list(mine[(row["density"], row["realisation"])])
            with open(path + ".tmp", "w") as f:
                json.dump(saved, f)
            os.replace(path + ".tmp", path)

    survival.run_all([lambda r=r: task(r) for r in rows if str(r["realisation"]) not in saved], len(rows))
    return {r["realisation"]: tuple(saved[str(r["realisation"])]) for r in rows}


def relaxed_and_replayed(c, a):
    """(rows, replays) of one cell: its drift-relaxed run, then each realisation replayed to 3T."""
    rows = relaxed(*c, a)
    return rows, replayed(c, rows, a)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--size", type=int, default=600)
    p.add_argument("--cap", type=int, default=100000)
    p.add_argument("--realisations", type=int, default=3)
    p.add_argument("--below", type=float, default=0.9)
    p.add_argument("--rows", default=None, help="NI:LN:RG:DENSITY,... instead of peaks.csv")
    a = p.parse_args(argv)
    start, load = time.time(), os.getloadavg()
    if a.rows:
        chosen = [(int(x.split(":")[0]), int(x.split(":")[1]), x.split(":")[2], int(x.split(":")[3]))
                  for x in a.rows.split(",")]
    else:
        chosen = peak_cells(a.below)
    # the cells side by side, each on as many threads as it has realisations
    runs = survival.run_all([lambda c=c: relaxed_and_replayed(c, a) for c in chosen],
                            max(1, a.threads // a.realisations))
    cells = {c: run[0] for c, run in zip(chosen, runs) if run is not None}
    again = {(c, n): v for c, run in zip(chosen, runs) if run is not None for n, v in run[1].items()}
    write(cells, again)
    survival.log_run("stationary", start, load, a.threads)
    return 0


def write(cells, again):
    per, summary = [], []
    for c, rows in cells.items():
        moved, fcs = [], []
        for row in rows:
            at_t, at_3t = again[(c, row["realisation"])]
            if at_t != row["cnum"]:
                raise SystemExit("stationary.py: the replay of %r realisation %d gives %d cooperators after T, "
                                 "the sweep %d: not the same stream" % (c, row["realisation"], at_t, row["cnum"]))
            n = row["agents"]
            moved.append(abs(at_3t - at_t) / n)
            fcs.append((row["coop_survives"], row["cnum"] / n, at_3t / n))
            per.append(list(c) + [row["realisation"], row["relax_steps"], row["stationary"], "%.5f" % (at_t / n),
                                  "%.5f" % (at_3t / n), "%.5f" % ((at_3t - at_t) / n), row["coop_survives"]])
        alive = [f for f in fcs if f[0]]
        summary.append(list(c) + [len(rows), len(alive), "%.5f" % (sum(f[1] for f in alive) / len(alive))
                                  if alive else "nan", "%.5f" % (sum(f[2] for f in alive) / len(alive))
                                  if alive else "nan", "%.5f" % max(moved),
                                  "holds" if max(moved) < TOLERANCE else "fails"])
    study.write_csv(os.path.join(survival.RESULTS, "stationary.csv"),
                    ["ni", "ln", "rg", "density", "realisation", "relax_steps", "stationary", "fc_T", "fc_3T",
                     "change", "coop_survives"], per)
    study.write_csv(os.path.join(survival.RESULTS, "stationary_cells.csv"),
                    ["ni", "ln", "rg", "density", "realisations", "coop_survived", "fc_survivors_T",
                     "fc_survivors_3T", "largest_change", "within_0.005"], summary)


if __name__ == "__main__":
    sys.exit(main())
