"""pgg._files: the pure-Python rows of a sweep's tidy files are the rows of
their DataFrames, value for value and type for type, in every layout; the
study's tables read as the csv module reads them; and fc.csv's checks."""

import csv
import glob
import math
import os
import re

import pytest

from pgg import _files

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKPOINTS = os.path.join(HERE, "..", "data", "checkpoints")
RESULTS = os.path.join(HERE, "..", "..", "docs", "results")


def same_nan(v):
    """v, with NaN (a cell's survivors' Fc where none survived) made comparable."""
    return "nan" if isinstance(v, float) and math.isnan(v) else v


def typed(rows):
    return [[(type(v), same_nan(v)) for v in row.values()] for row in rows]


def assert_rows_are_the_frame(path):
    frame = _files.read_frame(path)
    rows = _files.read_typed_rows(path)
    assert list(frame.columns) == _files.read_header(path)
    assert typed(rows) == typed(frame.to_dict("records"))
    assert [list(row) for row in rows] == [list(frame.columns)] * len(rows)
    return rows


def test_a_sweeps_files_read_alike_as_rows_and_frames(run_pgg, tmp_path):
    run_pgg("sweep", "--streams", "independent", "--ln", "4", "--ni", "4,8", "--density", "2,50",
            "--rg", "0.7,1.5", "--size", "10,20", "--realisations", "2", "--series", "--seed", "6",
            "--quiet", "--out", tmp_path)
    for name in (_files.REALISATIONS_FILE, _files.FC_FILE, _files.SERIES_FILE):
        rows = assert_rows_are_the_frame(tmp_path / name)
        assert rows
    flags = {row["stationary"] for row in _files.read_typed_rows(tmp_path / _files.REALISATIONS_FILE)}
    assert flags <= {True, False}
    assert _files.read_record(tmp_path / _files.RECORD_FILE)["complete"] is True


@pytest.mark.parametrize("path", sorted(p for p in glob.glob(os.path.join(CHECKPOINTS, "v*", "*.csv"))
                                         if not os.path.basename(p).startswith("PRate_fc_")))
def test_files_of_older_layouts_read_alike_as_rows_and_frames(path):
    assert_rows_are_the_frame(path)


@pytest.mark.parametrize("path", sorted(glob.glob(os.path.join(RESULTS, "*.csv"))))
def test_the_studys_tables_read_as_the_csv_module_reads_them(path):
    with open(path) as f:
        assert _files.read_text_rows(path) == list(csv.DictReader(f))


@pytest.mark.parametrize("text, line, message", [
    ("4,8,40.5,3,1,0,0.5\n", 2, "'40.5' is not a whole number"),
    ("4,8,40,3,1,0,0.5\n4,8,101,3,1,0,0.5\n", 3, "'101' is above 100"),
    ("4,8,40,3,1,0,0.5\n4,8,4e1,3,1,0,0.5\n", 3, "density=40, rg=0.7, noise=0.5 is already on line 2"),
])
def test_fc_rows_are_checked(tmp_path, text, line, message):
    path = str(tmp_path / "fc.csv")
    with open(path, "w") as f:
        f.write(",".join(_files.OLD_SWEEP_HEADER) + "\n" + text)
    with pytest.raises(_files.InputError) as caught:
        _files.read_fc(path)
    assert (caught.value.line, caught.value.message[-len(message):]) == (line, message)


@pytest.mark.parametrize("row, message", [
    ("4,8,2,7200,0,1026,yes,3624,0", "'yes' is not true or false"),
    ("4,8,2,7200,0,1026,true,36.5,0", "'36.5' is not a whole number"),
    ("4,8,2,7200,0,1026,true,3624,nan", "'nan' is not a number"),
    ("4,8,2,7200,0,1026,true,3624", "expected 9 fields, found 8"),
])
def test_typed_rows_refuse_a_value_of_another_type(tmp_path, row, message):
    path = str(tmp_path / "realisations.csv")
    with open(path, "w") as f:
        f.write("ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n"
                "4,8,2,7200,1,1026,true,3626,0.25\n" + row + "\n")
    with pytest.raises(_files.InputError, match="^%s$" % re.escape("%s:3: %s" % (path, message))):
        _files.read_typed_rows(path)
