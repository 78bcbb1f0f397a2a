"""pgg.sweep and pgg.resume against `pgg sweep`: the same files, the
DataFrames equal to those files value for value, the rows heard in plan
order on the calling thread, Ctrl-C in a process running a sweep, resuming
to the files of an uninterrupted run, and bad options refused as the
command line refuses them."""

import csv
import io
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import pgg

# Short plans with several NI and r/G values. The classic one writes the
# classic result files and a transcript; the independent one has a grid of
# r/G values (so no classic files), a fixed realisation count and series.
PLANS = {
    "classic": dict(ln=[4, 8], ni=[4, 8], density=[2, 5], seed=6, threads=2),
    "independent": dict(ln=4, ni=(4, 8), density=range(2, 6, 3), rg=[0.7, 1.5], seed=6,
                        streams="independent", realisations=2, series=True, threads=3),
    "independent, two lattice sides": dict(ln=4, ni=4, density=[20, 50], size=[10, 33], seed=6,
                                           streams="independent", realisations=2, threads=2),
    "independent, other protocols": dict(ln=4, ni=4, density=[20, 50], size=20, seed=6, rg=0.9,
                                         streams="independent", realisations=2, relax="drift",
                                         max_steps=3000, samples=10, update="random-sequential",
                                         series=True, threads=2),
}

# Plans long enough to be interrupted after a few rows, cheap to finish.
LONG_PLANS = {
    "classic": dict(ln=4, ni=4, density=range(1, 21), seed=11, threads=1),
    "independent": dict(ln=4, ni=[4, 8], density=[2, 4], seed=11, streams="independent",
                        realisations=25, threads=2),
}


def option_text(value):
    if isinstance(value, (list, tuple, range)):
        return ",".join(map(str, value))
    return str(value)


def command_line(options):
    """The `pgg sweep` arguments of pgg.sweep's keyword options."""
    args = []
    for name, value in options.items():
        option = "--" + name.replace("_", "-")
        if value is True:
            args.append(option)
        else:
            args += [option, option_text(value)]
    return args


