#!/usr/bin/env python3
"""Model of the classic chain run ahead over a finished classic run.

Reads the realisations.csv of a classic-stream `pgg sweep` run (one row per
realisation, in plan order) and replays its realisations as the run-ahead
chain would run them on T threads, for several prediction rules: the head
runs from the true position; each later realisation starts once the one
before it has placed its agents and a thread is free, from the position the
predictions give; a realisation started on a prediction that turns out wrong
is cancelled when the event that refutes it arrives (an early probe pass, a
failed probe at the predicted length, or the third realisation's cnum), and
everything after it goes with it. Prints, for each rule and T, the modelled
wall time, the speed-up over one thread and the share of the thread time
thrown away.

What a realisation costs: --cost seconds (default) takes the file's
`seconds` column, which is right for a run made with --threads 1; --cost
agents takes agents x (relax_steps + 100) agent-steps at --ns-per-agent-step,
a proxy when the seconds came from several threads sharing each step. Within
a realisation the steps are taken to cost the same; placement and the
neighbourhoods take --place-ns-per-agent first (measured: 45 ms at 270000
agents). Learners are not in the file and are not needed: a position is right
exactly when the relaxation lengths before it are, as long as every
realisation has learners, which holds for every plan with LN > 0.

A realisation that started from a wrong position is not in the file; it is
taken to hold its thread for as long as the right one would, or until it is
cancelled. Realisations running side by side slow each other down (memory
and cache): each duration is scaled by 1 + (S - 1) (T - 1) / 14, S =
--slowdown-15 (1.15 measured for fifteen at once over a whole plan).

    python3 bench/run_ahead_model.py RUN_DIR/realisations.csv [--threads 1,2,4,8,15]
"""

import argparse
import csv
import heapq
import itertools
import sys

CAP = 20000
PROBE_EVERY = 1000
PROBE_STEPS = 25
SAMPLES = 100
AGREEMENT_LIMIT = 30
FIRST_PASS = PROBE_STEPS + 1


