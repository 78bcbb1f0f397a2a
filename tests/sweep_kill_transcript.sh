#!/bin/sh
# Kills `pgg sweep` runs with SIGKILL at several points, and once with
# SIGTERM, standard output going to a file, on the classic stream at 1 and
# 3 threads and on independent streams at 3, and resumes each: then
# transcript.txt is the uninterrupted transcript byte for byte, every line
# of it appears in order in the killed run's output followed by the
# resume's, and the result files are the uninterrupted run's (the seconds
# column aside). SIGTERM ends the run with status 143, its lock freed and
# its checkpoint kept, and says how to resume.
# Each run is stopped at its point by the preloaded library FREEZE
# (freeze_at.cpp) and signalled there, so the signal lands exactly at the
# point, never after the run has ended or while it is ending.
# Usage: sweep_kill_transcript.sh PGG FREEZE WORKDIR [POINTS]. POINTS are
# the signals and where each is sent, such as "KILL 2,TERM 4,KILL 9
# sweep.journal": "KILL 2" just after line 2 of realisations.csv is
# written (the header is line 1, so just after the first row), "KILL 9
# sweep.journal" just after the journal's ninth record is in place, the
# tenth checkpoint (the first, saved before any realisation, is the head).
set -u
pgg=$1
freeze=$2
work=$3
points=${4:-"KILL 2,KILL 6,KILL 11,TERM 4,KILL 15 sweep.journal"}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
plan="--seed 7 --ln 4 --ni 4 --density 2,4,6 --series"
# A sanitizer build's runtime would refuse to come after the preloaded library.
asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

fail() { echo "FAIL: $*" >&2; exit 1; }
rows() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }
# The states of process $1's threads, each once: "T" when it is stopped; a
# process that has ended shows "Z", or nothing once it has been waited for.
states() { cat /proc/"$1"/task/*/stat 2> /dev/null | sed 's/^.*) \(.\).*/\1/' | sort -u | tr -d '\n'; }
# Whether the lines of file $1 appear, in order, among those of file $2.
in_order() { awk 'BEGIN { n = 0; i = 0 } NR == FNR { want[n++] = $0; next } i < n && $0 == want[i] { i++ } END { exit (i < n) }' "$1" "$2"; }
# Every result file of $2 is in $1 with the same bytes (realisations.csv
# without its seconds column, the ninth).
same_files() {
    for want in "$2"/*.csv; do
        name=$(basename "$want")
        if [ "$name" = realisations.csv ]; then
            cut -d, -f1-8,10- "$want" > want.rows && cut -d, -f1-8,10- "$1/$name" > got.rows &&
                cmp -s want.rows got.rows || fail "$1/$name differs from $want"
        else
            cmp -s "$want" "$1/$name" || fail "$1/$name differs from $want"
        fi
    done
}

for mode in "classic 1" "classic 3" "independent 3"; do
    set -- $mode
    options="$plan --streams $1 --threads $2"
    ref="ref-$1-$2"
    "$pgg" sweep $options --out "$ref" > "$ref.out" 2> /dev/null || fail "$ref: the uninterrupted run"
    cmp -s "$ref/transcript.txt" "$ref.out" || fail "$ref: transcript.txt is not the transcript printed"
    echo "$points" | tr ',' '\n' > points.list
    while read -r point; do
        set -- $point
        signal=$1 line=$2 file=${3:-realisations.csv}
        dir="$ref-$signal-$line-$file"
        LD_PRELOAD=$freeze PGG_FREEZE_AT="$file $line" ASAN_OPTIONS=$asan \
            "$pgg" sweep $options --out "$dir" > "$dir.out" 2> "$dir.err" &
        pid=$!
        # Every thread stopped at the point stays so until signalled.
        while [ "$(states "$pid")" != T ]; do
            case $(states "$pid") in
                *Z* | "") wait "$pid"; fail "$dir: the run ended (status $?) before line $line of $file" ;;
            esac
            sleep 0.01
        done
        kill "-$signal" "$pid"
        [ "$signal" = KILL ] || kill -CONT "$pid"
        wait "$pid"
        status=$?
        if [ "$signal" = TERM ]; then
            [ "$status" -eq 143 ] || fail "$dir: SIGTERM ended the run with status $status, not 143"
            grep -q "stopped: the last checkpoint is kept; continue with --resume --out $dir" "$dir.err" ||
                fail "$dir: no word of how to resume"
            [ ! -e "$dir/.pgg-sweep.lock" ] || fail "$dir: the lock is left behind"
        else
            [ "$status" -eq 137 ] || fail "$dir: SIG$signal ended the run with status $status, not 137"
        fi
        [ -f "$dir/sweep.checkpoint" ] || fail "$dir: no checkpoint after SIG$signal (status $status)"
        "$pgg" sweep --resume --out "$dir" < /dev/null > "$dir.resumed" 2> /dev/null || fail "$dir: the resume failed"
        cmp -s "$dir/transcript.txt" "$ref.out" || fail "$dir: transcript.txt differs from the uninterrupted transcript"
        cat "$dir.out" "$dir.resumed" > "$dir.both"
        in_order "$ref.out" "$dir.both" || fail "$dir: a line of the transcript is missing from the output"
        same_files "$dir" "$ref"
        echo "$dir: signalled after $(rows "$dir.out") lines of output, resumed to the same transcript and files"
    done < points.list
done