def run_command(pgg_binary, *args):
    """pgg with args in a UTF-8 locale; its standard output as bytes."""
    result = subprocess.run([pgg_binary, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=600)
    assert result.returncode == 0, result.stderr
    return result.stdout


def typed_rows(path, frame):
    """The rows of a CSV file with each field read as the frame's column
    type says (ints, exact doubles, true/false); checks the header, whose
    density column files of older runs call "prate"."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert ["density" if name == "prate" else name for name in rows[0]] == list(frame.columns)
    kinds = [frame[c].dtype.kind for c in frame.columns]
    readers = {"i": int, "f": float, "b": lambda text: {"true": True, "false": False}[text]}
    return [[same_nan(readers[k](text)) for k, text in zip(kinds, row)] for row in rows[1:]]


def same_nan(v):
    """v, with NaN (a cell's survivors' Fc where none survived) made comparable."""
    return "nan" if isinstance(v, float) and math.isnan(v) else v


def frame_rows(frame):
    assert {frame[c].dtype.kind for c in frame.columns} <= {"i", "f", "b"}
    return [[same_nan(v) for v in record.values()] for record in frame.to_dict("records")]


def assert_frame_is_file(frame, path):
    assert frame_rows(frame) == typed_rows(path, frame)


def without_seconds(frame):
    return frame.drop(columns="seconds") if "seconds" in frame.columns else frame


def assert_same_files(mine, theirs):
    """Both directories hold the same files with the same bytes, but for the
    timing column of realisations.csv and the run record's times."""
    names = sorted(os.listdir(theirs))
    assert sorted(os.listdir(mine)) == names
    for name in names:
        a, b = (open(os.path.join(d, name), "rb").read() for d in (mine, theirs))
        if name == "realisations.csv":
            def cut(text):
                lines = [line.split(b",") for line in text.splitlines()]
                seconds = lines[0].index(b"seconds")
                return [line[:seconds] + line[seconds + 1:] for line in lines]
            a, b = cut(a), cut(b)
        if name != "run.json":
            assert a == b, name


@pytest.mark.parametrize("mode", sorted(PLANS))
def test_sweep_gives_the_command_lines_files_rows_and_transcript(pgg_binary, tmp_path, mode):
    options = PLANS[mode]
    transcript = run_command(pgg_binary, "sweep", *command_line(options), "--out", tmp_path / "cli")
    rows, cells, texts, reports, threads = [], [], [], [], set()

    def on_realisation(row):
        rows.append(row)
        threads.add(threading.get_ident())

    result = pgg.sweep(**options, out=tmp_path / "py", on_realisation=on_realisation, on_cell=cells.append,
                       transcript=texts.append, progress=reports.append)
    out = tmp_path / "py"
    assert_same_files(out, tmp_path / "cli")
    assert "".join(texts).encode("utf-8") == transcript

    assert_frame_is_file(result.realisations, out / "realisations.csv")
    assert_frame_is_file(result.cells, out / "fc.csv")
    if options.get("series"):
        assert_frame_is_file(result.series, out / "series.csv")
        assert len(result.series) == sum(result.realisations.relax_steps + options.get("samples", 100))
    else:
        assert result.series is None
    assert rows == result.realisations.to_dict("records")
    assert [{k: same_nan(v) for k, v in c.items()} for c in cells] == \
        [{k: same_nan(v) for k, v in c.items()} for c in result.cells.to_dict("records")]
    assert threads == {threading.get_ident()}

    assert result.seed == 6 and result.out == str(out)
    recorded = result.record["options"]
    with open(tmp_path / "cli" / "run.json") as f:
        import json
        cli = json.load(f)["options"]
    for record in (recorded, cli):
        del record["out"], record["quiet"], record["progress"]
    assert recorded == cli

    assert [r.cells_written for r in reports] == sorted(r.cells_written for r in reports)
    last = reports[-1]
    assert (last.cells_written, last.work_share, last.start_share, last.eta) == \
        (len(result.cells), 1.0, 0.0, 0.0)
    assert last.realisations == len(result.realisations)
    assert last.realisations_left == (0 if options.get("streams") == "independent" else None)


def test_without_out_nothing_is_left_and_nothing_reaches_c_stdout(tmp_path, monkeypatch, capfd):
    (tmp_path / "cwd").mkdir()
    (tmp_path / "tmp").mkdir()
    monkeypatch.chdir(tmp_path / "cwd")
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "tmp"))
    options = PLANS["independent"]
    result = pgg.sweep(**options, progress=True)  # the text bar on stderr, no transcript
    captured = capfd.readouterr()
    assert captured.out == ""
    assert "pgg sweep [########################] 100%  16 realisations done, 0 to go, 0s left" in captured.err
    assert "note: several r/G or K values" in captured.err
    assert os.listdir(tmp_path / "cwd") == os.listdir(tmp_path / "tmp") == []
    assert result.out is None and result.messages[0].startswith("note: several r/G or K values")

    transcript = io.StringIO()
    kept = pgg.sweep(**options, out="kept", transcript=transcript)  # "auto": no bar where stderr is no terminal
    assert capfd.readouterr() == ("", "")
    assert transcript.getvalue().startswith("Start->R/G=0.7\nSweep") and \
        transcript.getvalue().endswith("\nFinished\n")
    for name in ("realisations", "cells", "series"):
        assert without_seconds(getattr(result, name)).equals(without_seconds(getattr(kept, name)))


def test_callbacks_run_on_the_calling_thread_while_others_run_python():
    """The engine runs without the GIL: another thread goes on running
    Python throughout, and every callback comes on the sweep's own thread."""
    heard, spins, spun, done = [], [0], threading.Event(), threading.Event()

    def spin():
        while not done.is_set():
            spins[0] += 1
            spun.set()

    def run():
        pgg.sweep(ln=4, ni=4, density=range(1, 11), seed=3, progress=False,
                  on_realisation=lambda row: heard.append((threading.get_ident(), spins[0])))

    spinner = threading.Thread(target=spin)
    caller = threading.Thread(target=run)
    spinner.start()
    spun.wait()  # so that the first callback hears a count above 0
    caller.start()
    caller.join()
    done.set()
    spinner.join()
    assert {ident for ident, _ in heard} == {caller.ident}
    counts = [count for _, count in heard]
    assert counts[-1] > counts[0] > 0


CHILD = textwrap.dedent("""\
    import sys, time
    import pgg
    options, out = eval(sys.argv[1]), sys.argv[2]
    seen = []
    def row(r):
        seen.append(r)
        if len(seen) == 3:
            print("running", flush=True)
    try:
        pgg.sweep(**options, out=out, on_realisation=row, progress=False)
        print("finished", flush=True)
    except KeyboardInterrupt as e:
        print("interrupted %r %s" % (time.monotonic(), e), flush=True)
        again = pgg.sweep(ln=4, ni=4, density=2, seed=1, progress=False)
        print("again %d" % len(again.realisations), flush=True)
""")


