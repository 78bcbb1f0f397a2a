"""pgg.load: the SweepResult of a run directory read back from its files,
bit for bit what pgg.sweep returned for a finished run, the rows written so
far for a stopped one, the runs of older layouts in today's columns and
types, and anything else refused naming the path."""

import json
import math
import os
import shutil

import pytest

import pgg

CHECKPOINTS = os.path.join(os.path.dirname(__file__), "..", "data", "checkpoints")

PLANS = {
    "classic": dict(ln=4, ni=[4, 8], density=[2, 5], seed=6, threads=2),
    "independent, series": dict(ln=4, ni=4, density=[2, 50], rg=[0.7, 1.5], size=[10, 20], seed=6,
                                streams="independent", realisations=2, series=True, threads=2),
}
# Long enough to be stopped after a few rows, cheap to finish.
LONG_PLANS = {
    "classic": dict(ln=4, ni=4, density=range(1, 21), seed=11, threads=1),
    "independent": dict(ln=4, ni=[4, 8], density=[2, 4], seed=11, streams="independent", realisations=25,
                        threads=2),
}
FRAMES = ("realisations", "cells", "series")


def same_nan(v):
    """v, with NaN (a cell's survivors' Fc where none survived) made comparable."""
    return "nan" if isinstance(v, float) and math.isnan(v) else v


def assert_same_bits(mine, theirs, drop=()):
    """Two frames of the same columns, types and values, bit for bit (NaN
    included); the columns in drop left out."""
    assert (mine is None) == (theirs is None)
    if mine is None:
        return
    mine, theirs = (f.drop(columns=[c for c in drop if c in f.columns]) for f in (mine, theirs))
    assert list(mine.columns) == list(theirs.columns)
    assert mine.dtypes.tolist() == theirs.dtypes.tolist()
    assert len(mine) == len(theirs)
    for name in mine.columns:
        assert mine[name].to_numpy().tobytes() == theirs[name].to_numpy().tobytes(), name


def head(result, counts):
    """result's frames cut to the given row counts."""
    return {name: None if getattr(result, name) is None else getattr(result, name).iloc[:counts[name]]
            for name in FRAMES}


def row_counts(result):
    return {name: 0 if getattr(result, name) is None else len(getattr(result, name)) for name in FRAMES}


@pytest.mark.parametrize("mode", sorted(PLANS))
def test_a_finished_run_loads_as_the_sweep_returned_it(tmp_path, mode):
    rows, cells = [], []
    swept = pgg.sweep(**PLANS[mode], out=tmp_path / "run", on_realisation=rows.append, on_cell=cells.append,
                      progress=False)
    loaded = pgg.load(tmp_path / "run")
    # the values as the run gave them, not only as a reader of its files reads them
    assert loaded.realisations.to_dict("records") == rows
    assert [[same_nan(v) for v in c.values()] for c in loaded.cells.to_dict("records")] == \
        [[same_nan(v) for v in c.values()] for c in cells]
    for name in FRAMES:
        assert_same_bits(getattr(loaded, name), getattr(swept, name))
    assert (loaded.record, loaded.seed, loaded.out, loaded.messages) == \
        (swept.record, swept.seed, str(tmp_path / "run"), [])
    assert loaded.record["complete"] is True
    assert pgg.load(str(tmp_path / "run")).cells.equals(swept.cells)


@pytest.mark.parametrize("mode", sorted(LONG_PLANS))
def test_a_stopped_run_loads_the_rows_it_wrote(tmp_path, mode):
    heard = []

    def stop_after_five(row):
        heard.append(row)
        if len(heard) == 5:
            raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="^stop$"):
        pgg.sweep(**LONG_PLANS[mode], out=tmp_path / "run", on_realisation=stop_after_five, progress=False)
    stopped = pgg.load(tmp_path / "run")
    assert stopped.record["complete"] is False
    assert len(stopped.realisations) >= 5
    assert stopped.realisations.iloc[:5].to_dict("records") == heard
    # the rows are those the finished run begins with (seconds aside: the
    # rows after the last checkpoint are run again)
    finished = pgg.resume(tmp_path / "run", progress=False)
    assert len(finished.realisations) > len(stopped.realisations)
    for name, rows in head(finished, row_counts(stopped)).items():
        assert_same_bits(getattr(stopped, name), rows, drop=["seconds"])


