#!/bin/sh
# Runs the mpirun command line given as arguments, writing its sweep into
# ./out, and kills its rank 0 (the rank that writes) with SIGKILL at its
# second checkpoint (the journal's first record), the one saved when the
# first realisation has finished: the realisations handed out first are all of the cells with
# the most agents, which come after the first cell, so the checkpoint holds
# that one as finished ahead of its turn (pending); Open MPI then aborts
# the whole job. The library named by PGG_FREEZE_LIBRARY (freeze_at.cpp),
# preloaded, stops rank 0 right after that checkpoint is in place, so the
# kill lands there, never after the job has moved on or ended. Fails when
# the job ends before that, no rank 0 is found among mpirun's children, or
# the checkpoint holds nothing pending.
# Usage: PGG_FREEZE_LIBRARY=LIBRARY sweep_kill_rank.sh MPIRUN [ARGUMENTS...]
# A sanitizer build's runtime would refuse to come after the preloaded library.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$PGG_FREEZE_LIBRARY \
    PGG_FREEZE_AT="sweep.journal 1" "$@" &
job=$!
# The states of process $1's threads, each once: "T" when it is stopped; a
# process that has ended shows "Z", or nothing once it has been waited for.
states() { cat /proc/"$1"/task/*/stat 2> /dev/null | sed 's/^.*) \(.\).*/\1/' | sort -u | tr -d '\n'; }
rank0=
until [ -n "$rank0" ] && [ "$(states "$rank0")" = T ]; do
    case $(states "$job") in
        *Z* | "")
            wait "$job"
            echo "the job ended by itself (status $?) before it could be killed" >&2
            exit 1 ;;
    esac
    # Rank 0 saves its first checkpoint at the start: seen before the
    # children are looked through, it says that rank 0 is among them.
    started=$([ -f out/sweep.checkpoint ] && echo yes)
    for child in $(ps -o pid= --ppid "$job"); do
        if tr '\0' '\n' < "/proc/$child/environ" 2> /dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=0'; then
            rank0=$child
        fi
    done
    if [ -z "$rank0" ] && [ -n "$started" ]; then
        echo "no rank 0 among the children of mpirun (pid $job)" >&2
        kill -9 $(ps -o pid= --ppid "$job") "$job"
        exit 1
    fi
    sleep 0.01
done
if ! grep -q '"pending":{"drop":0,"insert":\[\[0,{' out/sweep.journal; then
    echo "rank 0 (pid $rank0) stopped at its second checkpoint, which holds nothing pending" >&2
    kill -9 "$rank0"
    wait "$job"
    exit 1
fi
kill -9 "$rank0"
wait "$job"
echo "killed rank 0 (pid $rank0) at its second checkpoint; mpirun ended with status $?"
