"""Shared machinery of the study drivers: one `pgg sweep` run per cell, a
thread-token scheduler, a cache of finished cells, and the run log.

A cell is one (NI, LN, side, r/G, density, realisations) point run with the
independent streams.  Every cell runs in a directory of its own under the
cache (runs/study/cells by default), named after the cell; a cell whose
run.json says "complete": true is read back instead of being run again, so
reruns of a driver cost only the cells that are missing.

r/G values are handled as whole hundredths (47 for 0.47) and passed to pgg as
the decimal text "0.47", so that the key's r/G bits are those of the typed
value and never those of a sum such as 0.46 + 0.01.
"""

import csv
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PGG = os.environ.get("PGG", os.path.join(ROOT, "build", "pgg"))
CACHE = os.environ.get("PGG_STUDY_CACHE", os.path.join(ROOT, "runs", "study", "cells"))
RESULTS = os.path.join(ROOT, "docs", "results")
LOG = os.path.join(RESULTS, "runs.json")

SEED = 2026
DEFAULT_SIDE = 600
EXTINCT_FC = 0.01  # a realisation whose cooperators are below this share died out

# Site-percolation thresholds (percent) of the square lattice for the
# neighbourhoods of the first 4, 8, 12 and 20 offsets.
THRESHOLD = {4: 59.27, 8: 40.73, 12: 29.2, 20: 19.6}


def rg_text(rg_c):
    """The decimal text of r/G given in hundredths."""
    return "%d.%02d" % divmod(rg_c, 100)


class Cell:
    """One point of the plan, run with --realisations n."""

    def __init__(self, ni, ln, rg_c, density, n, side=DEFAULT_SIDE):
        self.ni, self.ln, self.rg_c, self.density, self.n, self.side = (
            ni, ln, rg_c, density, n, side)

    def key(self):
        return (self.ni, self.ln, self.side, self.rg_c, self.density, self.n)

    def name(self):
        size = "" if self.side == DEFAULT_SIDE else "_L%d" % self.side
        return "ni%d_ln%d%s_rg%s_d%d_r%d_s%d" % (
            self.ni, self.ln, size, rg_text(self.rg_c), self.density, self.n, SEED)

    def directory(self):
        return os.path.join(CACHE, self.name())

    def command(self, threads):
        cmd = [PGG, "sweep", "--streams", "independent", "--seed", str(SEED),
               "--ni", str(self.ni), "--ln", str(self.ln),
               "--density", str(self.density), "--rg", rg_text(self.rg_c),
               "--realisations", str(self.n), "--threads", str(threads),
               "--quiet", "--no-progress", "--out", self.directory()]
        if self.side != DEFAULT_SIDE:
            cmd += ["--size", str(self.side)]
        return cmd

    # Order of handing out: the longest first (a driver may replace this).
    sort_key = staticmethod(lambda c: -c.cost())

    def cost(self):
        """A rough guess of the work, for handing out the longest first."""
        return self.n * self.density * self.side * self.side * (self.ni + 1)

    def __repr__(self):
        return self.name()


def finished(cell):
    """The realisation rows of a cell that has run to completion, else None."""
    d = cell.directory()
    try:
        with open(os.path.join(d, "run.json")) as f:
            if not json.load(f).get("complete"):
                return None
        with open(os.path.join(d, "realisations.csv")) as f:
            rows = list(csv.DictReader(f))
    except (OSError, ValueError):
        return None
    if len(rows) != cell.n:
        return None
    return rows


def realisation_fc(rows):
    """Each realisation's share of cooperators, cnum / agents, in order."""
    return [int(r["cnum"]) / int(r["agents"]) for r in
            sorted(rows, key=lambda r: int(r["realisation"]))]