@pytest.mark.parametrize("mode", sorted(LONG_PLANS))
def test_sigint_stops_a_sweep_and_resume_finishes_it(pgg_binary, tmp_path, mode):
    options = LONG_PLANS[mode]
    out = tmp_path / "py"
    child = subprocess.Popen([sys.executable, "-c", CHILD, repr(options), str(out)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True)
    try:
        assert child.stdout.readline() == "running\n"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, stderr
    interrupted, again = stdout.splitlines()
    word, when, message = interrupted.split(" ", 2)
    assert word == "interrupted"
    # About a second at most when idle; generous for a loaded 2-core CI.
    assert float(when) - sent < 30
    assert message == "pgg sweep stopped: the last checkpoint is kept; continue with pgg.resume(%r)" % str(out)
    assert again.split(" ")[0] == "again" and int(again.split(" ")[1]) in (3, 4, 5)
    assert (out / "sweep.checkpoint").exists()

    rows = []
    result = pgg.resume(out, on_realisation=rows.append, progress=False)
    run_command(pgg_binary, "sweep", *command_line(options), "--out", tmp_path / "cli")
    assert_same_files(out, tmp_path / "cli")
    assert not (out / "sweep.checkpoint").exists()
    assert_frame_is_file(result.realisations, out / "realisations.csv")
    assert 0 < len(rows) < len(result.realisations)
    assert rows == result.realisations.to_dict("records")[-len(rows):]


def test_a_failing_callback_stops_the_run_and_its_error_comes_through(pgg_binary, tmp_path):
    options = PLANS["classic"]
    heard = []

    def fail_in_the_third_cell(row):
        heard.append(row)
        if len(heard) == 12:  # the first two cells have five realisations each
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="^enough$"):
        pgg.sweep(**options, out=tmp_path / "py", on_realisation=fail_in_the_third_cell, progress=False)
    assert len(heard) == 12
    reports = []
    pgg.resume(tmp_path / "py", progress=reports.append)
    # the run went on a little after the failing call, so it kept two cells or more
    assert 126000 / 705600 <= reports[0].start_share <= reports[0].work_share < 1
    assert reports[-1].eta == 0.0
    run_command(pgg_binary, "sweep", *command_line(options), "--out", tmp_path / "cli")
    assert_same_files(tmp_path / "py", tmp_path / "cli")


@pytest.mark.parametrize("name", ["v1-classic", "v2-independent"])
def test_old_checkpoints_resume_as_the_command_line_resumes_them(pgg_binary, tmp_path, name):
    """Checkpoints of earlier versions, one in the layout without the r/G and
    K columns: resumed here and by `pgg sweep --resume`, the same files, and
    rows in the files' own layout."""
    source = os.path.join(os.path.dirname(__file__), "..", "data", "checkpoints", name)
    shutil.copytree(source, tmp_path / "py")
    shutil.copytree(source, tmp_path / "cli")
    rows, cells = [], []
    result = pgg.resume(tmp_path / "py", on_realisation=rows.append, on_cell=cells.append, progress=False)
    run_command(pgg_binary, "sweep", "--resume", "--quiet", "--out", tmp_path / "cli")
    assert_same_files(tmp_path / "py", tmp_path / "cli")
    assert_frame_is_file(result.realisations, tmp_path / "py" / "realisations.csv")
    assert_frame_is_file(result.cells, tmp_path / "py" / "fc.csv")
    assert rows == result.realisations.to_dict("records")[-len(rows):]
    assert cells == result.cells.to_dict("records")[-len(cells):]
    assert ("rg" in result.cells.columns) == (name != "v1-classic")


GOOD = dict(ln=4, ni=4, density=2, seed=1)


