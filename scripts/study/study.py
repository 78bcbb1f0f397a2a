"""Shared machinery of the study drivers: one `pgg sweep` run per cell, a
thread-token scheduler, a cache of finished cells, the run log, and the
tables' reading and writing.

A cell is one (NI, LN, side, r/G, density, realisations) point run with the
independent streams by the program PGG names (build/pgg by default): the
cells of critical.py, heatmap.py and finite_size.py.  Every cell runs in a
directory of its own under the cache (runs/study/cells by default, or
PGG_STUDY_CACHE), named after the cell; a cell whose run.json says
"complete": true is read back instead of being run again, so reruns of a
driver cost only the cells that are missing.  The survival cells of
survival.py live beside that directory.

Every driver writes its tables and figures to docs/results, or to the
directory PGG_STUDY_RESULTS names (a trial run that must leave the
committed tables alone), and its run log there too.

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
sys.path.insert(0, os.path.join(ROOT, "python"))
from pgg import _files  # noqa: E402  (the package of this checkout)

PGG = os.environ.get("PGG", os.path.join(ROOT, "build", "pgg"))
CACHE = os.environ.get("PGG_STUDY_CACHE", os.path.join(ROOT, "runs", "study", "cells"))
RESULTS = os.environ.get("PGG_STUDY_RESULTS", os.path.join(ROOT, "docs", "results"))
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
    """The realisation rows (typed, see _files.read_typed_rows) of a cell
    that has run to completion, else None."""
    d = cell.directory()
    try:
        if not _files.read_record(os.path.join(d, _files.RECORD_FILE)).get("complete"):
            return None
        rows = _files.read_typed_rows(os.path.join(d, _files.REALISATIONS_FILE))
    except (OSError, ValueError):
        return None
    if len(rows) != cell.n:
        return None
    return rows


def realisation_fc(rows):
    """Each realisation's share of cooperators, cnum / agents, in order."""
    return [r["cnum"] / r["agents"] for r in sorted(rows, key=lambda r: r["realisation"])]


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


class CellRun:
    """What one run_cells call holds: the cells waiting and running, the rows
    of those finished, and the threads free."""

    def __init__(self, capacity, on_done, deadline, external):
        self.on_done, self.deadline = on_done, deadline
        self.results = {}
        self.pending = []
        self.running = []  # (process, cell, threads, start time)
        self.seen = set()
        self.skipped = []
        self.ran = 0
        self.thread_seconds = 0.0
        self.external = list(external)
        self.free = capacity - sum(t for _, t in self.external)

    def add(self, new):
        """Takes new cells: those finished already are results (and may
        bring further cells), the others wait, the longest first."""
        for c in new or []:
            if c.key() in self.seen:
                continue
            self.seen.add(c.key())
            rows = finished(c)
            if rows is not None:
                self.done(c, rows)
            else:
                self.pending.append(c)
        self.pending.sort(key=Cell.sort_key)

    def done(self, cell, rows):
        self.results[cell.key()] = rows
        self.add(self.on_done(cell, rows) if self.on_done else None)

    def release_external(self):
        """The threads of the runs started elsewhere that have ended."""
        for pid, t in list(self.external):
            if not alive(pid):
                self.external.remove((pid, t))
                self.free += t

    def start_ready(self):
        """Starts waiting cells while threads are free, none after the
        deadline; a cell finished meanwhile elsewhere is taken as it is."""
        while self.pending and self.free > 0:
            if self.deadline is not None and time.time() > self.deadline:
                self.skipped.extend(self.pending)
                self.pending.clear()
                return
            ready = [c for c in self.pending if getattr(c, "retry_at", 0) <= time.time()]
            if not ready:
                return
            c = ready[0]
            self.pending.remove(c)
            rows = finished(c)
            if rows is not None:  # finished meanwhile by a run started elsewhere
                self.done(c, rows)
                continue
            t = min(c.n, self.free)
            os.makedirs(os.path.dirname(c.directory()), exist_ok=True)
            p = subprocess.Popen(c.command(t), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            self.running.append((p, c, t, time.time()))
            self.free -= t

    def collect(self):
        """Takes the runs that have ended: their rows, or a retry when a run
        started elsewhere has the directory, or a message that it failed."""
        still = []
        for p, c, t, t0 in self.running:
            if p.poll() is None:
                still.append((p, c, t, t0))
                continue
            self.free += t
            self.thread_seconds += t * (time.time() - t0)
            err = p.stderr.read().decode(errors="replace")
            rows = finished(c)
            if p.returncode != 0 and "another run is using this directory" in err:
                c.retry_at = time.time() + 10  # a run started elsewhere has it
                self.pending.append(c)
                continue
            self.ran += 1
            if p.returncode != 0 or rows is None:
                print("%s: failed (status %d): %s" % (c, p.returncode, err.strip()),
                      file=sys.stderr)
                continue
            print("%s done in %.1f s on %d threads" % (c, time.time() - t0, t),
                  file=sys.stderr, flush=True)
            self.done(c, rows)
        self.running = still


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
    run = CellRun(capacity, on_done, deadline, external)
    run.add(cells)
    while run.pending or run.running:
        run.release_external()
        run.start_ready()
        time.sleep(0.2)
        run.collect()
    append_log({
        "label": label,
        "command": " ".join(sys.argv),
        "started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start)),
        "wall_seconds": round(time.time() - start, 1),
        "threads": capacity,
        "cells_run": run.ran,
        "cells_cached": len(run.results) - run.ran,
        "cells_skipped_at_deadline": len(run.skipped),
        "busy_thread_seconds": round(run.thread_seconds, 1),
        "load_average_start": [round(x, 2) for x in load_start],
        "load_average_end": [round(x, 2) for x in os.getloadavg()],
    })
    if run.skipped:
        print("deadline reached: %d cells not run" % len(run.skipped), file=sys.stderr)
    return run.results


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
    """The rows of a table written by write_csv, as dicts of their texts."""
    return _files.read_text_rows(path)


def run_parts(program, parts, default, argv, after=None):
    """Runs the parts named in argv (default: those in default) of a script
    that makes its tables or figures by part; returns the exit status, 2
    for a part it does not have. after, when set, runs after each part."""
    unknown = [name for name in argv if name not in parts]
    if unknown:
        print("%s: unknown part %s; expected %s" % (program, ", ".join(map(repr, unknown)), ", ".join(parts)),
              file=sys.stderr)
        return 2
    for name in argv or default:
        parts[name]()
        if after is not None:
            after()
    return 0
