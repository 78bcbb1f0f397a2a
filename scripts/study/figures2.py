#!/usr/bin/python3
"""Figures of the second edition, from the tables the drivers wrote under
docs/results (no run needed):

  survival_full4.png   survival against r/G on the full lattice, NI = LN = 4,
                       both strategies and both update rules, with the fits
  rc_density.png       r_C against density for each (NI = LN) and rule run,
                       the percolation threshold marked
  crossing_P.png       P(r/G, L) of the cooperators at each side, with fits,
                       and the Fc of the survivors against r/G - r_c

    scripts/study/figures2.py
"""

import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

RESULTS = study.RESULTS
RULE = {"synchronous": "synchronous", "random-sequential": "random sequential"}


def table(name):
    path = os.path.join(RESULTS, name)
    return study.read_csv(path) if os.path.exists(path) else []


def logistic(r, r0, w, kind):
    s = 1.0 if kind == "cooperators" else -1.0
    return 1 / (1 + np.exp(-s * (r - r0) / w))


def survival_full4():
    pts, fits = table("survival_full4.csv"), table("extinction_full4.csv")
    if not pts:
        return
    fig, axes = plt.subplots(1, 2, figsize=(11, 4), dpi=80)
    for ax, kind in zip(axes, ("cooperators", "defectors")):
        for rule, colour in (("synchronous", "C0"), ("random-sequential", "C3")):
            mine = sorted((float(p["rg"]), int(p["survived"]) / int(p["realisations"]), int(p["realisations"]))
                          for p in pts if p["kind"] == kind and p["update"] == rule)
            if not mine:
                continue
            r = np.array([m[0] for m in mine])
            ax.plot(r, [m[1] for m in mine], "o", color=colour, label="%s (%d realisations each)"
                    % (RULE[rule], mine[0][2]))
            for f in fits:
                if f["kind"] == kind and f["update"] == rule and f["threshold"]:
                    x = np.linspace(r.min(), r.max(), 400)
                    ax.plot(x, logistic(x, float(f["threshold"]), float(f["width"]), kind), color=colour, lw=1)
                    ax.axvspan(float(f["lo"]), float(f["hi"]), color=colour, alpha=0.15)
        ax.axhline(0.5, color="k", lw=0.5)
        ax.set_xlabel("r/G")
        ax.set_ylabel("survival probability of the %s" % kind)
        ax.legend(fontsize=8)
    fig.suptitle("NI = LN = 4, full lattice, L = 400: survival on the largest cluster "
                 "(lines: logistic fits; bands: 95 % intervals)")
    fig.tight_layout()
    fig.savefig(os.path.join(RESULTS, "survival_full4.png"))
    plt.close(fig)


def rc_curves(ax, rows, ni, zoom):
    """r_C against density at every side and rule into ax (zoom: the sides
    other than 200 too, and only densities within 10 of the threshold)."""
    for rule, colour in (("synchronous", "C0"), ("random-sequential", "C3")):
        for size, fmt in (("200", "o-"), ("100", "s:"), ("400", "^--")):
            mine = sorted((int(r["prate"]), float(r["threshold"]), float(r["lo"]), float(r["hi"]))
                          for r in rows if int(r["ni"]) == ni and r["update"] == rule and r["size"] == size
                          and (not zoom or abs(int(r["prate"]) - study.THRESHOLD[ni]) <= 10))
            if not mine or (size != "200" and not zoom):
                continue
            d = [m[0] for m in mine]
            y = np.array([m[1] for m in mine])
            err = [y - np.array([m[2] for m in mine]), np.array([m[3] for m in mine]) - y]
            ax.errorbar(d, y, yerr=err, fmt=fmt, color=colour, capsize=2, ms=4, lw=1,
                        label="%s, L = %s" % (RULE[rule], size))
    ax.axvline(study.THRESHOLD[ni], color="k", ls=":", lw=1, label="site percolation %.2f %%" % study.THRESHOLD[ni])
    ax.set_xlabel("density (%)")
    ax.set_ylabel("r_C: cooperators die out below (95 % intervals)")
    ax.set_title("NI = LN = %d%s" % (ni, ", around the threshold" if zoom else ", L = 200"))
    ax.legend(fontsize=7)


