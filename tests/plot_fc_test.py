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
                # sorted by density; error bar = sd_cnum / (prate * 3600)
                self.assertEqual([(d, v) for d, v, _ in got[8, 8]], [(20, 0.4), (40, 0.49)])
                errs = [e for _, _, e in got[8, 8]]
                self.assertAlmostEqual(errs[0], 72 / 72000)
                self.assertAlmostEqual(errs[1], 7200 / 144000)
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
        # error bar at density 40 of NI=8: 7200 / (40 * 3600) either side
        (bars,) = curves["NI=8, LN=8"].lines[2]
        segment = [s for s in bars.get_segments() if s[0][0] == 40][0]
        self.assertAlmostEqual(segment[0][1], 0.49 - 0.05)
        self.assertAlmostEqual(segment[1][1], 0.49 + 0.05)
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