@pytest.fixture(scope="module")
def sweep_types():
    """Each column's type in a SweepResult of today's layout."""
    result = pgg.sweep(**PLANS["independent, series"], progress=False)
    return {name: dict(getattr(result, name).dtypes) for name in FRAMES}


@pytest.mark.parametrize("name", ["v1-classic", "v5-classic", "v5-independent"])
def test_a_run_of_an_older_layout_loads_in_todays_columns_and_types(tmp_path, sweep_types, name):
    shutil.copytree(os.path.join(CHECKPOINTS, name), tmp_path / "run")
    stopped = pgg.load(tmp_path / "run")
    for frame in FRAMES:
        loaded = getattr(stopped, frame)
        if loaded is None:
            continue
        assert "prate" not in loaded.columns and "density" in loaded.columns
        assert dict(loaded.dtypes) == {c: sweep_types[frame][c] for c in loaded.columns}, frame
    assert (stopped.series is None) == (name != "v5-independent")
    # what the run wrote before it stopped is where its resumed run begins, byte for byte
    finished = pgg.resume(tmp_path / "run", progress=False)
    for frame, rows in head(finished, row_counts(stopped)).items():
        assert_same_bits(getattr(stopped, frame), rows)
    assert_same_bits(pgg.load(tmp_path / "run").cells, finished.cells)


def test_a_row_cut_short_by_a_kill_is_left_out(tmp_path):
    shutil.copytree(os.path.join(CHECKPOINTS, "v6-classic"), tmp_path / "run")
    whole = pgg.load(tmp_path / "run")
    with open(tmp_path / "run" / "realisations.csv", "a") as f:
        f.write("4,8,1,3600,2,10")
    assert_same_bits(pgg.load(tmp_path / "run").realisations, whole.realisations)
    assert len(whole.realisations) > 0


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


def not_a_run(tmp_path):
    """(path, reason) of paths that are not run directories."""
    (tmp_path / "file").write_text("")
    (tmp_path / "empty").mkdir()
    (tmp_path / "other").mkdir()
    write_json(tmp_path / "other" / "run.json", {"program": "something else", "seed": 1, "options": {}})
    (tmp_path / "broken").mkdir()
    (tmp_path / "broken" / "run.json").write_text("{")
    shutil.copytree(os.path.join(CHECKPOINTS, "v6-independent"), tmp_path / "no-series")
    os.remove(tmp_path / "no-series" / "series.csv")
    return [("missing", "no such directory"), ("file", "not a directory"), ("empty", "it holds no run.json"),
            ("other", "its run.json is not the record of a pgg sweep run"),
            ("broken", "its run.json cannot be read"), ("no-series", "series.csv is missing")]


def test_anything_but_a_run_directory_is_refused_naming_it(tmp_path):
    for name, reason in not_a_run(tmp_path):
        path = str(tmp_path / name)
        with pytest.raises(pgg.NotARunDirectory) as caught:
            pgg.load(path)
        message = str(caught.value)
        assert message.startswith("pgg.load(%r): %s" % (path, reason)), message
        assert message.endswith("expected a sweep's output directory (pgg.sweep's out, or pgg sweep --out), "
                                "holding its run.json, realisations.csv and fc.csv"), message
    assert issubclass(pgg.NotARunDirectory, pgg.RunDirectoryError)
    assert issubclass(pgg.NotARunDirectory, FileNotFoundError)
    with pytest.raises(TypeError, match="out must be a path"):
        pgg.load(3)
