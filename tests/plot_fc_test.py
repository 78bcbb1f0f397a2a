#!/usr/bin/env python3
"""Tests for scripts/plot-fc; run with a python3 that has matplotlib.

The script is found through PGG_PLOT_FC or relative to this file.  Parsing
and the drawn figure are checked in-process by loading the script as a
module; exit status, messages and the written files by running it.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.abspath(
    os.environ.get("PGG_PLOT_FC") or os.path.join(HERE, "..", "scripts", "plot-fc"))


def load_script():
    """The script as a module; its main() does not run on import."""
    module = types.ModuleType("plot_fc")
    module.__file__ = SCRIPT
    with open(SCRIPT, encoding="utf-8") as f:
        exec(compile(f.read(), SCRIPT, "exec"), module.__dict__)
    return module


plot_fc = load_script()

CLASSIC = "PRate,0,5,10,15,\nValue,0.5,0.482339,1,2.77778e-06,"
SWEEP = ("ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"
         "8,8,40,3,71234,7200,0.49\n"
         "4,8,40,3,43000,0,0.3\n"
         "8,8,20,3,30000,72,0.4\n")
GRID_HEADER = "ni,ln,density,realisations,mean_cnum,sd_cnum,fc,rg,noise\n"


def grid(*rows):
    """An fc.csv with the rg and noise columns; rows are
    (ni, ln, prate, fc, rg, noise) or with realisations and sd_cnum too."""
    lines = [GRID_HEADER]
    for row in rows:
        ni, ln, prate, fc, rg, noise = row[:6]
        n, sd = row[6:] if len(row) > 6 else (3, 0)
        lines.append("%s,%s,%s,%s,1,%s,%s,%s,%s\n" % (ni, ln, prate, n, sd, fc, rg, noise))
    return "".join(lines)


def grid_fc(ni, rg, density):
    return round(density / 100 + rg / 4 + ni / 100 - 0.2, 3)


# NI 4 and 20 at densities 30 and 60, r/G 0.6 and 0.8, K 0.5: a small grid;
# Fc at NI 4, r/G 0.6, density 30 is 0.29.
RG_GRID = grid(*[(ni, 8, d, grid_fc(ni, rg, d), rg, 0.5)
                 for ni in (4, 20) for rg in (0.6, 0.8) for d in (30, 60)])


def has_matplotlib(python):
    return subprocess.run([python, "-c", "import matplotlib"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot-fc-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", newline="") as f:
            f.write(content)
        return path

    def run_script(self, *args, python=None, env=None):
        command = ([python] if python else []) + [SCRIPT] + list(args)
        return subprocess.run(command, cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=120)

    def files(self):
        return sorted(os.listdir(self.dir))


class ParseTest(TempDirCase):
    def test_classic_file_pairs_densities_with_values(self):
        cases = [
            # (name, file name, content, NI, LN, [(density, Fc)])
            ("complete, 0.5 under the 0 column is no point", "PRate_fc_NI_4NL_8.csv",
             CLASSIC, 4, 8, [(5, 0.482339), (10, 1), (15, 2.77778e-06)]),
            ("other density list, two-digit NI and LN", "PRate_fc_NI_20NL_12.csv",
             "PRate,0,30,60,\nValue,0.5,0.4,0.6,", 20, 12, [(30, 0.4), (60, 0.6)]),
            ("partly written", "PRate_fc_NI_8NL_8.csv",
             "PRate,0,5,10,15,\nValue,0.5,0.48,", 8, 8, [(5, 0.48)]),
            ("value still being written is left out", "PRate_fc_NI_8NL_8.csv",
             "PRate,0,5,10,15,\nValue,0.5,0.48,2.77", 8, 8, [(5, 0.48)]),
            ("no values yet", "PRate_fc_NI_8NL_8.csv", "PRate,0,5,10,\nValue,0.5,", 8, 8, []),
            ("header only", "PRate_fc_NI_8NL_8.csv", "PRate,0,5,10,\n", 8, 8, []),
            ("CRLF line ends", "PRate_fc_NI_12NL_4.csv",
             "PRate,0,5,10,\r\nValue,0.5,0.1,0.2,", 12, 4, [(5, 0.1), (10, 0.2)]),
            ("in a directory", os.path.join("run", "PRate_fc_NI_4NL_24.csv"),
             "PRate,0,5,\nValue,0.5,0,", 4, 24, [(5, 0)]),
        ]
        os.mkdir(os.path.join(self.dir, "run"))
        for name, file_name, content, ni, ln, points in cases:
            with self.subTest(name):
                curves = plot_fc.parse_file(self.write(file_name, content))
                self.assertEqual(len(curves), 1)
                c = curves[0]
                self.assertEqual((c.ni, c.ln), (ni, ln))
                self.assertEqual([(d, v) for d, v, _ in c.points], points)
                self.assertTrue(all(e is None for _, _, e in c.points))

    def test_sweep_file_is_known_by_its_header_and_grouped(self):
        # A classic-looking name must not make it a classic file, nor set NI/LN.
        for file_name in ("fc.csv", "results.txt", "PRate_fc_NI_12NL_12.csv"):
            with self.subTest(file_name):
                curves = plot_fc.parse_file(self.write(file_name, SWEEP))
                got = {(c.ni, c.ln): c.points for c in curves}
                self.assertEqual(set(got), {(8, 8), (4, 8)})
                # sorted by density; error bar = sd_cnum / (prate * 3600) / sqrt(realisations)
                self.assertEqual([(d, v) for d, v, _ in got[8, 8]], [(20, 0.4), (40, 0.49)])
                errs = [e for _, _, e in got[8, 8]]
                self.assertAlmostEqual(errs[0], 72 / 72000 / 3 ** 0.5)
                self.assertAlmostEqual(errs[1], 7200 / 144000 / 3 ** 0.5)
                self.assertEqual(got[4, 8], [(40, 0.3, 0.0)])

    def test_a_file_named_twice_is_read_once(self):
        path = self.write("PRate_fc_NI_4NL_8.csv", CLASSIC)
        curves, errors = plot_fc.read_curves(
            [path, os.path.join(self.dir, ".", "PRate_fc_NI_4NL_8.csv")])
        self.assertEqual((len(curves), errors), (1, []))

    def test_sweep_row_at_zero_density(self):
        path = self.write("fc.csv", "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"
                                    "4,8,0,3,0,0,0\n")
        self.assertEqual(plot_fc.parse_file(path)[0].points, [(0, 0, 0.0)])


    def test_rg_and_noise_columns_split_curves(self):
        cases = [
            # (name, file name, content, {(NI, LN, r/G, K): [(density, Fc)]})
            ("new columns, one r/G and K", "fc.csv",
             grid((4, 8, 40, 0.3, 0.9, 0.1), (4, 8, 30, 0.2, 0.9, 0.1)),
             {(4, 8, 0.9, 0.1): [(30, 0.2), (40, 0.3)]}),
            ("two r/G values for one (NI, LN)", "fc.csv",
             grid((4, 8, 40, 0.3, 0.6, 0.5), (4, 8, 40, 0.4, 0.7, 0.5)),
             {(4, 8, 0.6, 0.5): [(40, 0.3)], (4, 8, 0.7, 0.5): [(40, 0.4)]}),
            ("two K values, exponent and long shortest forms", "fc.csv",
             grid((20, 4, 100, 1, 0.30000000000000004, 1e-2),
                  (20, 4, 100, 0, 0.30000000000000004, 2)),
             {(20, 4, 0.30000000000000004, 0.01): [(100, 1)],
              (20, 4, 0.30000000000000004, 2): [(100, 0)]}),
            ("the same density under other r/G is no repeat", "fc.csv",
             grid((8, 8, 50, 0.1, 0.7, 0.5), (8, 8, 50, 0.1, 0.8, 0.5)),
             {(8, 8, 0.7, 0.5): [(50, 0.1)], (8, 8, 0.8, 0.5): [(50, 0.1)]}),
            ("header only", "fc.csv", GRID_HEADER, {}),
            ("old header: the classic r/G and K", "fc.csv", SWEEP,
             {(8, 8, 0.7, 0.5): [(20, 0.4), (40, 0.49)], (4, 8, 0.7, 0.5): [(40, 0.3)]}),
            ("classic file: the classic r/G and K", "PRate_fc_NI_4NL_8.csv", CLASSIC,
             {(4, 8, 0.7, 0.5): [(5, 0.482339), (10, 1), (15, 2.77778e-06)]}),
        ]
        for name, file_name, content, expected in cases:
            with self.subTest(name):
                curves = plot_fc.parse_file(self.write(file_name, content))
                got = {c.key()[:4]: [(d, v) for d, v, _ in c.points] for c in curves}
                self.assertEqual(got, expected)
                self.assertEqual(len(curves), len(expected))

    def test_error_bar_is_the_standard_error_of_the_mean(self):
        sd, prate = 7200, 40
        plain = sd / (prate * 3600)  # sd_cnum / agents = 0.05
        for n in (1, 3, 5, 6, 15, 100):
            for kind, content in (
                    ("new columns", grid((8, 8, prate, 0.5, 0.7, 0.5, n, sd))),
                    ("old columns", SWEEP.splitlines()[0] + "\n8,8,%d,%d,1,%d,0.5\n"
                     % (prate, n, sd))):
                with self.subTest(realisations=n, kind=kind):
                    (curve,) = plot_fc.parse_file(self.write("fc.csv", content))
                    ((_, _, err),) = curve.points
                    self.assertAlmostEqual(err, plain / n ** 0.5, places=15)

    def test_cells_whose_realisations_split_are_marked(self):
        header = ("ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise,size,se_fc,coop_survived,"
                  "fc_coop_survived,defect_survived,mean_cluster\n")
        content = header + "".join(
            "4,4,%d,5,1,1,0.5,0.7,0.5,600,0.01,%d,0.6,5,100\n" % (prate, survived)
            for prate, survived in ((30, 0), (40, 2), (50, 5), (60, 4)))
        (curve,) = plot_fc.parse_file(self.write("fc.csv", content))
        self.assertEqual(curve.split, [40, 60])
        (old,) = plot_fc.parse_file(self.write("old.csv", GRID_HEADER + "4,4,40,5,1,1,0.5,0.7,0.5\n"))
        self.assertEqual(old.split, [])


class SizedFilesTest(TempDirCase):
    """fc.csv with the size column: one curve per side, error bars from the
    side's own agent count, heat maps split by side."""

    HEADER = GRID_HEADER.rstrip("\n") + ",size\n"

    def sized(self, *rows):
        """rows: (ni, prate, fc, rg, size, realisations, sd_cnum), LN 8, K 0.5."""
        return self.HEADER + "".join("%s,8,%s,%s,1,%s,%s,%s,0.5,%s\n" % (ni, prate, n, sd, fc, rg, size)
                                     for ni, prate, fc, rg, size, n, sd in rows)

    def test_each_side_is_a_curve_with_its_own_agent_count(self):
        content = self.sized((4, 50, 0.5, 0.7, 100, 3, 500), (4, 60, 0.6, 0.7, 100, 3, 600),
                             (4, 50, 0.4, 0.7, 600, 3, 500), (4, 60, 0.7, 0.7, 600, 3, 600))
        curves = sorted(plot_fc.parse_file(self.write("fc.csv", content)), key=lambda c: c.size)
        self.assertEqual([(c.size, [p[:2] for p in c.points]) for c in curves],
                         [(100, [(50, 0.5), (60, 0.6)]), (600, [(50, 0.4), (60, 0.7)])])
        # 50 % of 100 x 100 is 5000 agents, of 600 x 600 180000; three realisations.
        self.assertAlmostEqual(curves[0].points[0][2], 500 / 5000 / 3 ** 0.5, places=15)
        self.assertAlmostEqual(curves[1].points[0][2], 500 / 180000 / 3 ** 0.5, places=15)
        self.assertIsNone(plot_fc.plan_figure(curves))
        self.assertEqual({plot_fc.plot.curve_label(c, plot_fc.plot.varying(curves), False) for c in curves},
                         {"NI=4, LN=8, L=100", "NI=4, LN=8, L=600"})

    def test_agent_count_rounds_down_as_the_program_does(self):
        for prate, size, agents in ((1, 7, 0), (3, 7, 1), (50, 10, 50), (37, 600, 37 * 3600), (33, 101, 3366)):
            with self.subTest(prate=prate, size=size):
                self.assertEqual(plot_fc.plot.agent_count(prate, size), agents)

    def test_heat_maps_get_a_row_per_side(self):
        rows = [(4, d, 0.5, rg, size, 3, 0) for size in (100, 200) for rg in (0.6, 0.7) for d in (30, 60)]
        (curves, errors) = plot_fc.read_curves([self.write("fc.csv", self.sized(*rows))])
        self.assertEqual(errors, [])
        plan = plot_fc.plan_figure(curves)
        self.assertEqual((plan.axis, plan.rows, plan.sizes), ("rg", [(8, 0.5, 100), (8, 0.5, 200)], [100, 200]))
        self.assertEqual(len(plan.panels[8, 0.5, 4, 200]), 4)

    def test_a_cell_given_twice_names_its_side(self):
        content = self.sized((4, 50, 0.5, 0.7, 100, 3, 0), (4, 50, 0.5, 0.7, 100, 3, 0))
        with self.assertRaises(plot_fc.InputError) as caught:
            plot_fc.parse_file(self.write("fc.csv", content))
        self.assertIn("size=100 is already on line 2", str(caught.exception))