@pytest.mark.parametrize("change, error, message", [
    (dict(ln=25), ValueError, 'ln=25: 25 is not allowed; expected an integer from 0 to 24, or a comma list'),
    (dict(ln=[4, 4]), ValueError, 'ln=[4, 4]: 4 is given twice'),
    (dict(ln=[]), ValueError, 'ln=[]: no value given'),
    (dict(ni=[4, 5]), ValueError, 'ni=[4, 5]: 5 is not allowed; expected a comma list of distinct values from 4'),
    (dict(density=range(0, 10, 5)), ValueError, 'density=range(0, 10, 5): 0 is not allowed'),
    (dict(density="5:100"), ValueError, "density='5:100': a range needs exactly three parts A:B:STEP"),
    (dict(rg=0), ValueError, 'rg=0: "0" is not positive; expected distinct positive finite numbers'),
    (dict(noise=[0.5, float("nan")]), ValueError, 'noise=[0.5, nan]: "nan" is not finite'),
    (dict(rg=[0.7, 2e306], ni=[4, 8]), ValueError, 'rg=2e+306: too large at NI 8, where the payoffs'),
    (dict(seed=2 ** 32), ValueError, 'seed=4294967296: too large; expected an integer from 0 to 4294967295'),
    (dict(streams="both"), ValueError, "streams='both': not a stream mode; expected classic or independent"),
    (dict(realisations=3), ValueError, 'realisations is allowed only with streams="independent"'),
    (dict(streams="independent", realisations=0), ValueError,
     'realisations=0: out of range; expected an integer from 1 to 1000'),
    (dict(threads=1025), ValueError, 'threads=1025: out of range; expected an integer from 0 to 1024'),
    (dict(ln="4"), None, None),
    (dict(ln=4.0, density=np.array([2.0]), threads=np.float64(1)), None, None),  # whole floats are integers
    (dict(density=[2, 2.5]), ValueError, 'density=[2, 2.5]: "2.5" is not a whole number; expected distinct integers'),
    (dict(seed=1.5), ValueError, "seed=1.5: not a whole number"),
    (dict(ln=b"4"), TypeError, "ln must be an integer, a list of them or a str such as the command line takes, "
                               "got bytes"),
    (dict(ln=[4, True]), TypeError, "ln items must be an integer, got bool"),
    (dict(ln={4, 8}), TypeError, "ln must be an integer or an ordered list of them (a list, tuple, range or numpy "
     "array), got a set, which has no order"),
    (dict(density=np.array([[10, 20]])), ValueError, "density: an array of shape (1, 2); expected an integer or a "
     "one-dimensional array of them"),
    (dict(ni=None), TypeError, "ni must be an integer, a list of them or a str"),
    (dict(rg=["0.7"]), TypeError, "rg items must be a real number, got str"),
    (dict(seed="6"), TypeError, "seed must be an integer, got str"),
    (dict(streams=None), TypeError, "streams must be a str, got NoneType"),
    (dict(threads="1"), TypeError, "threads must be an integer, got str"),
    (dict(series=1), TypeError, "series must be True or False, got int"),
    (dict(out=3), TypeError, "out must be a path"),
    (dict(on_realisation=3), TypeError, "on_realisation must be callable or None, got int"),
    (dict(progress="yes"), TypeError, 'progress must be "auto", True, False or callable, got str'),
    (dict(overwrite=None), TypeError, "overwrite must be True or False, got NoneType"),
    (dict(transcript=3), TypeError, "transcript must be callable, a text file or None, got int"),
])
def test_bad_options_are_refused_naming_the_keyword(tmp_path, monkeypatch, change, error, message):
    monkeypatch.chdir(tmp_path)
    options = {**GOOD, "out": "o", "progress": False, **change}
    if error is None:  # a str in the command line's own form is taken as it is
        assert len(pgg.sweep(**options).cells) == 1
        return
    with pytest.raises(error) as caught:
        pgg.sweep(**options)
    assert message in str(caught.value)
    assert os.listdir(tmp_path) == []


def test_resume_refuses_what_the_command_line_refuses(tmp_path):
    with pytest.raises(pgg.NothingToResume, match="is not a directory, so there is no run to resume"):
        pgg.resume(tmp_path / "none", progress=False)
    assert not (tmp_path / "none").exists()
    pgg.sweep(**GOOD, out=tmp_path / "done", progress=False)
    with pytest.raises(FileNotFoundError, match="pgg.resume\\('%s'\\): no checkpoint .*; start a fresh run with "
                                                "pgg.sweep" % (tmp_path / "done")):
        pgg.resume(tmp_path / "done", progress=False)
    with pytest.raises(TypeError, match="threads must be an integer, got str"):
        pgg.resume(tmp_path / "done", threads="2")
    # files that no longer fit the checkpoint: the message names pgg.resume, not the option
    fixture = os.path.join(os.path.dirname(__file__), "..", "data", "checkpoints", "v4-independent")
    shutil.copytree(fixture, tmp_path / "changed")
    os.remove(tmp_path / "changed" / "realisations.csv")
    with pytest.raises(ValueError) as caught:
        pgg.resume(tmp_path / "changed", progress=False)
    assert str(caught.value).startswith("pgg.resume('%s'): output file " % (tmp_path / "changed"))
    assert "realisations.csv is missing" in str(caught.value) and "--resume" not in str(caught.value)
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'ln'"):
        pgg.sweep()


