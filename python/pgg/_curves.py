"""Reading results into curves of Fc against density, for pgg.plot.

Results come from files of two kinds, told apart by their first line:

  PRate_fc_NI_<NI>NL_<LN>.csv  two comma-terminated lines written by the
                               simulator, "PRate,0,<densities>," and
                               "Value,0.5,<Fc values>,"; NI and LN are
                               taken from the file name.
  fc.csv of a sweep            header "ni,ln,prate,realisations,mean_cnum,
                               sd_cnum,fc,rg,noise", one row per (ni, ln, rg,
                               noise, prate); files written before the rg
                               and noise columns existed lack the last two
                               and are taken as r/G 0.7, K 0.5, as are the
                               classic files, which do not record them.

or from a table with the columns of fc.csv (a pandas DataFrame, a dict of
columns or a list of row dicts).  Curves of one parameter grid are pooled
into a HeatMapPlan.  Pure Python: neither matplotlib nor pandas is needed.
"""

import math
import os
import re

CLASSIC_NAME = re.compile(r"PRate_fc_NI_(\d+)NL_(\d+)\.csv\Z")
SWEEP_HEADER = ["ni", "ln", "prate", "realisations", "mean_cnum", "sd_cnum", "fc",
                "rg", "noise"]
# fc.csv as written before the grid columns: same fields without rg and noise.
OLD_SWEEP_HEADER = SWEEP_HEADER[:7]
# fc.csv as written since the lattice side became a knob: size comes last.
SIZED_SWEEP_HEADER = SWEEP_HEADER + ["size"]
CLASSIC_SIZE = 600  # the lattice side of files that do not record it

# r/G and K of files that do not record them: the classic program's values.
CLASSIC_RG = 0.7
CLASSIC_NOISE = 0.5

# Above this many realisations a cell's error bar is the standard error of
# its mean, sd / sqrt(n); up to it, +-sd as with the classic rule's 3 or 5.
SE_ABOVE_REALISATIONS = 5

# Site-percolation thresholds (in percent) of the square lattice with the
# neighbourhoods of 4, 8, 12 and 20 sites.
PERCOLATION_THRESHOLD = {4: 59.27, 8: 40.73, 12: 29.2, 20: 19.6}


# Numbers as a C++ stream prints them (and plain decimals); stricter than
# float(), which would also take "nan", "inf", " 1" or "1_0".
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?\Z")
INTEGER = re.compile(r"\d+\Z")


class InputError(ValueError):
    """A problem with one input file (or table), at a line if one is known."""

    def __init__(self, path, line, message):
        super().__init__(message)
        self.path = path
        self.line = line
        self.message = message

    def __str__(self):
        where = self.path if self.line is None else "%s:%d" % (self.path, self.line)
        return "%s: %s" % (where, self.message)


class Curve:
    """Points of one (NI, LN, r/G, K) read from one file, sorted by density."""

    def __init__(self, ni, ln, source, points, rg=CLASSIC_RG, noise=CLASSIC_NOISE,
                 standard_errors=0, size=CLASSIC_SIZE):
        self.ni = ni
        self.ln = ln
        self.rg = rg
        self.noise = noise
        self.size = size
        self.source = source
        # (density in percent, Fc, error bar half-width or None)
        self.points = sorted(points)
        # how many of the error bars are standard errors rather than +-sd
        self.standard_errors = standard_errors

    def key(self):
        return (self.ni, self.ln, self.rg, self.noise, self.size)

    def __repr__(self):
        return "Curve(ni=%r, ln=%r, rg=%r, noise=%r, size=%r, source=%r, points=%r)" % (
            self.ni, self.ln, self.rg, self.noise, self.size, self.source, self.points)


