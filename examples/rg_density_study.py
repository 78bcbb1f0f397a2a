#!/usr/bin/python3
"""A small r/G x density study from Python: the sweep into DataFrames, a
heat map of Fc, and a lattice movie of the study's most interesting cell.

    PYTHONPATH=build/python /usr/bin/python3 examples/rg_density_study.py [OUT_DIR]

OUT_DIR (default: example-out) receives the sweep's files, heatmap.png and
movie.gif. Each step prints its run time.
"""

import os
import sys
import time

import pgg


def timed(what, work):
    start = time.monotonic()
    result = work()
    print("%-44s %7.1f s" % (what, time.monotonic() - start), flush=True)
    return result


def main(out):
    # 1. The study: 5 densities x 4 values of r/G at NI = 4, LN = 8, two
    #    realisations per cell on independent streams (run in parallel).
    study = timed("sweep: 20 cells x 2 realisations", lambda: pgg.sweep(
        ln=8, ni=4, density=range(20, 101, 20), rg=[0.6, 0.8, 1.0, 1.2], seed=2026,
        streams="independent", realisations=2, out=os.path.join(out, "sweep"), threads=4))
    cells = study.cells
    print(cells[["density", "rg", "fc", "sd_cnum"]].to_string(index=False))

    # 2. A heat map of Fc over density x r/G.
    timed("heat map", lambda: pgg.plot.save(pgg.plot.heatmap(cells), os.path.join(out, "heatmap.png")))

    # 3. The most interesting cell: the one whose Fc is nearest to half,
    #    where cooperators and defectors live side by side. Its first
    #    realisation, stepped by hand, is exactly the sweep's realisation 0.
    cell = cells.iloc[(cells.fc - 0.5).abs().argmin()]
    print("most interesting cell: density %d%%, r/G %g, Fc %.3f" % (cell.density, cell.rg, cell.fc))
    r = pgg.Realisation(int(cell.ni), int(cell.ln), int(cell.density), study.seed, "independent",
                        rg=float(cell.rg), n=0, threads=4)
    frames = timed("movie: 41 frames, 5 steps apart", lambda: pgg.plot.movie(
        r, range(0, 201, 5), os.path.join(out, "movie.gif")))
    print("movie.gif: steps %d to %d, %d cooperators at the end" % (frames[0], frames[-1], r.cooperators))


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "example-out"
    os.makedirs(target, exist_ok=True)
    main(target)