def rc_density():
    found = {}  # a later table's threshold replaces an earlier one's (the seeds pooled)
    for name in ("extinction_rho4.csv", "extinction_rho4L.csv", "extinction_rho4L_seeds2.csv", "extinction_rho4S.csv",
                 "extinction_rho8.csv", "extinction_rho8_random-sequential.csv", "extinction_rho8L.csv"):
        for r in table(name):
            if r["threshold"]:
                found[(r["ni"], r["prate"], r["size"], r["update"])] = r
    rows = list(found.values())
    rows = [r for r in rows if float(r["error"]) <= 0.02]  # the resolved ones (optimum.py's rule)
    if not rows:
        return
    nis = sorted({int(r["ni"]) for r in rows})
    fig, axes = plt.subplots(len(nis), 2, figsize=(12, 4.5 * len(nis)), dpi=80, squeeze=False)
    for row, ni in zip(axes, nis):
        rc_curves(row[0], rows, ni, False)
        rc_curves(row[1], rows, ni, True)
    fig.tight_layout()
    fig.savefig(os.path.join(RESULTS, "rc_density.png"))
    plt.close(fig)


def crossing():
    cells, fits = table("crossing.csv"), {int(f["size"]): f for f in table("crossing_fit.csv")}
    if not cells:
        return
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=80)
    for i, size in enumerate(sorted(fits)):
        mine = sorted((float(c["rg"]), int(c["coop_survived"]) / int(c["realisations"]))
                      for c in cells if int(c["size"]) == size and c["realisations"])
        colour = "C%d" % i
        ax.plot([m[0] for m in mine], [m[1] for m in mine], "o", color=colour,
                label="L = %d (%s realisations)" % (size, fits[size]["realisations"]))
        x = np.linspace(0.7695, 0.7855, 300)
        ax.plot(x, logistic(x, float(fits[size]["rc"]), float(fits[size]["width"]), "cooperators"),
                color=colour, lw=1)
    ax.axhline(0.5, color="k", lw=0.5)
    ax.set_xlabel("r/G")
    ax.set_ylabel("P(cooperators survive)")
    ax.legend(fontsize=8)
    for i, size in enumerate(sorted(fits)):
        mine = sorted((float(c["rg"]), float(c["fc_survivors"]), float(c["se_fc_survivors"]))
                      for c in cells if int(c["size"]) == size and c["fc_survivors"] != "nan"
                      and c["se_fc_survivors"] != "nan")
        if mine:
            bx.errorbar([m[0] for m in mine], [m[1] for m in mine], yerr=[m[2] for m in mine], fmt="o",
                        color="C%d" % i, capsize=2, ms=4, label="L = %d" % size)
    for e in table("crossing_exponents.csv"):
        if e["quantity"].startswith("fc_survivors_L") and e["quantity"].endswith("_rc_fixed") and e.get("amplitude"):
            rc, beta, amp = float(e["rc"]), float(e["exponent"]), float(e["amplitude"])
            x = np.linspace(rc, 0.822, 400)
            side = e["quantity"][14:17]
            bx.plot(x, amp * (x - rc) ** beta, lw=0.8, color="k", ls="--" if side == "800" else ":",
                    label="L = %s: A (r/G - %.4f)^%.2f, r_c its crossing" % (side, rc, beta))
    bx.set_xlabel("r/G")
    bx.set_ylabel("Fc of the survivors (± s.e.)")
    bx.set_xlim(0.769, 0.823)
    bx.set_ylim(0, None)
    bx.legend(fontsize=7)
    fig.suptitle("NI = LN = 4, full lattice, synchronous: finite size at the critical value")
    fig.tight_layout()
    fig.savefig(os.path.join(RESULTS, "crossing_P.png"))
    plt.close(fig)


def main():
    survival_full4()
    rc_density()
    crossing()
    return 0


if __name__ == "__main__":
    sys.exit(main())
