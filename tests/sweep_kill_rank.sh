#!/bin/sh
# Runs the mpirun command line given as arguments, writing its sweep into
# ./out, and kills its rank 0 (the rank that writes) with SIGKILL once the
# checkpoint holds a realisation finished ahead of its turn (pending); Open MPI then
# aborts the whole job. Fails when the job ends before that or no rank 0 is
# found among mpirun's children.
"$@" &
job=$!
while kill -0 "$job" 2>/dev/null; do
    if grep -q '"pending":\[{' out/sweep.checkpoint 2>/dev/null; then
        for child in $(ps -o pid= --ppid "$job"); do
            if tr '\0' '\n' < "/proc/$child/environ" 2>/dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=0'; then
                kill -9 "$child"
                wait "$job"
                echo "killed rank 0 (pid $child); mpirun ended with status $?"
                exit 0
            fi
        done
        echo "no rank 0 among the children of mpirun (pid $job)" >&2
        kill -9 "$job"
        exit 1
    fi
    sleep 0.01
done
wait "$job"
echo "the job ended by itself (status $?) before it could be killed" >&2
exit 1