def load_log():
    try:
        with open(LOG) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def append_log(entry):
    os.makedirs(RESULTS, exist_ok=True)
    log = load_log()
    log.append(entry)
    with open(LOG + ".tmp", "w") as f:
        json.dump(log, f, indent=1)
        f.write("\n")
    os.replace(LOG + ".tmp", LOG)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def run_cells(cells, capacity, on_done=None, deadline=None, label="cells", external=()):
    """Run every cell not yet in the cache with at most `capacity` threads in
    all.  A cell gets min(its realisations, free threads) threads.
    on_done(cell, rows) may return further cells to run.  No new cell starts
    after `deadline` (seconds since the epoch).  Returns {key: rows} of every
    finished cell, cached ones included, and appends a record of the wall
    time, threads and load averages to the run log.  `external` lists
    (pid, threads) of runs started elsewhere whose threads count against
    the capacity until they end."""
    start = time.time()
    load_start = os.getloadavg()
    results = {}
    pending = []
    seen = set()
    ran = 0
    thread_seconds = 0.0

    def add(new):
        for c in new or []:
            if c.key() in seen:
                continue
            seen.add(c.key())
            rows = finished(c)
            if rows is not None:
                results[c.key()] = rows
                add(on_done(c, rows) if on_done else None)
            else:
                pending.append(c)
        pending.sort(key=Cell.sort_key)

    add(cells)
    running = []  # (process, cell, threads, start time)
    external = list(external)
    free = capacity - sum(t for _, t in external)
    skipped = []
    while pending or running:
        for pid, t in list(external):
            if not alive(pid):
                external.remove((pid, t))
                free += t
        while pending and free > 0:
            if deadline is not None and time.time() > deadline:
                skipped.extend(pending)
                pending.clear()
                break
            ready = [c for c in pending if getattr(c, "retry_at", 0) <= time.time()]
            if not ready:
                break
            c = ready[0]
            pending.remove(c)
            rows = finished(c)
            if rows is not None:  # finished meanwhile by a run started elsewhere
                results[c.key()] = rows
                add(on_done(c, rows) if on_done else None)
                continue
            t = min(c.n, free)
            os.makedirs(os.path.dirname(c.directory()), exist_ok=True)
            p = subprocess.Popen(c.command(t), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            running.append((p, c, t, time.time()))
            free -= t
        time.sleep(0.2)
        still = []
        for p, c, t, t0 in running:
            if p.poll() is None:
                still.append((p, c, t, t0))
                continue
            free += t
            ran += 1
            thread_seconds += t * (time.time() - t0)
            err = p.stderr.read().decode(errors="replace")
            rows = finished(c)
            if p.returncode != 0 and "another run is using this directory" in err:
                c.retry_at = time.time() + 10  # a run started elsewhere has it
                pending.append(c)
                ran -= 1
                continue
            if p.returncode != 0 or rows is None:
                print("%s: failed (status %d): %s" % (c, p.returncode, err.strip()),
                      file=sys.stderr)
                continue
            results[c.key()] = rows
            print("%s done in %.1f s on %d threads" % (c, time.time() - t0, t),
                  file=sys.stderr, flush=True)
            add(on_done(c, rows) if on_done else None)
        running = still
    wall = time.time() - start
    append_log({
        "label": label,
        "command": " ".join(sys.argv),
        "started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start)),
        "wall_seconds": round(wall, 1),
        "threads": capacity,
        "cells_run": ran,
        "cells_cached": len(results) - ran,
        "cells_skipped_at_deadline": len(skipped),
        "busy_thread_seconds": round(thread_seconds, 1),
        "load_average_start": [round(x, 2) for x in load_start],
        "load_average_end": [round(x, 2) for x in os.getloadavg()],
    })
    if skipped:
        print("deadline reached: %d cells not run" % len(skipped), file=sys.stderr)
    return results


def cell_summary(rows):
    """(Fc, standard error of Fc, realisations, per-realisation Fc)."""
    fcs = realisation_fc(rows)
    n = len(fcs)
    mean = sum(fcs) / n
    if n > 1:
        var = sum((x - mean) ** 2 for x in fcs) / (n - 1)
        se = (var / n) ** 0.5
    else:
        se = float("nan")
    return mean, se, n, fcs


def write_csv(path, header, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)
    os.replace(path + ".tmp", path)


def read_csv(path):
    with open(path) as f:
        return list(csv.DictReader(f))