def test_run_directory_problems_are_os_errors_of_their_own(tmp_path):
    (tmp_path / "file").write_text("")
    with pytest.raises(pgg.DirectoryUnusable, match="^out='%s': exists and is not a directory$" % (tmp_path / "file")):
        pgg.sweep(**GOOD, out=tmp_path / "file", progress=False)
    # an unfinished run: a fresh sweep into it is told of pgg.resume
    checkpoint = os.path.join(os.path.dirname(__file__), "..", "data", "checkpoints", "v2-independent")
    shutil.copytree(checkpoint, tmp_path / "unfinished")
    with pytest.raises(pgg.UnfinishedRun) as caught:
        pgg.sweep(**GOOD, out=tmp_path / "unfinished", progress=False)
    assert "continue it with pgg.resume('%s')" % (tmp_path / "unfinished") in str(caught.value)
    assert "--resume" not in str(caught.value)
    for error in (pgg.DirectoryUnusable, pgg.UnfinishedRun, pgg.DirectoryBusy, pgg.NothingToResume,
                  pgg.FinishedRunExists):
        assert issubclass(error, pgg.RunDirectoryError) and issubclass(error, OSError)


def test_a_finished_run_is_replaced_only_when_asked(tmp_path):
    first = pgg.sweep(**GOOD, out=tmp_path, progress=False)
    before = {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)}
    with pytest.raises(FileExistsError, match="holds the files of an earlier run .*run.json.*overwrite=True"):
        pgg.sweep(**{**GOOD, "seed": 2}, out=tmp_path, progress=False)
    assert {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)} == before
    again = pgg.sweep(**{**GOOD, "seed": 2}, out=tmp_path, overwrite=True, progress=False)
    assert (first.seed, again.seed) == (1, 2)
    # the command line replaces a finished run as it always has
    run_command(os.environ["PGG_BINARY"], "sweep", "--ln", 4, "--ni", 4, "--density", 2, "--seed", 3, "--quiet",
                "--out", tmp_path)


def test_a_busy_directory_names_the_other_run_of_this_process(tmp_path):
    """The other run holds the directory for as long as the test needs: its
    transcript.txt is a FIFO, whose opening blocks the run, its lock claimed,
    until the test opens the FIFO for reading."""
    gate = tmp_path / "transcript.txt"
    os.mkfifo(gate)
    lock = tmp_path / ".pgg-sweep.lock"

    def hold():
        try:
            pgg.sweep(**GOOD, out=tmp_path, progress=False)
        except OSError:  # a transcript written into a FIFO cannot be synced
            pass

    holder = threading.Thread(target=hold)
    holder.start()
    try:
        # Once its lock names this process, the run holds it until the gate opens.
        while (lock.read_text() if lock.exists() else "") != "%d\n" % os.getpid():
            assert holder.is_alive(), "the other run ended before it held the directory"
            time.sleep(0.01)
        with pytest.raises(pgg.DirectoryBusy) as caught:
            pgg.sweep(**GOOD, out=tmp_path, progress=False)
        assert "another run in this process (%d) holds its lock" % os.getpid() in str(caught.value)
        assert "or choose another out" in str(caught.value)
    finally:
        reader = os.open(gate, os.O_RDONLY | os.O_NONBLOCK)  # lets the run go on
        holder.join()
        os.close(reader)