def possible_at_least(steps):
    """The smallest relaxation length the protocol can give that is >= steps."""
    if steps <= FIRST_PASS:
        return FIRST_PASS
    k = -(-(steps - FIRST_PASS) // PROBE_EVERY)
    return CAP if k * PROBE_EVERY >= CAP else min(k * PROBE_EVERY + FIRST_PASS, CAP)


def cell_ends(cnums):
    """The sweep's agreement test over a cell's cnum values so far: True when it needs no more."""
    ref1 = ref2 = -1
    n = 0
    done = False
    for c in cnums:
        if ref1 < 0:
            ref1 = c
        elif ref2 < 0:
            ref2 = c
        elif abs(ref1 - c) + abs(ref1 - ref2) < AGREEMENT_LIMIT:
            return True
        else:
            ref1 = ref2 = -1
        n += 1
        done = n >= 5
    return done


class Realisation:
    __slots__ = ("index", "cell", "n", "agents", "relax", "cnum", "seconds", "ends", "place", "duration", "cell_cnums")


def read_run(path, cost, ns_per_agent_step, place_ns_per_agent):
    """The realisations of a classic run in plan order, with their cells and agreement outcomes."""
    rows = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            rows.append(row)
    if not rows:
        sys.exit(f"{path}: no realisations")
    out = []
    cell = -1
    key = None
    cnums = []
    for i, row in enumerate(rows):
        r = Realisation()
        k = (row["ni"], row["ln"], row.get("density", row.get("prate")), row.get("rg"), row.get("noise"))
        n = int(row["realisation"])
        if n == 0:
            cell += 1
            key = k
            cnums = []
        elif k != key or n != out[-1].n + 1:
            sys.exit(f"{path}:{i + 2}: realisation {n} does not follow its cell's realisation {out[-1].n}")
        r.index = i
        r.cell = cell
        r.n = n
        r.agents = int(row["agents"])
        r.relax = int(row["relax_steps"])
        r.cnum = int(row["cnum"])
        r.seconds = float(row["seconds"])
        cnums.append(r.cnum)
        r.cell_cnums = list(cnums)
        r.ends = cell_ends(cnums)
        r.place = place_ns_per_agent * 1e-9 * r.agents
        if cost == "seconds":
            r.duration = max(r.seconds, r.place * 1.01)
        else:
            r.duration = r.place + ns_per_agent_step * 1e-9 * r.agents * (r.relax + SAMPLES)
        out.append(r)
    for a, b in zip(out, out[1:]):
        if a.ends != (b.cell != a.cell):
            sys.exit(f"{path}: cell {a.cell} has {a.n + 1} realisations, which the agreement test does not give")
    return out


# --- Prediction rules: (relax rule, ends rule) ---
# A relax rule gets the realisation, the lengths before it in plan order (known
# or predicted, oldest first) and the smallest length its probes still allow.

def relax_cap(r, before, at_least):
    return CAP


def relax_previous(r, before, at_least):
    """The length of the realisation before it in plan order, or the cap."""
    if before and before[-1] >= at_least:
        return before[-1]
    return CAP


def relax_previous_in_cell(r, before, at_least):
    """The cell's previous realisation's length; the cap for a cell's first."""
    if r.n > 0 and before[-1] >= at_least:
        return before[-1]
    return CAP


def relax_longest_of_last_three(r, before, at_least):
    """The longest of the last three lengths, or the cap."""
    last = [b for b in before[-3:] if b >= at_least]
    return max(last) if last else CAP


def relax_repeat(r, before, at_least):
    """A length the two realisations before it both ran, else the cap."""
    if len(before) >= 2 and before[-1] == before[-2] and before[-1] >= at_least:
        return before[-1]
    return CAP


def relax_next_probe(r, before, at_least):
    """Each probe predicted to pass: the worst case, for contrast."""
    return at_least


def relax_oracle(r, before, at_least):
    """The true length: no rule can do better."""
    return r.relax


def ends_oracle(r, known):
    return r.ends


def ends_five(r, known):
    return False


def ends_deduced(r, known):
    """Three when the first two values so far could still agree, five otherwise."""
    if len(known) >= 2 and known[0] is not None and known[1] is not None:
        return abs(known[0] - known[1]) < AGREEMENT_LIMIT
    return False


RULES = {
    "cap": (relax_cap, ends_five),
    "previous": (relax_previous, ends_five),
    "previous-in-cell": (relax_previous_in_cell, ends_five),
    "longest-of-3": (relax_longest_of_last_three, ends_five),
    "repeat": (relax_repeat, ends_five),
    "cap+deduced-ends": (relax_cap, ends_deduced),
    "next-probe": (relax_next_probe, ends_five),
    "oracle": (relax_oracle, ends_oracle),
}


class Run:
    __slots__ = ("k", "valid", "hyp", "start", "placed_at", "finish_at", "step", "probes", "last_counter",
                 "known", "predicted", "pred_ends", "finished")


def simulate(real, threads, relax_rule, ends_rule, slowdown_15):
    """Modelled wall time and share of thread time wasted by the chain on `threads` threads.

    At every event the road is walked from the head, as the chain does: each
    realisation's run is kept only while the beliefs it was started on (the
    lengths and agreement outcomes before it, known or predicted) still stand.
    """
    scale = 1.0 + (slowdown_15 - 1.0) * (threads - 1) / 14.0
    total = len(real)
    events = []  # (time, seq, kind, run)
    seq = itertools.count()
    runs = []    # live runs
    state = {"head": 0, "now": 0.0, "wasted": 0.0, "useful": 0.0, "running": 0}

    def push(t, kind, run):
        heapq.heappush(events, (t, next(seq), kind, run))

    def start(k, hyp, valid):
        r = real[k]
        run = Run()
        run.k, run.hyp, run.valid = k, hyp, valid
        run.start = state["now"]
        run.placed_at = run.start + r.place * scale
        run.step = (r.duration - r.place) * scale / (r.relax + SAMPLES)
        run.probes, run.last_counter, run.known = 0, -1, False
        run.predicted, run.pred_ends, run.finished = 0, None, False
        push(run.placed_at, "placed", run)
        if valid:
            run.finish_at = run.placed_at + (r.relax + SAMPLES) * run.step
            push(run.placed_at + FIRST_PASS * run.step, "probe", run)
        else:
            # From a wrong position: its own course is unknown; as long as the right one.
            run.finish_at = run.start + r.duration * scale
        push(run.finish_at, "finished", run)
        runs.append(run)
        state["running"] += 1

    def drop(run):
        if run.finished:
            state["wasted"] += run.finish_at - run.start
        else:
            state["wasted"] += state["now"] - run.start
            state["running"] -= 1
        runs.remove(run)

    def at_least(run):
        if run.last_counter < 0:
            return FIRST_PASS
        return possible_at_least(run.last_counter + FIRST_PASS + 1)

    def predict_relax(run, before):
        r = real[run.k]
        low = at_least(run)
        run.predicted = possible_at_least(max(relax_rule(r, before, low), low))

    def walk():
        now = state["now"]
        head = state["head"]
        beliefs = []   # (relax, ends) of each slot from the head on
        lengths = [real[j].relax for j in range(max(0, head - 5), head)]
        cnums = {}     # slot -> cnum, once known on this road
        k = head
        kept = set()
        missing = None
        while k < total:
            hyp = tuple(beliefs)
            run = next((x for x in runs if x.k == k and x.hyp == hyp), None)
            if run is None:
                missing = (k, hyp)
                break
            kept.add(id(run))
            if now < run.placed_at:
                break
            r = real[run.k]
            if run.valid and run.known:
                relax = r.relax
            else:
                if run.predicted == 0 or (run.valid and run.predicted < at_least(run)):
                    predict_relax(run, lengths)
                relax = run.predicted
            if run.valid and run.finished:
                cnums[k] = r.cnum
            ends = r.ends
            if r.n == 2:
                known = [cnums.get(j, real[j].cnum if j < head else None) for j in range(k - 2, k + 1)]
                if run.valid and None not in known:
                    ends = r.ends
                else:
                    if run.pred_ends is None:
                        run.pred_ends = ends_rule(r, known[:2])
                    ends = run.pred_ends
            beliefs.append((relax, ends))
            lengths.append(relax)
            if ends and r.cell == real[-1].cell:
                break
            k += 1
        for x in list(runs):
            if id(x) not in kept and not (x.k < head):
                drop(x)
        if missing is not None and state["running"] < threads:
            mk, hyp = missing
            valid = all(b == (real[head + i].relax, real[head + i].ends) for i, b in enumerate(hyp))
            start(mk, hyp, valid)

    walk()
    while state["head"] < total:
        if not events:
            sys.exit("model stalled")
        now, _, kind, run = heapq.heappop(events)
        if run not in runs:
            continue
        state["now"] = now
        r = real[run.k]
        if kind == "probe":
            counter = run.probes * PROBE_EVERY
            run.probes += 1
            run.last_counter = counter
            if r.relax == counter + FIRST_PASS or counter + PROBE_EVERY >= CAP:
                run.known = True
            else:
                push(now + PROBE_EVERY * run.step, "probe", run)
        elif kind == "finished":
            run.finished = True
            state["running"] -= 1
            while True:
                head = next((x for x in runs if x.k == state["head"] and x.finished and x.valid), None)
                if head is None:
                    break
                state["useful"] += head.finish_at - head.start
                runs.remove(head)
                # Later runs started on a wrong belief about the head go; the
                # others forget it, being known now.
                truth = (real[head.k].relax, real[head.k].ends)
                for x in list(runs):
                    if x.k > state["head"]:
                        if x.hyp[0] != truth:
                            drop(x)
                        else:
                            x.hyp = x.hyp[1:]
                state["head"] += 1
        walk()
    busy = state["useful"] + state["wasted"]
    return state["now"], state["wasted"] / busy if busy else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("csv", help="realisations.csv of a classic-stream run")
    ap.add_argument("--threads", default="1,2,4,8,15")
    ap.add_argument("--rules", default=",".join(RULES))
    ap.add_argument("--cost", choices=("seconds", "agents"), default="seconds")
    ap.add_argument("--ns-per-agent-step", type=float, default=2.0)
    ap.add_argument("--place-ns-per-agent", type=float, default=170.0)
    ap.add_argument("--slowdown-15", type=float, default=1.15)
    args = ap.parse_args()
    real = read_run(args.csv, args.cost, args.ns_per_agent_step, args.place_ns_per_agent)
    threads = [int(t) for t in args.threads.split(",")]
    rules = args.rules.split(",")
    for name in rules:
        if name not in RULES:
            sys.exit(f"unknown rule {name}; the rules are {', '.join(RULES)}")
    capped = sum(r.relax == CAP for r in real)
    cells = real[-1].cell + 1
    fives = sum(1 for r in real if r.n == 4)
    serial = sum(r.duration for r in real)
    print(f"{args.csv}: {len(real)} realisations in {cells} cells, {capped} at the cap, {fives} cells of five; "
          f"one thread {serial:.1f} s ({args.cost})")
    print(f"{'rule':<18} {'T':>3} {'wall (s)':>10} {'speed-up':>9} {'wasted':>7}")
    for name in rules:
        relax_rule, ends_rule = RULES[name]
        for t in threads:
            wall, waste = simulate(real, t, relax_rule, ends_rule, args.slowdown_15)
            print(f"{name:<18} {t:>3} {wall:>10.1f} {serial / wall:>8.2f}x {100 * waste:>6.1f}%")


if __name__ == "__main__":
    main()