class HeatMapSelectionTest(TempDirCase):
    """Which figure the input asks for, and what the heat maps hold."""

    def plan(self, files):
        curves, errors = plot_fc.read_curves(
            [self.write(name, content) for name, content in files])
        self.assertEqual(errors, [])
        return plot_fc.plan_figure(curves)

    def test_heat_maps_only_for_a_grid_within_one_file(self):
        cases = [
            # (name, files, None for curves or (axis, rows, columns, y values, densities))
            ("classic files", [("PRate_fc_NI_4NL_8.csv", CLASSIC),
                               ("PRate_fc_NI_8NL_8.csv", CLASSIC)], None),
            ("old fc.csv", [("fc.csv", SWEEP)], None),
            ("one r/G and K other than the classic", [("fc.csv", grid(
                (4, 8, 30, 0.1, 0.9, 0.1), (8, 8, 30, 0.2, 0.9, 0.1)))], None),
            ("different r/G per NI is no grid", [("fc.csv", grid(
                (4, 8, 30, 0.1, 0.6, 0.5), (8, 8, 30, 0.2, 0.9, 0.5)))], None),
            ("two files of one r/G each are curves to compare",
             [("a.csv", grid((4, 8, 30, 0.1, 0.6, 0.5))), ("fc.csv", SWEEP)],
             None),
            ("r/G grid", [("fc.csv", RG_GRID)],
             ("rg", [(8, 0.5, 600)], [4, 20], [0.6, 0.8], [30, 60])),
            ("K grid", [("fc.csv", grid((4, 8, 30, 0.1, 0.7, 0.5), (4, 8, 30, 0.2, 0.7, 0.1)))],
             ("noise", [(8, 0.7, 600)], [4], [0.1, 0.5], [30])),
            ("both vary: r/G on the axis, a row per K", [("fc.csv", grid(
                (4, 8, 30, 0.1, 0.6, 0.5), (4, 8, 30, 0.2, 0.8, 0.5),
                (4, 8, 30, 0.3, 0.6, 0.1), (4, 8, 60, 0.4, 0.6, 0.1)))],
             ("rg", [(8, 0.1, 600), (8, 0.5, 600)], [4], [0.6, 0.8], [30, 60])),
            ("a row per LN", [("fc.csv", RG_GRID + grid((4, 12, 30, 0.1, 0.7, 0.5))[len(GRID_HEADER):])],
             ("rg", [(8, 0.5, 600), (12, 0.5, 600)], [4, 20], [0.6, 0.7, 0.8], [30, 60])),
            ("a grid beside a classic file pools them", [
                ("fc.csv", RG_GRID), ("PRate_fc_NI_12NL_8.csv", "PRate,0,45,\nValue,0.5,0.3,")],
             ("rg", [(8, 0.5, 600)], [4, 12, 20], [0.6, 0.7, 0.8], [30, 45, 60])),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                plan = self.plan(files)
                if expected is None:
                    self.assertIsNone(plan)
                    continue
                self.assertIsNotNone(plan)
                self.assertEqual((plan.axis, plan.rows, plan.columns, plan.ys, plan.xs), expected)

    def test_panels_hold_each_cell_and_tell_missing_ones(self):
        plan = self.plan([("fc.csv", RG_GRID)])
        self.assertEqual(plan.panels[8, 0.5, 20, 600][0.8, 60], grid_fc(20, 0.8, 60))
        self.assertEqual(sorted(plan.panels[8, 0.5, 4, 600]), [(0.6, 30), (0.6, 60), (0.8, 30), (0.8, 60)])
        self.assertFalse(plan.missing())
        partial = self.plan([("fc.csv", RG_GRID.rsplit("\n", 2)[0] + "\n")])
        self.assertTrue(partial.missing())

    def test_a_cell_given_two_values_by_two_files_is_refused(self):
        other = RG_GRID.replace("4,8,30,3,1,0,0.29,0.6,0.5", "4,8,30,3,1,0,0.3,0.6,0.5")
        self.assertNotEqual(other, RG_GRID)
        os.mkdir(os.path.join(self.dir, "b"))
        curves, _ = plot_fc.read_curves([self.write("fc.csv", RG_GRID),
                                         self.write(os.path.join("b", "fc.csv"), other)])
        with self.assertRaises(plot_fc.InputError) as caught:
            plot_fc.plan_figure(curves)
        self.assertIn("density 30 has Fc 0.3 here but 0.29 in", str(caught.exception))
        # the same values twice are one heat map
        self.assertIsNotNone(self.plan([("fc.csv", RG_GRID), (os.path.join("b", "fc.csv"), RG_GRID)]))


class FailureTest(TempDirCase):
    """Bad input: exit 2, the file and line named, the old output untouched."""

    def test_bad_input_is_refused_with_file_and_line(self):
        header = "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"
        cases = [
            # (name, file name, content or None if missing, line or None, text in message)
            ("bad Fc", "PRate_fc_NI_4NL_8.csv",
             "PRate,0,5,10,\nValue,0.5,0.4,abc,", 2, "'abc' is not a number"),
            ("nan Fc", "PRate_fc_NI_4NL_8.csv", "PRate,0,5,\nValue,0.5,nan,", 2, "'nan'"),
            ("Fc above 1", "PRate_fc_NI_4NL_8.csv", "PRate,0,5,\nValue,0.5,1.5,", 2, "'1.5'"),
            ("bad density", "PRate_fc_NI_4NL_8.csv", "PRate,0,5,x,\nValue,0.5,", 1, "'x'"),
            ("no 0 column", "PRate_fc_NI_4NL_8.csv",
             "PRate,5,10,\nValue,0.5,0.4,", 1, "expected 0"),
            ("more values than densities", "PRate_fc_NI_4NL_8.csv",
             "PRate,0,5,\nValue,0.5,0.4,0.5,", 2, "2 values"),
            ("value line without Value", "PRate_fc_NI_4NL_8.csv",
             "PRate,0,5,\n0.5,0.4,", 2, "Value"),
            ("no header, values only", "PRate_fc_NI_4NL_8.csv", "0.482,0.51,", 1, "PRate"),
            ("no header, Value line", "PRate_fc_NI_4NL_8.csv", "Value,0.5,0.48,", 1, "PRate"),
            ("empty", "PRate_fc_NI_4NL_8.csv", "", 1, "PRate"),
            ("NI and LN not in the name", "results.csv",
             "PRate,0,5,\nValue,0.5,0.4,", None, "NI and LN"),
            ("sweep row short", "fc.csv", header + "4,8,40,3,1,0,0.5\n4,8,45,3,1,0\n", 3,
             "expected 7 fields, found 6"),
            ("sweep row with trailing comma", "fc.csv", header + "4,8,40,3,1,0,0.5,\n", 2,
             "found 8"),
            ("sweep bad sd", "fc.csv", header + "4,8,40,3,1,zero,0.5\n", 2, "'zero'"),
            ("sweep NI not whole", "fc.csv", header + "4.5,8,40,3,1,0,0.5\n", 2, "'4.5'"),
            ("unknown kind", "notes.txt", "hello\n", 1, "unknown kind"),
            ("missing file", "PRate_fc_NI_4NL_12.csv", None, None, "No such file"),
        ]
        good = self.write("PRate_fc_NI_8NL_8.csv", CLASSIC)
        out = self.write("out.png", "old image")
        for name, file_name, content, line, text in cases:
            with self.subTest(name):
                if content is not None:
                    self.write(file_name, content)
                before = self.files()
                r = self.run_script("-o", out, good, file_name)
                where = file_name if line is None else "%s:%d" % (file_name, line)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("plot-fc: %s: " % where, r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(self.files(), before)  # no image, no temporary file
                with open(out) as f:
                    self.assertEqual(f.read(), "old image")
                if content is not None:
                    os.unlink(os.path.join(self.dir, file_name))

    def test_bad_rg_and_noise_columns_are_refused_with_file_and_line(self):
        row = "4,8,40,3,1,0,0.5,"
        cases = [
            # (name, content, line, text in message)
            ("r/G not a number", GRID_HEADER + row + "abc,0.5\n", 2, "'abc' is not a number"),
            ("r/G empty", GRID_HEADER + row + ",0.5\n", 2, "'' is not a number"),
            ("r/G zero", GRID_HEADER + row + "0,0.5\n", 2, "'0' is not positive"),
            ("r/G negative", GRID_HEADER + row + "-0.7,0.5\n", 2, "'-0.7' is not positive"),
            ("r/G infinite", GRID_HEADER + row + "inf,0.5\n", 2, "'inf' is not a number"),
            ("r/G too large", GRID_HEADER + row + "1e999,0.5\n", 2, "'1e999' is too large"),
            ("K nan", GRID_HEADER + row + "0.7,nan\n", 2, "'nan' is not a number"),
            ("K with a space", GRID_HEADER + row + "0.7, 0.5\n", 2, "' 0.5' is not a number"),
            ("K zero on line 3", GRID_HEADER + row + "0.7,0.5\n" + row + "0.7,0\n", 3,
             "'0' is not positive"),
            ("K missing", GRID_HEADER + row + "0.7\n", 2, "expected 9 fields, found 8"),
            ("old row under the new header", GRID_HEADER + "4,8,40,3,1,0,0.5\n", 2,
             "expected 9 fields, found 7"),
            ("new row under the old header", SWEEP.splitlines()[0] + "\n" + row + "0.7,0.5\n", 2,
             "expected 7 fields, found 9"),
            ("header with rg alone", GRID_HEADER.replace(",noise", "") + row + "0.7\n", 1,
             "ni,ln,density,realisations,mean_cnum,sd_cnum,fc,rg,noise"),
            ("columns swapped", GRID_HEADER.replace("rg,noise", "noise,rg") + row + "0.7,0.5\n", 1,
             "unknown kind"),
            ("cell repeated", GRID_HEADER + row + "0.7,0.5\n" + "4,8,40,3,1,0,0.6,0.70,0.5\n", 3,
             "ni=4, ln=8, density=40, rg=0.7, noise=0.5 is already on line 2"),
            ("cell repeated in an old file", SWEEP + "8,8,40,3,1,0,0.2\n", 5, "already on line 2"),
        ]
        good = self.write("PRate_fc_NI_8NL_8.csv", CLASSIC)
        out = self.write("out.png", "old image")
        for name, content, line, text in cases:
            with self.subTest(name):
                self.write("fc.csv", content)
                before = self.files()
                r = self.run_script("-o", out, good, "fc.csv")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("plot-fc: fc.csv:%d: " % line, r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(self.files(), before)
                with open(out) as f:
                    self.assertEqual(f.read(), "old image")

    def test_conflicting_heat_map_cell_is_refused_naming_both_files(self):
        os.mkdir(os.path.join(self.dir, "b"))
        self.write("fc.csv", RG_GRID)
        self.write(os.path.join("b", "fc.csv"), RG_GRID.replace(",0.29,0.6,", ",0.3,0.6,"))
        before = self.files()
        r = self.run_script("-o", "out.png", "fc.csv", os.path.join("b", "fc.csv"))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("plot-fc: %s: NI=4, LN=8, R/G=0.6, K=0.5, density 30" % os.path.join("b", "fc.csv"),
                      r.stderr)
        self.assertIn("0.29 in fc.csv", r.stderr)
        self.assertEqual(self.files(), before)

    def test_every_bad_file_is_reported(self):
        self.write("a.csv", "x\n")
        self.write("PRate_fc_NI_4NL_8.csv", "PRate,0,5,\nValue,0.5,-,")
        r = self.run_script("-o", "out.svg", "a.csv", "PRate_fc_NI_4NL_8.csv")
        self.assertEqual(r.returncode, 2)
        self.assertIn("a.csv:1:", r.stderr)
        self.assertIn("PRate_fc_NI_4NL_8.csv:2:", r.stderr)

    def test_usage_errors(self):
        good = self.write("PRate_fc_NI_4NL_8.csv", CLASSIC)
        for args in ([], [good], ["-o", "out.png"], ["-o", "out.jpg", good],
                     ["-o", "out", good], ["-x", "-o", "out.png", good]):
            with self.subTest(args):
                r = self.run_script(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("usage:", r.stderr)
                self.assertEqual(self.files(), ["PRate_fc_NI_4NL_8.csv"])

    def test_unwritable_output(self):
        good = self.write("PRate_fc_NI_4NL_8.csv", CLASSIC)
        r = self.run_script("-o", os.path.join("missing", "out.png"), good)
        self.assertEqual(r.returncode, 2)
        self.assertIn("plot-fc: cannot write", r.stderr)


class OutputTest(TempDirCase):
    def inputs(self):
        return [self.write("PRate_fc_NI_4NL_8.csv", CLASSIC),
                self.write("PRate_fc_NI_24NL_8.csv", "PRate,0,30,60,\nValue,0.5,0.4,0.4"),
                self.write("fc.csv", SWEEP)]

    def test_png_has_the_figure_size_and_replaces_the_old_file(self):
        inputs = self.inputs()
        out = self.write("fc.png", "old image")
        r = self.run_script("-o", "fc.png", *inputs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(out), (800, 500))
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o666 & ~umask)
        self.assertEqual(self.files(), sorted(map(os.path.basename, inputs + [out])))

    def test_svg_by_extension(self):
        inputs = self.inputs()
        r = self.run_script("-o", "fc.SVG", *inputs)
        self.assertEqual(r.returncode, 0, r.stderr)
        root = ET.parse(os.path.join(self.dir, "fc.SVG")).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual((root.get("width"), root.get("height")), ("576pt", "360pt"))


    def test_heat_map_png_grows_with_the_panels(self):
        rows = [(ni, 8, d, 0.5, rg, 0.5) for ni in (4, 8, 12, 20) for d in (30, 60)
                for rg in (0.6, 0.7)]
        cases = [
            # (name, fc.csv, panel columns, panel rows)
            ("one panel", grid(*rows[:4]), 1, 1),
            ("four NI", grid(*rows), 4, 1),
            ("four NI, two LN", grid(*rows, *[r[:1] + (12,) + r[2:] for r in rows]), 4, 2),
        ]
        width, height = plot_fc.PANEL_SIZE
        for name, content, columns, panel_rows in cases:
            with self.subTest(name):
                self.write("fc.csv", content)
                r = self.run_script("-o", "map.png", "fc.csv")
                self.assertEqual(r.returncode, 0, r.stderr)
                want = (max(plot_fc.FIG_SIZE[0], plot_fc.HEATMAP_MARGIN[0] + width * columns),
                        max(plot_fc.FIG_SIZE[1], plot_fc.HEATMAP_MARGIN[1] + height * panel_rows))
                self.assertEqual(png_size(os.path.join(self.dir, "map.png")),
                                 tuple(round(v * plot_fc.FIG_DPI) for v in want))

    def test_failed_save_leaves_the_old_file_and_no_temporary(self):
        out = self.write("fc.png", "old image")

        class BrokenFigure:
            def savefig(self, f, **kwargs):
                f.write(b"\x89PNG half")
                raise OSError(28, "No space left on device")

        with self.assertRaises(OSError):
            plot_fc.save_figure(BrokenFigure(), out, "png")
        self.assertEqual(self.files(), ["fc.png"])
        with open(out) as f:
            self.assertEqual(f.read(), "old image")


class FigureTest(TempDirCase):
    def figure(self, *files):
        curves = []
        for name, content in files:
            curves.extend(plot_fc.parse_file(self.write(name, content)))
        plot_fc.load_matplotlib()
        return plot_fc.build_figure(curves).axes[0]

    def test_curves_thresholds_and_axes(self):
        from matplotlib.colors import to_rgba
        ax = self.figure(("PRate_fc_NI_24NL_8.csv", "PRate,0,30,\nValue,0.5,0.4,"),
                         ("fc.csv", SWEEP.replace("4,8,40", "20,12,40")),
                         ("PRate_fc_NI_4NL_8.csv", CLASSIC))
        self.assertEqual([t.get_text() for t in ax.get_legend().get_texts()],
                         ["NI=4, LN=8", "NI=8, LN=8", "NI=20, LN=12", "NI=24, LN=8",
                          "site-percolation threshold"])
        curves = {c.get_label(): c for c in ax.containers}
        data = {label: c.lines[0] for label, c in curves.items()}
        self.assertEqual(list(data["NI=4, LN=8"].get_xdata()), [5, 10, 15])
        self.assertEqual(list(data["NI=4, LN=8"].get_ydata()), [0.482339, 1, 2.77778e-06])
        self.assertTrue(all(line.get_marker() not in (None, "None", "", " ")
                            for line in data.values()))
        # error bar at density 40 of NI=8: 7200 / (40 * 3600) / sqrt(3) either side
        (bars,) = curves["NI=8, LN=8"].lines[2]
        segment = [s for s in bars.get_segments() if s[0][0] == 40][0]
        self.assertAlmostEqual(segment[0][1], 0.49 - 0.05 / 3 ** 0.5)
        self.assertAlmostEqual(segment[1][1], 0.49 + 0.05 / 3 ** 0.5)
        # one dashed line per NI with a known threshold, in that curve's colour
        dashed = {line.get_xdata()[0]: to_rgba(line.get_color())
                  for line in ax.lines if line.get_linestyle() == "--"}
        self.assertEqual(dashed, {
            59.27: to_rgba(data["NI=4, LN=8"].get_color()),
            40.73: to_rgba(data["NI=8, LN=8"].get_color()),
            19.6: to_rgba(data["NI=20, LN=12"].get_color()),
        })
        self.assertEqual(len(set(dashed.values())), 3)
        self.assertEqual(ax.get_xlim(), (0, 100))
        self.assertEqual(ax.get_ylim(), (0, 1))
        self.assertIn("density (%)", ax.get_xlabel())
        self.assertIn("Fc", ax.get_ylabel())

    def test_thresholds_for_12_neighbours_and_none_for_24(self):
        for ni, expected in ((12, [29.2]), (24, [])):
            with self.subTest(ni=ni):
                ax = self.figure(("PRate_fc_NI_%dNL_8.csv" % ni, CLASSIC))
                self.assertEqual([line.get_xdata()[0] for line in ax.lines
                                  if line.get_linestyle() == "--"], expected)

    def test_same_pair_from_two_files_is_told_apart(self):
        os.mkdir(os.path.join(self.dir, "a"))
        os.mkdir(os.path.join(self.dir, "b"))
        ax = self.figure((os.path.join("a", "fc.csv"), SWEEP), (os.path.join("b", "fc.csv"), SWEEP))
        labels = [c.get_label() for c in ax.containers if c.get_label().startswith("NI=8,")]
        self.assertEqual(len(labels), 2)
        self.assertNotEqual(labels[0], labels[1])


    def test_labels_name_what_varies_and_the_title_what_is_common(self):
        os.mkdir(os.path.join(self.dir, "b"))
        b = os.path.join("b", "fc.csv")
        cases = [
            # (name, files, legend labels without the threshold, title)
            ("classic, as ever", [("PRate_fc_NI_4NL_8.csv", CLASSIC)], ["NI=4, LN=8"], ""),
            ("old fc.csv, as ever", [("fc.csv", SWEEP)], ["NI=4, LN=8", "NI=8, LN=8"], ""),
            ("new fc.csv at the classic values", [("fc.csv", grid(
                (4, 8, 30, 0.1, 0.7, 0.5)))], ["NI=4, LN=8"], ""),
            ("one other r/G for all", [("fc.csv", grid(
                (4, 8, 30, 0.1, 0.9, 0.5), (8, 8, 30, 0.1, 0.9, 0.5)))],
             ["NI=4, LN=8", "NI=8, LN=8"], "R/G=0.9, K=0.5"),
            ("r/G differs between files", [("fc.csv", SWEEP), (b, grid((4, 8, 30, 0.1, 1.25, 0.5)))],
             ["NI=4, LN=8, R/G=0.7", "NI=4, LN=8, R/G=1.25", "NI=8, LN=8, R/G=0.7"], ""),
            ("r/G differs, K common and not classic", [
                ("fc.csv", grid((4, 8, 30, 0.1, 0.7, 0.1))), (b, grid((4, 8, 30, 0.1, 0.8, 0.1)))],
             ["NI=4, LN=8, R/G=0.7", "NI=4, LN=8, R/G=0.8"], "K=0.1"),
            ("both differ", [("PRate_fc_NI_4NL_8.csv", CLASSIC), (b, grid((4, 8, 30, 0.1, 1, 2)))],
             ["NI=4, LN=8, R/G=0.7, K=0.5", "NI=4, LN=8, R/G=1, K=2"], ""),
            ("same curve twice is told apart by file", [("fc.csv", grid((4, 8, 30, 0.1, 0.9, 0.5))),
                                                        (b, grid((4, 8, 30, 0.1, 0.9, 0.5)))],
             ["NI=4, LN=8 (%s)" % os.path.join(self.dir, "fc.csv"),
              "NI=4, LN=8 (%s)" % os.path.join(self.dir, b)], "R/G=0.9, K=0.5"),
        ]
        for name, files, labels, title in cases:
            with self.subTest(name):
                ax = self.figure(*files)
                texts = [t.get_text() for t in ax.get_legend().get_texts()]
                self.assertEqual(texts[-1], "site-percolation threshold")
                self.assertEqual(sorted(texts[:-1]), sorted(labels))
                self.assertEqual(ax.get_title(), title)

    def test_legend_says_the_bars_are_standard_errors(self):
        for name, counts in (("the agreement rule", (3, 5)), ("more realisations", (6, 15))):
            with self.subTest(name):
                ax = self.figure(("fc.csv", grid(*[(4, 8, 10 * (i + 1), 0.5, 0.7, 0.5, n, 3600)
                                                   for i, n in enumerate(counts)])))
                legend_title = ax.get_legend().get_title().get_text()
                self.assertEqual(legend_title, "error bars: standard error of the mean Fc, sd/\u221an")
                (bars,) = ax.containers[0].lines[2]
                half = sorted((s[1][1] - s[0][1]) / 2 for s in bars.get_segments())
                want = sorted(3600 / (10 * (i + 1) * 3600) / n ** 0.5 for i, n in enumerate(counts))
                for got, w in zip(half, want):
                    self.assertAlmostEqual(got, w)
        classic = self.figure(("PRate_fc_NI_4NL_8.csv", CLASSIC))
        self.assertEqual(classic.get_legend().get_title().get_text(), "")

    def test_legend_names_the_marks_of_split_cells(self):
        header = ("ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise,size,se_fc,coop_survived,"
                  "fc_coop_survived,defect_survived,mean_cluster\n")
        ax = self.figure(("fc.csv", header + "4,4,40,5,1,1,0.5,0.7,0.5,600,0.01,2,0.6,5,100\n"))
        texts = [t.get_text() for t in ax.get_legend().get_texts()]
        self.assertIn("realisations split: cooperators survived in some only", texts)
        self.assertEqual(texts[-1], "site-percolation threshold")

    def heat_map(self, *files):
        curves = []
        for name, content in files:
            curves.extend(plot_fc.parse_file(self.write(name, content)))
        plan = plot_fc.plan_figure(curves)
        self.assertIsNotNone(plan)
        plot_fc.load_matplotlib()
        fig = plot_fc.build_figure(curves, plan)
        panels = [ax for ax in fig.axes if ax.get_title()]
        return fig, panels

    def test_heat_map_panels_cells_and_thresholds(self):
        import numpy
        content = RG_GRID.replace("20,8,60,3,1,0,%s,0.8,0.5\n" % grid_fc(20, 0.8, 60), "")
        self.assertNotEqual(content, RG_GRID)
        fig, panels = self.heat_map(("fc.csv", content))
        self.assertEqual([ax.get_title() for ax in panels], ["NI=4, LN=8", "NI=20, LN=8"])
        self.assertIn("Fc over density \u00d7 r/G, K=0.5", fig._suptitle.get_text())
        self.assertIn("grey: no value", fig._suptitle.get_text())
        for ax, ni in zip(panels, (4, 20)):
            with self.subTest(ni=ni):
                (mesh,) = ax.collections
                cells = numpy.ma.filled(mesh.get_array().reshape(2, 2).astype(float), numpy.nan)
                # rows r/G 0.6, 0.8 from the bottom, columns density 30, 60
                want = [[grid_fc(ni, rg, d) for d in (30, 60)] for rg in (0.6, 0.8)]
                if ni == 20:
                    want[1][1] = numpy.nan
                numpy.testing.assert_array_equal(cells, numpy.array(want))
                self.assertEqual(mesh.get_clim(), (0, 1))
                self.assertEqual(ax.get_xlim(), (15, 75))  # cells centred on 30 and 60
                dashed = [line.get_xdata()[0] for line in ax.lines if line.get_linestyle() == "--"]
                self.assertEqual(dashed, [plot_fc.PERCOLATION_THRESHOLD[ni]] if ni == 4 else [19.6])
        self.assertEqual(panels[0].get_ylabel(), "r/G")
        self.assertEqual([t.get_text() for t in panels[0].get_yticklabels()], ["0.6", "0.8"])
        self.assertEqual([t.get_text() for t in panels[0].get_xticklabels()], ["30", "60"])
        self.assertTrue(any(ax.get_ylabel() == "fraction of cooperators Fc" for ax in fig.axes))

    def test_heat_map_rows_per_k_when_both_vary_and_per_ln(self):
        rows = [(ni, ln, 50, 0.5, rg, k) for ni in (4, 8) for ln in (4, 8)
                for rg in (0.6, 0.7) for k in (0.1, 0.5)]
        fig, panels = self.heat_map(("fc.csv", grid(*rows)))
        self.assertEqual([ax.get_title() for ax in panels], [
            "NI=4, LN=4, K=0.1", "NI=8, LN=4, K=0.1", "NI=4, LN=4, K=0.5", "NI=8, LN=4, K=0.5",
            "NI=4, LN=8, K=0.1", "NI=8, LN=8, K=0.1", "NI=4, LN=8, K=0.5", "NI=8, LN=8, K=0.5"])
        self.assertNotIn("grey", fig._suptitle.get_text())
        # a lone density is a 5 % wide column
        self.assertEqual(panels[0].get_xlim(), (47.5, 52.5))

    def test_heat_map_of_many_densities_has_a_few_round_ticks(self):
        fig, panels = self.heat_map(("fc.csv", grid(*[(4, 8, d, 0.5, rg, 0.5) for d in range(5, 101, 5)
                                                      for rg in (0.6, 0.7)])))
        fig.canvas.draw()  # ticks of a locator are placed when drawn
        low, high = panels[0].get_xlim()
        self.assertEqual((low, high), (2.5, 100))
        ticks = [t for t in panels[0].get_xticks() if low <= t <= high]
        self.assertLessEqual(len(ticks), plot_fc.HEATMAP_DENSITY_TICKS + 1)
        self.assertTrue(all(t % 10 == 0 for t in ticks), ticks)

    def test_heat_map_over_k(self):
        fig, panels = self.heat_map(("fc.csv", grid((12, 8, 100, 1, 0.9, 0.1), (12, 8, 100, 0.5, 0.9, 1),
                                                    (12, 8, 95, 0.5, 0.9, 1))))
        self.assertEqual([ax.get_title() for ax in panels], ["NI=12, LN=8"])
        self.assertEqual(panels[0].get_ylabel(), "noise K")
        self.assertIn("Fc over density \u00d7 noise K, R/G=0.9", fig._suptitle.get_text())
        self.assertEqual(panels[0].get_xlim(), (92.5, 100))  # density stays within 100 %


class InterpreterTest(TempDirCase):
    def test_hint_when_no_matplotlib_anywhere(self):
        # A package shadowing matplotlib on PYTHONPATH hides it from every
        # interpreter, including the re-executed /usr/bin/python3.
        fake = os.path.join(self.dir, "fake", "matplotlib")
        os.makedirs(fake)
        self.write(os.path.join("fake", "matplotlib", "__init__.py"), "raise ImportError('hidden')\n")
        self.write("PRate_fc_NI_4NL_8.csv", CLASSIC)
        env = dict(os.environ, PYTHONPATH=os.path.join(self.dir, "fake"))
        env.pop(plot_fc.REEXEC_GUARD, None)
        r = self.run_script("-o", "out.png", "PRate_fc_NI_4NL_8.csv", python=sys.executable, env=env)
        self.assertEqual(r.returncode, 2)
        self.assertIn("sudo apt-get install python3-matplotlib", r.stderr)
        self.assertNotIn("out.png", self.files())

    def test_reexecutes_under_the_system_python(self):
        other = shutil.which("python3")
        if not other or not os.access(plot_fc.SYSTEM_PYTHON, os.X_OK) \
                or has_matplotlib(other) or not has_matplotlib(plot_fc.SYSTEM_PYTHON):
            self.skipTest("needs a python3 on PATH without matplotlib and %s with it"
                          % plot_fc.SYSTEM_PYTHON)
        self.write("PRate_fc_NI_4NL_8.csv", CLASSIC)
        env = dict(os.environ)
        env.pop(plot_fc.REEXEC_GUARD, None)
        r = self.run_script("-o", "out.png", "PRate_fc_NI_4NL_8.csv", python=other, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(os.path.join(self.dir, "out.png")), (800, 500))


if __name__ == "__main__":
    unittest.main()