def test_a_failed_write_advises_pgg_resume(pgg_binary, tmp_path):
    """Writes that fail once checkpoints are kept, each set up before the
    call that meets it: pgg.sweep, then pgg.resume, raise an OSError saying
    how to go on, and going on so ends with an uninterrupted run's files."""
    options = dict(ln=4, ni=[4, 8], density=2, seed=1)
    out = tmp_path / "py"
    advice = "the last checkpoint is kept: fix the cause and continue with pgg.resume('%s')" % out

    def fails(call, blocked):
        with pytest.raises(OSError) as caught:
            call()
        assert not isinstance(caught.value, pgg.RunDirectoryError)
        assert str(blocked) in str(caught.value) and advice in str(caught.value)
        blocked.rmdir()

    # The second sweep's classic result file cannot be made: the run fails
    # as it gets there, with the first sweep's checkpoints behind it.
    (out / "PRate_fc_NI_8NL_4.csv").mkdir(parents=True)
    fails(lambda: pgg.sweep(**options, out=out, progress=False), out / "PRate_fc_NI_8NL_4.csv")
    # The checkpoint is replaced through this name, which a directory now holds.
    (out / "sweep.checkpoint.tmp").mkdir()
    fails(lambda: pgg.resume(out, progress=False), out / "sweep.checkpoint.tmp")
    pgg.resume(out, progress=False)
    run_command(pgg_binary, "sweep", *command_line(options), "--out", tmp_path / "cli")
    assert_same_files(out, tmp_path / "cli")


def test_pandas_is_looked_for_before_any_work(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas fails
    heard = []
    for call in (lambda: pgg.sweep(**GOOD, out=tmp_path / "out", on_realisation=heard.append),
                 lambda: pgg.resume(tmp_path / "out")):
        with pytest.raises(ModuleNotFoundError, match="python3-pandas"):
            call()
    assert heard == [] and os.listdir(tmp_path) == []


def test_a_finished_run_is_never_lost_when_its_frames_cannot_be_made(tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    from pgg import _files

    def fail(path, whole_rows=False):
        raise MemoryError("no room for the frame")

    monkeypatch.setattr(_files, "read_frame", fail)
    with pytest.raises(MemoryError) as caught:
        pgg.sweep(**GOOD, progress=False)
    kept, = os.listdir(tmp_path)
    assert caught.value.__notes__ == ["pgg.sweep: the finished run's files are kept in %s" % (tmp_path / kept)]
    assert {"fc.csv", "realisations.csv", "run.json"} <= set(os.listdir(tmp_path / kept))


def test_r_g_near_a_short_decimal_is_warned_of_at_the_callers_line(tmp_path):
    values = np.arange(0.7, 0.85, 0.1)  # 0.7 and 0.7999999999999999
    with pytest.warns(pgg.NearDecimalWarning, match=r"rg: 0.7999999999999999 \(not 0.8\) lies within 4 units") as caught:
        result = pgg.sweep(**GOOD, rg=values, noise="0.5", streams="independent", realisations=1, progress=False)
    assert [w.filename for w in caught] == [__file__]
    assert list(result.cells.rg) == [0.7, 0.7999999999999999]  # used as given
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pgg.sweep(**GOOD, rg="0.7:0.8:0.1", noise=[0.5], streams="independent", realisations=1, progress=False)


class FakeNotebookBar:
    """Stands in for tqdm.notebook.tqdm: records what it was shown."""
    made = []

    def __init__(self, total, desc, bar_format):
        self.total, self.n, self.postfix, self.closed = total, 0, None, False
        FakeNotebookBar.made.append(self)

    def set_postfix_str(self, text, refresh=True):
        self.postfix = text

    def refresh(self):
        pass

    def close(self):
        self.closed = True


@pytest.mark.parametrize("widgets, bar", [("8.0.4", "notebook"), ("6.0.0", "text"), (None, "text")])
def test_in_jupyter_auto_progress_is_the_notebooks_bar_where_its_widgets_work(monkeypatch, capfd, widgets, bar):
    import types
    from pgg import _sweep
    monkeypatch.setattr(_sweep, "_in_jupyter", lambda: True)
    notebook = types.ModuleType("tqdm.notebook")
    notebook.tqdm = FakeNotebookBar
    monkeypatch.setitem(sys.modules, "tqdm.notebook", notebook)
    monkeypatch.setitem(sys.modules, "ipywidgets",
                        None if widgets is None else types.SimpleNamespace(__version__=widgets))
    FakeNotebookBar.made = []
    pgg.sweep(**GOOD)
    err = capfd.readouterr().err
    if bar == "notebook":
        shown, = FakeNotebookBar.made
        assert (shown.total, shown.n, shown.closed) == (100, 100, True)
        assert shown.postfix.startswith("1/1 cells, ") and "pgg sweep [" not in err
    else:
        assert FakeNotebookBar.made == [] and "pgg sweep [########################] 100%" in err