def shortest(value):
    """A double in the shortest form that reads back to it, 1 for 1.0."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def number(path, line, text, low=None, high=None):
    if not NUMBER.match(text):
        raise InputError(path, line, "%r is not a number" % text)
    value = float(text)
    if not math.isfinite(value):
        raise InputError(path, line, "%r is too large" % text)
    if low is not None and value < low:
        raise InputError(path, line, "%r is below %g" % (text, low))
    if high is not None and value > high:
        raise InputError(path, line, "%r is above %g" % (text, high))
    return value


def positive(path, line, text):
    value = number(path, line, text)
    if value <= 0:
        raise InputError(path, line, "%r is not positive" % text)
    return value


def integer(path, line, text):
    if not INTEGER.match(text):
        raise InputError(path, line, "%r is not a whole number" % text)
    return int(text)


def read_lines(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
    except UnicodeDecodeError:
        raise InputError(path, None, "not a text file")
    except OSError as e:
        raise InputError(path, None, e.strerror or str(e))
    # Text-mode line ends of any platform; the last line may lack one.
    return [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]


def parse_classic(path, lines):
    """The two comma-terminated lines of a PRate_fc_NI_<NI>NL_<LN>.csv file.

    Only fields followed by a comma count: anything after the last comma of
    line 2 is a value still being written and is left out.
    """
    m = CLASSIC_NAME.search(os.path.basename(path))
    if not m:
        raise InputError(path, None,
                         "cannot tell NI and LN: expected a file name like "
                         "PRate_fc_NI_<NI>NL_<LN>.csv")
    ni, ln = int(m.group(1)), int(m.group(2))

    header = lines[0].split(",")
    if len(header) < 3 or header[-1] != "":
        raise InputError(path, 1, "header line is incomplete")
    if number(path, 1, header[1]) != 0:
        raise InputError(path, 1, "first density column is %r, expected 0" % header[1])
    densities = [number(path, 1, d, 0, 100) for d in header[2:-1]]

    if len(lines) < 2 or lines[1] == "":
        values = []
    else:
        fields = lines[1].split(",")
        if fields[0] != "Value":
            raise InputError(path, 2, "expected the line to start with 'Value,'")
        terminated = fields[1:-1]
        # terminated[0] is the 0.5 under the 0 column, not a measurement.
        if terminated:
            number(path, 2, terminated[0])
        values = [number(path, 2, v, 0, 1) for v in terminated[1:]]
        if len(values) > len(densities):
            raise InputError(path, 2, "%d values but only %d densities on line 1"
                             % (len(values), len(densities)))
    for n, extra in enumerate(lines[2:], start=3):
        if extra.strip():
            raise InputError(path, n, "unexpected line after the value line")

    return [Curve(ni, ln, path, [(d, v, None) for d, v in zip(densities, values)])]


def agent_count(prate, size=CLASSIC_SIZE):
    """Agents placed at a density on a size x size torus, as the program
    places them: density * size^2 / 100, rounded down (density * 3600 at 600)."""
    return math.floor(prate * size * size / 100 + 1e-9)


def error_bar(prate, realisations, sd, size=CLASSIC_SIZE):
    """Half-width of a cell's error bar in units of Fc: sd / agents, divided
    by sqrt(n) above SE_ABOVE_REALISATIONS realisations; 0 with no agents."""
    agents = agent_count(prate, size)
    if agents <= 0:
        return 0.0
    err = sd / agents
    if realisations > SE_ABOVE_REALISATIONS:
        err /= math.sqrt(realisations)
    return err


def parse_sweep(path, lines, header):
    """A sweep's fc.csv: a header row (with or without rg and noise) and one
    row per (ni, ln, rg, noise, prate); a cell given twice is refused."""
    groups = {}
    seen = {}
    for n, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        fields = line.split(",")
        if len(fields) != len(header):
            raise InputError(path, n, "expected %d fields, found %d"
                             % (len(header), len(fields)))
        ni = integer(path, n, fields[0])
        ln = integer(path, n, fields[1])
        prate = number(path, n, fields[2], 0, 100)
        realisations = integer(path, n, fields[3])
        number(path, n, fields[4], 0)
        sd = number(path, n, fields[5], 0)
        fc = number(path, n, fields[6], 0, 1)
        if len(header) >= len(SWEEP_HEADER):
            rg = positive(path, n, fields[7])
            noise = positive(path, n, fields[8])
        else:
            rg, noise = CLASSIC_RG, CLASSIC_NOISE
        size = integer(path, n, fields[9]) if len(header) == len(SIZED_SWEEP_HEADER) else CLASSIC_SIZE
        if size <= 0:
            raise InputError(path, n, "size %d is not a lattice side" % size)
        cell = (ni, ln, rg, noise, size, prate)
        if cell in seen:
            raise InputError(path, n, "%s is already on line %d" % (cell_text(cell), seen[cell]))
        seen[cell] = n
        groups.setdefault(cell[:5], []).append(
            (prate, fc, error_bar(prate, realisations, sd, size), realisations))
    return grouped_curves(path, groups)


def cell_text(cell):
    """A cell (ni, ln, rg, noise, size, prate) as messages name it."""
    ni, ln, rg, noise, size, prate = cell
    return "cell ni=%d, ln=%d, prate=%s, rg=%s, noise=%s%s" % (
        ni, ln, shortest(prate), shortest(rg), shortest(noise), size_text(size))


def grouped_curves(source, groups):
    """Curves from rows (prate, fc, error bar, realisations) grouped by
    (ni, ln, rg, noise, size)."""
    return [Curve(ni, ln, source, [row[:3] for row in rows], rg, noise,
                  sum(row[3] > SE_ABOVE_REALISATIONS for row in rows), size)
            for (ni, ln, rg, noise, size), rows in groups.items()]


def size_text(size):
    """", size=L" for a side other than the classic 600, else nothing."""
    return "" if size == CLASSIC_SIZE else ", size=%d" % size


def parse_file(path):
    """All curves in one result file; raises InputError."""
    lines = read_lines(path)
    first = lines[0]
    if first.startswith("PRate,"):
        return parse_classic(path, lines)
    header = [f.strip() for f in first.split(",")]
    if header in (SIZED_SWEEP_HEADER, SWEEP_HEADER, OLD_SWEEP_HEADER):
        return parse_sweep(path, lines, header)
    if CLASSIC_NAME.search(os.path.basename(path)):
        raise InputError(path, 1, "no 'PRate,' header line, so the values "
                         "cannot be placed on the density axis")
    raise InputError(path, 1, "unknown kind of file: expected a 'PRate,' line "
                     "or the header '%s' (or, from older runs, '%s' or '%s')"
                     % (",".join(SIZED_SWEEP_HEADER), ",".join(SWEEP_HEADER),
                        ",".join(OLD_SWEEP_HEADER)))


def read_curves(paths):
    """Curves of all files, each file read once; and an InputError per bad file."""
    curves, errors, seen = [], [], set()
    for path in paths:
        real = os.path.realpath(path)
        if real in seen:
            continue
        seen.add(real)
        try:
            curves.extend(parse_file(path))
        except InputError as e:
            errors.append(e)
    return curves, errors


def varying(curves):
    """Which of "rg", "noise" and "size" take more than one value among curves."""
    return {name for name in ("rg", "noise", "size")
            if len({getattr(c, name) for c in curves}) > 1}


def heatmap_axis(curves):
    """The y axis of a heat-map figure, "rg" or "noise", or None for curves.

    Heat maps are drawn when one file holds several r/G or K values for one
    (NI, LN); files that differ only from each other give curves to compare.
    When both vary, r/G is the axis and K picks the row of panels.
    """
    values = {}
    for c in curves:
        rgs, noises = values.setdefault((c.source, c.ni, c.ln), (set(), set()))
        rgs.add(c.rg)
        noises.add(c.noise)
    if any(len(rgs) > 1 for rgs, _ in values.values()):
        return "rg"
    if any(len(noises) > 1 for _, noises in values.values()):
        return "noise"
    return None


AXIS_NAME = {"rg": "R/G", "noise": "K"}
AXIS_LABEL = {"rg": "r/G", "noise": "noise K"}


class HeatMapPlan:
    """What a heat-map figure shows: axis is "rg" or "noise"; panels are
    keyed by (LN, value of the other parameter, NI, lattice side), each a
    dict from (y value, density) to Fc."""

    def __init__(self, axis, panels):
        self.axis = axis
        self.other = "noise" if axis == "rg" else "rg"
        self.panels = panels
        cells = [cell for panel in panels.values() for cell in panel]
        self.ys = sorted({y for y, _ in cells})
        self.xs = sorted({x for _, x in cells})
        self.rows = sorted({(ln, o, size) for ln, o, _, size in panels})
        self.columns = sorted({ni for _, _, ni, _ in panels})
        self.others = sorted({o for _, o, _ in self.rows})
        self.sizes = sorted({size for _, _, size in self.rows})

    def missing(self):
        """Whether some panel lacks a cell of the full y x density grid."""
        full = len(self.ys) * len(self.xs)
        return len(self.panels) < len(self.rows) * len(self.columns) or any(
            len(panel) < full for panel in self.panels.values())


def heatmap_plan(curves, axis):
    """Pool the curves into heat-map panels; a cell given twice with two
    different Fc values raises InputError naming both files."""
    other = "noise" if axis == "rg" else "rg"
    panels, sources = {}, {}
    for c in curves:
        key = (c.ln, getattr(c, other), c.ni, c.size)
        panel = panels.setdefault(key, {})
        y = getattr(c, axis)
        for density, fc, _ in c.points:
            cell = (y, density)
            if cell in panel and panel[cell] != fc:
                raise InputError(
                    c.source, None,
                    "NI=%d, LN=%d, R/G=%s, K=%s%s, density %s has Fc %s here but %s in "
                    "%s; a heat map takes one value per cell"
                    % (c.ni, c.ln, shortest(c.rg), shortest(c.noise), size_text(c.size), shortest(density),
                       shortest(fc), shortest(panel[cell]), sources[key, cell]))
            panel[cell] = fc
            sources.setdefault((key, cell), c.source)
    return HeatMapPlan(axis, panels)


def plan_figure(curves):
    """A HeatMapPlan when the curves hold a parameter grid, else None (one
    curve per (NI, LN, r/G, K)); raises InputError on conflicting cells."""
    axis = heatmap_axis(curves)
    return None if axis is None else heatmap_plan(curves, axis)


# Columns a table must have, and those it may have, for table_curves.
TABLE_COLUMNS = ["ni", "ln", "prate", "fc"]
TABLE_OPTIONAL_COLUMNS = ["realisations", "sd_cnum", "rg", "noise", "size"]
TABLE_SOURCE = "table"


def table_rows(table):
    """The rows of a table as dicts: a DataFrame (anything with
    to_dict("records")), a dict of equally long columns, or row dicts."""
    if hasattr(table, "to_dict") and hasattr(table, "columns"):
        return table.to_dict("records")
    if isinstance(table, dict):
        columns = {name: list(values) for name, values in table.items()}
        lengths = {len(values) for values in columns.values()}
        if len(lengths) > 1:
            raise InputError(TABLE_SOURCE, None, "columns of different lengths %s"
                             % sorted(lengths))
        count = lengths.pop() if lengths else 0
        return [{name: values[i] for name, values in columns.items()} for i in range(count)]
    try:
        rows = list(table)
    except TypeError:
        raise TypeError("expected result files, or a table with the columns of fc.csv "
                        "(a DataFrame, a dict of columns or a list of row dicts), got %s"
                        % type(table).__name__) from None
    if not all(isinstance(row, dict) for row in rows):
        raise TypeError("expected a list of row dicts with the columns of fc.csv")
    return rows


def table_curves(table):
    """Curves of a table with fc.csv's columns: ni, ln, prate and fc, and
    optionally realisations with sd_cnum (for error bars, as in fc.csv) and
    rg and noise (else the classic 0.7 and 0.5). Raises InputError naming the
    row (1-based) for a missing column or a value out of range."""
    rows = table_rows(table)
    if rows:
        missing = [c for c in TABLE_COLUMNS if c not in rows[0]]
        if missing:
            raise InputError(TABLE_SOURCE, None, "no column %s; expected the columns of fc.csv: %s"
                             % (", ".join(missing), ",".join(SWEEP_HEADER)))
    groups, seen = {}, {}
    for n, row in enumerate(rows, start=1):
        def value(name, low=None, high=None, whole=False, default=None):
            v = row.get(name, default)
            try:
                v = float(v)
            except (TypeError, ValueError):
                raise InputError(TABLE_SOURCE, n, "%s %r is not a number" % (name, v)) from None
            if not math.isfinite(v) or (low is not None and v < low) or (high is not None and v > high) \
                    or (whole and v != int(v)):
                raise InputError(TABLE_SOURCE, n, "%s %r is out of range" % (name, row.get(name)))
            return int(v) if whole else v
        ni, ln = value("ni", 0, whole=True), value("ln", 0, whole=True)
        prate, fc = value("prate", 0, 100), value("fc", 0, 1)
        rg = value("rg", 0, default=CLASSIC_RG)
        noise = value("noise", 0, default=CLASSIC_NOISE)
        if rg <= 0 or noise <= 0:
            raise InputError(TABLE_SOURCE, n, "rg and noise must be positive")
        size = value("size", 1, whole=True, default=CLASSIC_SIZE)
        err, realisations = None, 0
        if "sd_cnum" in row and "realisations" in row:
            realisations = value("realisations", 0, whole=True)
            err = error_bar(prate, realisations, value("sd_cnum", 0), size)
        cell = (ni, ln, rg, noise, size, prate)
        if cell in seen:
            raise InputError(TABLE_SOURCE, n, "%s is already in row %d" % (cell_text(cell), seen[cell]))
        seen[cell] = n
        groups.setdefault(cell[:5], []).append((prate, fc, err, realisations))
    return grouped_curves(TABLE_SOURCE, groups)


def is_path(value):
    return isinstance(value, (str, bytes, os.PathLike))


def curves_from(data):
    """Curves of result files (a path or a list of paths) or of a table (see
    table_curves); raises InputError for the first bad file or row."""
    if is_path(data):
        data = [data]
    if isinstance(data, (list, tuple)) and data and all(is_path(p) for p in data):
        curves, errors = read_curves([os.fsdecode(p) for p in data])
        if errors:
            raise errors[0]
        return curves
    return table_curves(data)
