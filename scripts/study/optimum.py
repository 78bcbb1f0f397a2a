#!/usr/bin/python3
"""The optimal density: where the cooperators' extinction threshold r_C(rho)
is lowest, with its error, from the survival tables extinction.py wrote
(docs/results/survival_rho*.csv; no run needed).

For each (NI = LN, side, update rule): r_C at every density is the logistic
fit of its survival points (survival.estimate); the optimum is the density
of the lowest r_C.  Its error comes from BOOTSTRAP resamples of the
realisations within every (density, r/G): each resample refits r_C at every
density and takes the density of the lowest, and the central 95 % of those
densities is the interval quoted.  Only densities whose r_C is resolved
(quoted error at most MAX_ERROR) are candidates: below the percolation
threshold the survival probability hardly depends on r/G and its crossing
of 1/2 can fall anywhere.  Beside it, the site-percolation threshold of the
graph (one graph: NI = LN).

Writes docs/results/optimum.csv.

    scripts/study/optimum.py
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import survival  # noqa: E402
import study  # noqa: E402

BOOTSTRAP = 200
MAX_ERROR = 0.02   # densities whose r_C is quoted less precisely are not candidates


def curves():
    """{(ni, size, rule): {density: [(r, n, k)]}} of the cooperators over
    every survival_rho*.csv."""
    out = {}
    for name in sorted(os.listdir(survival.RESULTS)):
        if not (name.startswith("survival_rho") and name.endswith(".csv")):
            continue
        for p in study.read_csv(os.path.join(survival.RESULTS, name)):
            if p["kind"] != "cooperators":
                continue
            key = (int(p["ni"]), int(p["size"]), p["update"])
            points = out.setdefault(key, {}).setdefault(int(p["density"]), {})
            points[float(p["rg"])] = (float(p["rg"]), int(p["realisations"]), int(p["survived"]))
    return {k: {d: sorted(v.values()) for d, v in c.items()} for k, c in out.items()}


def optimum(points, seed=2027):
    """(density, r_C there, its error, densities of the bootstrap's lowest r_C,
    densities left out) over the densities whose r_C is resolved (quoted
    error at most MAX_ERROR)."""
    rng = np.random.default_rng(seed)
    resolved = {d: p for d, p in points.items() if survival.estimate(p, "cooperators")["error"] <= MAX_ERROR}
    fits = {d: survival.logistic_fit(p, "cooperators") for d, p in resolved.items()}
    best = min(fits, key=lambda d: fits[d][0])
    e = survival.estimate(points[best], "cooperators")
    lows = []
    for _ in range(BOOTSTRAP):
        r0 = {}
        for d, p in resolved.items():
            resampled = [(r, n, int(rng.binomial(n, k / n))) for r, n, k in p]
            r0[d] = survival.logistic_fit(resampled, "cooperators", start=fits[d])[0]
        lows.append(min(r0, key=r0.get))
    return best, e["r0"], e["error"], lows, sorted(set(points) - set(resolved))


def main():
    rows = []
    for (ni, size, rule), points in sorted(curves().items()):
        fine = sorted(points)
        best, r0, err, lows, left_out = optimum(points)
        lo, hi = np.percentile(lows, [2.5, 97.5])
        share = sum(1 for d in lows if d == best) / len(lows)
        rows.append([ni, ni, size, rule, len(fine), best, "%.4f" % r0, "%.4f" % err, "%g" % lo, "%g" % hi,
                     "%.2f" % share, study.THRESHOLD[ni], " ".join(str(d) for d in left_out)])
        print("NI = LN = %d, L %d, %s: lowest r_C %.4f +- %.4f at %d %% (bootstrap 95 %%: %g-%g %%, "
              "%.0f %% of resamples at %d), threshold %.2f %%" % (ni, size, rule, r0, err, best, lo, hi,
                                                                   100 * share, best, study.THRESHOLD[ni]))
    study.write_csv(os.path.join(survival.RESULTS, "optimum.csv"),
                    ["ni", "ln", "size", "update", "densities", "optimum", "rc", "rc_error", "optimum_lo",
                     "optimum_hi", "share_at_optimum", "percolation_threshold", "unresolved"], rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
