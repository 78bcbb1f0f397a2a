#!/usr/bin/python3
"""The second edition's tables in Markdown, from the tables the drivers
wrote under docs/results, printed to standard output (to be pasted into
docs/results.md):

    scripts/study/tables2.py [full|rho|crossing|stationary|survival]...

Thresholds are quoted as the logistic fit's crossing of 1/2 with the half
width of the quoted 95 % interval (the bootstrap interval joined with the
measured bracket); a difference of two thresholds gets the two half widths
added in quadrature.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import study  # noqa: E402

RESULTS = study.RESULTS
SHORT = {"synchronous": "sync", "random-sequential": "rand. seq."}
RULES = ("synchronous", "random-sequential")


def table(name):
    path = os.path.join(RESULTS, name)
    return study.read_csv(path) if os.path.exists(path) else []


def quoted(row):
    if not row or not row["threshold"]:
        return row["bracket"] if row and row["bracket"] in ("cut by the deadline", "not in range") else "not found"
    return "%.4f ± %.4f" % (float(row["threshold"]), float(row["error"]))


def thresholds():
    """{(ni, ln, density, size, rule, kind): row} over every extinction table."""
    out = {}
    for name in sorted(os.listdir(RESULTS)):
        if name.startswith("extinction_") and name.endswith(".csv"):
            for r in table(name):  # a later table's threshold replaces an earlier one, a cut one does not
                key = (int(r["ni"]), int(r["ln"]), int(r["prate"]), int(r["size"]), r["update"], r["kind"])
                if r["threshold"] or key not in out:
                    out[key] = r
    return out


def difference(a, b):
    if not (a and b and a["threshold"] and b["threshold"]):
        return "–"
    d = float(b["threshold"]) - float(a["threshold"])
    e = (float(a["error"]) ** 2 + float(b["error"]) ** 2) ** 0.5
    return "%+.4f ± %.4f" % (d, e)


def full():
    t = thresholds()
    print("| NI | LN | r_C synchronous | r_C random sequential | difference | r_D synchronous "
          "| r_D random sequential | difference |")
    print("|---:|---:|---|---|---|---|---|---|")
    combos = sorted({(k[0], k[1]) for k in t if k[2] == 100 and k[3] == 400})
    for ni, ln in combos:
        cells = []
        for kind in ("cooperators", "defectors"):
            s = t.get((ni, ln, 100, 400, "synchronous", kind))
            r = t.get((ni, ln, 100, 400, "random-sequential", kind))
            cells += [quoted(s), quoted(r), difference(s, r)]
        print("| %d | %d | %s |" % (ni, ln, " | ".join(cells)))


def rho():
    t = thresholds()
    for ni in (4, 8):
        keys = sorted(k for k in t if k[0] == ni and k[1] == ni and k[5] == "cooperators" and k[3] in (100, 200, 400)
                      and t[k]["plan"].startswith("rho"))
        if not keys:
            continue
        print("\nNI = LN = %d:\n" % ni)
        sizes = sorted({k[3] for k in keys} | {200})
        print("| density | " + " | ".join("r_C %s, L = %d" % (SHORT[rule], size) for rule in RULES
                                         for size in sizes) + " |")
        print("|---:|" + "---|" * (2 * len(sizes)))
        for d in sorted({k[2] for k in keys}):
            cells = [quoted(t.get((ni, ni, d, size, rule, "cooperators"))) if (ni, ni, d, size, rule, "cooperators")
                     in t else "" for rule in RULES for size in sizes]
            print("| %d | %s |" % (d, " | ".join(cells)))


def crossing():
    print("| L | realisations per r/G | crossing r_c (95 %) | bootstrap interval | logistic width |")
    print("|---:|---:|---|---|---:|")
    for f in table("crossing_fit.csv"):
        print("| %s | %s | %.4f ± %.4f | %.4f – %.4f | %.4f |" % (
            f["size"], f["realisations"], float(f["rc"]), float(f["error"]), float(f["boot_lo"]),
            float(f["boot_hi"]), float(f["width"])))
    print()
    for e in table("crossing_exponents.csv"):
        print("- %s: %s ± %s%s" % (e["quantity"], e["exponent"], e["error"],
                                   ", r_c %s ± %s" % (e["rc"], e["rc_error"]) if e["rc"] else ""))


def stationary():
    print("| NI | LN | r/G | density | cooperators survived | Fc of survivors after T | after 3T "
          "| largest change of a realisation | < 0.005 |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for c in table("stationary_cells.csv"):
        print("| %s | %s | %s | %s | %s of %s | %s | %s | %s | %s |" % (
            c["ni"], c["ln"], c["rg"], c["prate"], c["coop_survived"], c["realisations"], c["fc_survivors_T"],
            c["fc_survivors_3T"], c["largest_change"], c["within_0.005"]))


def survival_points():
    for name in sorted(os.listdir(RESULTS)):
        if name.startswith("survival_") and name.endswith(".csv"):
            print("\n%s:" % name)
            for p in table(name):
                print("  NI %s LN %s d %s L %s %s %s r/G %s: %s/%s" % (
                    p["ni"], p["ln"], p["prate"], p["size"], SHORT[p["update"]], p["kind"], p["rg"],
                    p["survived"], p["realisations"]))


def main(argv):
    parts = {"full": full, "rho": rho, "crossing": crossing, "stationary": stationary,
             "survival": survival_points}
    for name in argv or ["full", "rho", "crossing", "stationary"]:
        if name not in parts:
            print("tables2.py: unknown table %r; expected %s" % (name, ", ".join(parts)), file=sys.stderr)
            return 2
        parts[name]()
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
