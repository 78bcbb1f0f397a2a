#!/bin/sh
# Whole-program timings of the classic stream: the serial path (every
# thread inside each step, PGG_RUN_AHEAD=off) against realisations run
# ahead, each pinned with taskset to the first T cores, interleaved round
# by round, with the load average before each run and the share of work
# running ahead threw away, and each run's wall time over the round's
# one-thread run. Every run's files must equal the one-thread run's (the
# seconds column aside); a difference stops the script.
#
#   bench/classic_run_ahead.sh BUILD_DIR [ROUNDS] [THREADS...]
#
# The plan is PLAN below, or the environment's PGG_BENCH_PLAN. With
# PGG_BENCH_SERIAL=off the serial path is left out at T > 1, which gives the
# efficiency table alone, e.g. for T = 1, 2, 4, 8, 15:
#
#   PGG_BENCH_SERIAL=off bench/classic_run_ahead.sh build 1 2 4 8 15
set -eu
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [THREADS...]}
rounds=${2:-2}
shift; [ $# -gt 0 ] && shift
threads=${*:-2 4}
plan=${PGG_BENCH_PLAN:---seed 1767225600 --ln 8 --ni 4 --density 5:30:5}
serial=${PGG_BENCH_SERIAL:-on}
pgg=$build/pgg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

strip_seconds() {  # realisations.csv without its seconds column
    /usr/bin/python3 -c '
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
i = rows[0].index("seconds")
for r in rows: print(",".join(r[:i] + r[i + 1:]))' "$1"
}

same_files() {  # same_files DIR REFERENCE
    for f in "$2"/*.csv; do
        name=$(basename "$f")
        if [ "$name" = realisations.csv ]; then
            strip_seconds "$f" > "$work/a"; strip_seconds "$1/$name" > "$work/b"
            cmp -s "$work/a" "$work/b" || return 1
        else
            cmp -s "$f" "$1/$name" || return 1
        fi
    done
}

# run LABEL CORES THREADS SPECULATION
run() {
    out=$work/$1
    rm -rf "$out"
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    PGG_RUN_AHEAD=$4 /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$2" \
        "$pgg" sweep $plan --threads "$3" --quiet --progress --out "$out" 2> "$work/err" ||
        { cat "$work/err"; exit 1; }
    wasted=$(tr '\r' '\n' < "$work/err" | grep -o '[0-9]*% wasted' | tail -1 || true)
    if [ -d "$work/reference" ]; then
        same_files "$out" "$work/reference" || { echo "FILES DIFFER: $1" >&2; exit 1; }
    else
        cp -r "$out" "$work/reference"
    fi
    read -r wall user sys < "$work/time"
    [ "$3" != 1 ] || one=$wall
    printf '%-28s %7.1f s wall %7.1f s cpu  %5.2f x 1 thread   load %s   %s\n' "$1" "$wall" \
        "$(echo "$user + $sys" | bc)" "$(echo "$wall / $one" | bc -l)" "$load" "${wasted:-}"
}

echo "plan: $plan"
for round in $(seq "$rounds"); do
    run "round $round: 1 thread" 0 1 off
    for t in $threads; do
        cores=0-$((t - 1))
        [ "$t" -gt 1 ] || continue
        [ "$serial" = off ] || run "round $round: $t serial" "$cores" "$t" off
        run "round $round: $t run ahead" "$cores" "$t" on
    done
done
