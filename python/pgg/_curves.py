"""Reading results into curves of Fc against density, for pgg.plot.

Results come from files of two kinds, told apart by their first line (see
_files, which reads them): the classic PRate_fc_NI_<NI>NL_<LN>.csv, one
curve, and a sweep's fc.csv, one curve per (ni, ln, rg, noise, size); files
that do not record r/G, K or the side are taken as r/G 0.7, K 0.5 and
side 600; a sweep's output directory stands for its fc.csv. Or they come
from a table with the columns of fc.csv (a pandas DataFrame, a dict of
columns or a list of row dicts, or a pgg.SweepResult's cells). Curves of one
parameter grid are pooled into a HeatMapPlan. Pure Python: neither
matplotlib nor pandas is needed.
"""

import math
import operator
import os

from ._files import (CLASSIC_NOISE, CLASSIC_RG, CLASSIC_SIZE, FC_FILE, SWEEP_HEADER, ClassicFile,
                     InputError, cell_text, current_names, read_result, shortest, size_text)

# Site-percolation thresholds (in percent) of the square lattice with the
# neighbourhoods of 4, 8, 12 and 20 sites.
PERCOLATION_THRESHOLD = {4: 59.27, 8: 40.73, 12: 29.2, 20: 19.6}


class Curve:
    """Points of one (NI, LN, r/G, K) read from one file, sorted by density."""

    def __init__(self, ni, ln, source, points, rg=CLASSIC_RG, noise=CLASSIC_NOISE,
                 size=CLASSIC_SIZE, split=()):
        self.ni = ni
        self.ln = ln
        self.rg = rg
        self.noise = noise
        self.size = size
        self.source = source
        # (density in percent, Fc, standard error or None)
        self.points = sorted(points)
        # the densities whose realisations split: cooperators survived on
        # the largest cluster in some of them only
        self.split = sorted(split)

    def key(self):
        return (self.ni, self.ln, self.rg, self.noise, self.size)

    def __repr__(self):
        return "Curve(ni=%r, ln=%r, rg=%r, noise=%r, size=%r, source=%r, points=%r)" % (
            self.ni, self.ln, self.rg, self.noise, self.size, self.source, self.points)


def agent_count(density, size=CLASSIC_SIZE):
    """Agents placed at a whole density (percent) on a size x size torus,
    as the program places them: density * size^2 // 100 in integers
    (density * 3600 at 600)."""
    return operator.index(density) * operator.index(size) ** 2 // 100


def error_bar(density, realisations, sd, size=CLASSIC_SIZE):
    """Half-width of a cell's error bar in units of Fc: the standard error
    of its realisations' mean Fc, sd / agents / sqrt(n); 0 with no agents or
    no realisations."""
    agents = agent_count(density, size)
    if agents <= 0 or realisations <= 0:
        return 0.0
    return sd / agents / math.sqrt(realisations)


def is_split(realisations, coop_survived):
    """Whether a cell's realisations split between cooperators surviving on
    the largest cluster and dying out (unknown, None, for files without it)."""
    return coop_survived is not None and 0 < coop_survived < realisations


def grouped_curves(source, groups):
    """Curves from rows (density, fc, error bar, split) grouped by
    (ni, ln, rg, noise, size)."""
    return [Curve(ni, ln, source, [row[:3] for row in rows], rg, noise, size,
                  [row[0] for row in rows if row[3]])
            for (ni, ln, rg, noise, size), rows in groups.items()]


def parse_file(path):
    """All curves in one result file: one for a classic file, one per
    (ni, ln, rg, noise, size) of an fc.csv; raises InputError."""
    result = read_result(path)
    if isinstance(result, ClassicFile):
        return [Curve(result.ni, result.ln, path,
                      [(d, v, None) for d, v in zip(result.densities, result.values)])]
    groups = {}
    for c in result:
        groups.setdefault((c.ni, c.ln, c.rg, c.noise, c.size), []).append(
            (c.density, c.fc, error_bar(c.density, c.realisations, c.sd_cnum, c.size),
             is_split(c.realisations, c.coop_survived)))
    return grouped_curves(path, groups)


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
TABLE_COLUMNS = ["ni", "ln", "density", "fc"]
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
    """Curves of a table with fc.csv's columns: ni, ln, density (or the
    "prate" of older files) and fc, and
    optionally realisations with sd_cnum (for error bars, as in fc.csv) and
    coop_survived (to mark split cells), rg and noise (else the classic 0.7
    and 0.5). Raises InputError naming the
    row (1-based) for a missing column or a value out of range."""
    rows = [dict(zip(current_names(row), row.values())) for row in table_rows(table)]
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
        density, fc = value("density", 0, 100, whole=True), value("fc", 0, 1)
        rg = value("rg", 0, default=CLASSIC_RG)
        noise = value("noise", 0, default=CLASSIC_NOISE)
        if rg <= 0 or noise <= 0:
            raise InputError(TABLE_SOURCE, n, "rg and noise must be positive")
        size = value("size", 1, whole=True, default=CLASSIC_SIZE)
        err, split = None, False
        if "sd_cnum" in row and "realisations" in row:
            realisations = value("realisations", 0, whole=True)
            err = error_bar(density, realisations, value("sd_cnum", 0), size)
            if "coop_survived" in row:
                split = is_split(realisations, value("coop_survived", 0, whole=True))
        cell = (ni, ln, rg, noise, size, density)
        if cell in seen:
            raise InputError(TABLE_SOURCE, n, "%s is already in row %d" % (cell_text(cell), seen[cell]))
        seen[cell] = n
        groups.setdefault(cell[:5], []).append((density, fc, err, split))
    return grouped_curves(TABLE_SOURCE, groups)


def is_path(value):
    return isinstance(value, (str, bytes, os.PathLike))


def result_file(path):
    """The result file a path names: a sweep's output directory names its
    fc.csv; raises InputError for a directory without one."""
    path = os.fsdecode(path)
    if not os.path.isdir(path):
        return path
    fc = os.path.join(path, FC_FILE)
    if not os.path.isfile(fc):
        raise InputError(path, None, "a directory without %s: expected a sweep's output directory, "
                         "or a result file (%s, or PRate_fc_NI_<NI>NL_<LN>.csv)" % (FC_FILE, FC_FILE))
    return fc


def curves_from(data):
    """Curves of result files or sweeps' output directories (a path or a
    list of paths), of a pgg.SweepResult (its cells) or of a table (see
    table_curves); raises InputError for the first bad file or row."""
    from ._sweep import SweepResult
    if isinstance(data, SweepResult):
        return table_curves(data.cells)
    if is_path(data):
        data = [data]
    if isinstance(data, (list, tuple)) and data and all(is_path(p) for p in data):
        curves, errors = read_curves([result_file(p) for p in data])
        if errors:
            raise errors[0]
        return curves
    return table_curves(data)
