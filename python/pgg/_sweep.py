"""pgg.sweep and pgg.resume: `pgg sweep` from Python; pgg.load: a run's files.

The run itself is the command line's, on a thread of the compiled module
(pgg._core._Sweep) with the GIL released, which takes the keywords' values
as they are and checks them as the command line checks its options; this
module hears the run from the calling thread (rows, progress, transcript)
and reads its files into DataFrames.
"""

import os
import shutil
import sys
import tempfile
import time

from . import _errors, _files

__all__ = ["sweep", "resume", "load", "SweepResult", "Progress"]

# How often the calling thread looks for Ctrl-C while it waits for the run.
_POLL_SECONDS = 0.05

# Exit statuses of `pgg sweep`.
_EXIT_FAILED, _EXIT_BAD_INPUT, _EXIT_STOPPED = 1, 2, 3

_REALISATIONS_FILE, _FC_FILE, _SERIES_FILE, _RECORD_FILE = \
    _files.REALISATIONS_FILE, _files.FC_FILE, _files.SERIES_FILE, _files.RECORD_FILE


class Progress:
    """How far a sweep has got, after each checkpoint.

    cells_written, cells  cells of the plan whose rows are all written, of all
    work_share            the written cells' share of the plan's work
    start_share           the share already written when this call began
    realisations          realisations this call has finished
    realisations_left     with streams="independent", which finish out of
                          plan order: realisations known to be needed (three
                          per cell, or the fixed count, five where the first
                          three disagree) and not finished; None on the
                          classic stream
    agent_steps           agent updates this call has run
    seconds               since this call began
    eta                   a rough estimate of the seconds left, or None
                          while there is nothing to go by
    """

    __slots__ = ("cells_written", "cells", "work_share", "start_share", "realisations",
                 "realisations_left", "agent_steps", "seconds")

    def __init__(self, figures):
        for name in self.__slots__:
            setattr(self, name, figures[name])

    @property
    def eta(self):
        if self.realisations_left is not None:
            # realisations finish out of plan order: go by their count
            if self.realisations <= 0:
                return None
            return self.seconds * self.realisations_left / self.realisations
        done = self.work_share - self.start_share
        if done <= 0:
            return None
        return self.seconds * (1.0 - self.work_share) / done

    def __repr__(self):
        return "pgg.Progress(%s)" % ", ".join("%s=%r" % (n, getattr(self, n)) for n in self.__slots__)


class SweepResult:
    """What a sweep gave (pgg.sweep, pgg.resume, or pgg.load from its
    files): the DataFrames of its tidy files and its record.

    realisations  realisations.csv: one row per realisation
    cells         fc.csv: one row per cell. Its fc is mean_cnum, the mean
                  of the realisations' cnum truncated to a whole count of
                  cooperators, over the cell's agents, as the classic
                  program computes it: not the mean of cnum/agents, which
                  can exceed it by up to 1/agents
    series        series.csv (the cooperator count after every step), or
                  None when the sweep was run without series=True
    seed          the master seed, as recorded
    record        run.json, as a dict
    messages      the notes the run gave (several r/G values, resuming at
                  ...); empty from pgg.load
    out           the output directory, or None when the files were temporary
    """

    def __init__(self, realisations, cells, series, record, messages, out):
        self.realisations, self.cells, self.series = realisations, cells, series
        self.record, self.seed, self.messages, self.out = record, record["seed"], messages, out

    def __repr__(self):
        def count(n, what):
            return "%d %s%s" % (n, what, "" if n == 1 else "s")
        return "<pgg.SweepResult: seed %d, %s in %s%s%s>" % (
            self.seed, count(len(self.realisations), "realisation"), count(len(self.cells), "cell"),
            "" if self.series is None else ", %d series rows" % len(self.series),
            "" if self.out is None else ", in %s" % self.out)


def _type_name(value):
    return type(value).__name__


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, got %s" % (name, _type_name(value)))
    return value


def _directory(name, value):
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError("%s must be a path (str or os.PathLike), got %s" % (name, _type_name(value)))
    path = os.fspath(value)
    if not isinstance(path, str):
        raise TypeError("%s must be a str path, got bytes" % name)
    return path


def _callable_or_none(name, value):
    if value is not None and not callable(value):
        raise TypeError("%s must be callable or None, got %s" % (name, _type_name(value)))
    return value


def _transcript_writer(value):
    """The transcript's sink: None, a callable taking text, or a text file."""
    if value is None or callable(value):
        return value
    write = getattr(value, "write", None)
    if not callable(write):
        raise TypeError("transcript must be callable, a text file or None, got %s" % _type_name(value))
    return write


def _share_and_counts(progress):
    """The share of the work done, and what the bars say of it."""
    eta = progress.eta
    if progress.realisations_left is not None:
        known = progress.realisations + progress.realisations_left
        share = progress.realisations / known if known > 0 else 1.0
        counts = "%d realisations done, %d to go" % (progress.realisations, progress.realisations_left)
    else:
        share = progress.work_share
        counts = "%d/%d cells, %d realisations" % (progress.cells_written, progress.cells, progress.realisations)
    left = "%s left" % _duration(eta) if eta is not None else "%s so far" % _duration(progress.seconds)
    return share, "%s, %s" % (counts, left)


class _TextBar:
    """A one-line progress bar on sys.stderr, redrawn in place."""

    WIDTH = 24
    REDRAW_SECONDS = 0.2

    def __init__(self):
        self.last_draw = None
        self.drawn = False
        self.latest = None  # the last progress heard, drawn or not

    def __call__(self, progress, force=False):
        self.latest = progress
        now = time.monotonic()
        if not force and self.last_draw is not None and now - self.last_draw < self.REDRAW_SECONDS:
            return
        self.last_draw = now
        share, counts = _share_and_counts(progress)
        filled = int(self.WIDTH * share)
        text = "pgg sweep [%s%s] %3d%%  %s" % ("#" * filled, "-" * (self.WIDTH - filled), int(100 * share), counts)
        sys.stderr.write("\r" + text.ljust(79))
        sys.stderr.flush()
        self.drawn = True

    def say(self, line):
        self.close(final=False)
        sys.stderr.write(line + "\n")
        sys.stderr.flush()

    def close(self, final=True):
        """Ends the line; final draws the last progress heard first."""
        if final and self.latest is not None:
            self(self.latest, force=True)
        if self.drawn:
            sys.stderr.write("\n")
            sys.stderr.flush()
            self.drawn = False
            self.last_draw = None


class _NotebookBar:
    """tqdm's notebook bar (a widget), in percent of the work."""

    def __init__(self, tqdm_class):
        self.bar = tqdm_class(total=100, desc="pgg sweep", bar_format="{l_bar}{bar}| {postfix}")

    def __call__(self, progress, force=False):
        share, counts = _share_and_counts(progress)
        self.bar.n = min(100, int(100 * share))
        self.bar.set_postfix_str(counts, refresh=False)
        self.bar.refresh()

    def say(self, line):
        sys.stderr.write(line + "\n")
        sys.stderr.flush()

    def close(self, final=True):
        self.bar.close()


def _in_jupyter():
    """Whether this runs in a Jupyter kernel (a notebook, JupyterLab)."""
    ipython = sys.modules.get("IPython")
    shell = ipython.get_ipython() if ipython is not None and hasattr(ipython, "get_ipython") else None
    return getattr(shell, "kernel", None) is not None


# The ipywidgets whose comm messages Jupyter's clients read today: 6 (Debian
# 12's) sends an older form, which nbclient fails on.
_WIDGETS_SINCE = 7


def _notebook_bar():
    """tqdm's notebook bar, or None where tqdm is missing, or ipywidgets is
    missing or older than _WIDGETS_SINCE."""
    try:
        import ipywidgets
        if int(str(ipywidgets.__version__).split(".")[0]) < _WIDGETS_SINCE:
            return None
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # tqdm warns of missing widgets; the text bar stands in
            from tqdm.notebook import tqdm as notebook_tqdm
            return _NotebookBar(notebook_tqdm)
    except Exception:
        return None


def _bar(progress):
    """The bar that progress asks for: "auto" a text bar on a terminal, the
    notebook's bar in Jupyter, none otherwise; True one of those two
    wherever it runs; False none."""
    if progress is False:
        return None
    if _in_jupyter():
        return _notebook_bar() or _TextBar()
    if progress is True or sys.stderr.isatty():
        return _TextBar()
    return None


def _duration(seconds):
    seconds = int(seconds + 0.5)
    if seconds >= 3600:
        return "%dh%02dm" % (seconds // 3600, seconds % 3600 // 60)
    if seconds >= 60:
        return "%dm%02ds" % (seconds // 60, seconds % 60)
    return "%ds" % seconds


# The exception for each kind of refused run directory (error_kind()).
_DIRECTORY_ERRORS = {"unusable": _errors.DirectoryUnusable, "busy": _errors.DirectoryBusy,
                     "unfinished": _errors.UnfinishedRun, "nothing to resume": _errors.NothingToResume,
                     "finished run": _errors.FinishedRunExists}


def _drive(args, synced, on_realisation, on_cell, progress, transcript, stacklevel):
    """Runs the sweep of args on the module's thread and hears it here
    (warnings about values point stacklevel frames up, 1 being this one's
    frame, as for each function here that takes it). Returns
    the notes it gave; raises what the command line would report."""
    from . import _load_core
    core = _load_core()
    bar = None if callable(progress) and not isinstance(progress, bool) else _bar(progress)
    report = bar if bar is not None else (progress if callable(progress) else None)
    handlers = {"realisation": on_realisation, "cell": on_cell, "transcript": transcript}
    messages, errors = [], []
    run = core._Sweep(args, synced, stacklevel)
    try:
        while not run.done():
            for kind, value in run.take(_POLL_SECONDS):
                if kind == "message":
                    if value.startswith("error: "):
                        errors.append(value[len("error: "):])
                    elif errors:
                        errors.append(value)
                    elif value and not value.startswith(("seed: ", "stopped: ")):
                        messages.append(value)
                        if bar is not None:
                            bar.say(value)
                elif kind == "progress":
                    if report is not None:
                        report(Progress(value))
                elif handlers[kind] is not None:
                    handlers[kind](value)
    except BaseException:
        run.stop()
        run.join()
        if bar is not None:
            bar.close(final=False)
        raise
    status = run.join()
    if bar is not None:
        bar.close()
    if status == _EXIT_BAD_INPUT:
        refused = _DIRECTORY_ERRORS.get(run.error_kind(), ValueError)
        raise refused(errors[0] if errors else "pgg sweep refused its options")
    if status != 0:
        raise OSError("; ".join(e for e in errors if e) or "pgg sweep failed with status %d" % status)
    return messages


def _need_pandas():
    """Raises ModuleNotFoundError, before any work, when pandas is missing."""
    try:
        import pandas  # noqa: F401
    except ImportError as e:
        raise ModuleNotFoundError("pgg.sweep and pgg.resume give their rows as pandas DataFrames, and pandas "
                                  "is missing for %s: install it (Debian: sudo apt-get install python3-pandas)"
                                  % sys.executable, name="pandas") from e


def _result(directory, messages, out, record=None, whole_rows=False):
    """The SweepResult of the files in directory (record: its run.json, if
    read already; whole_rows: as _files.read_frame takes it)."""
    if record is None:
        record = _files.read_record(os.path.join(directory, _RECORD_FILE))

    def frame(name):
        return _files.read_frame(os.path.join(directory, name), whole_rows=whole_rows)

    series = frame(_SERIES_FILE) if record["options"].get("series") else None
    return SweepResult(frame(_REALISATIONS_FILE), frame(_FC_FILE), series, record, messages, out)


def _interrupted(out):
    if out is None:
        return KeyboardInterrupt("pgg sweep stopped; its temporary files are gone (give out= to keep a "
                                 "checkpoint that pgg.resume can go on from)")
    return KeyboardInterrupt("pgg sweep stopped: the last checkpoint is kept; continue with pgg.resume(%r)"
                             % out)


def _run(args, out, on_realisation, on_cell, progress, transcript, stacklevel):
    on_realisation = _callable_or_none("on_realisation", on_realisation)
    on_cell = _callable_or_none("on_cell", on_cell)
    if not (isinstance(progress, bool) or progress == "auto" or callable(progress)):
        raise TypeError('progress must be "auto", True, False or callable, got %s' % _type_name(progress))
    transcript = _transcript_writer(transcript)
    args["quiet"] = transcript is None
    directory = out if out is not None else tempfile.mkdtemp(prefix="pgg-sweep-")
    args["out"] = directory
    try:
        messages = _drive(args, out is not None, on_realisation, on_cell, progress, transcript, stacklevel + 1)
    except KeyboardInterrupt as e:
        _discard(directory, out)
        if e.args:  # raised by a callback with its own words: as it was
            raise
        raise _interrupted(out) from None
    except BaseException:
        _discard(directory, out)
        raise
    try:
        result = _result(directory, messages, out)
    except BaseException as e:
        if out is None:  # the run is done: its files are kept, never lost
            e.add_note("pgg.sweep: the finished run's files are kept in %s" % directory)
        raise
    _discard(directory, out)
    return result


def _discard(directory, out):
    """Removes the run's directory when it was a temporary one."""
    if out is None:
        shutil.rmtree(directory, ignore_errors=True)


def sweep(*, ln, ni=(4, 8, 12, 20), density=range(5, 101, 5), rg=0.7, noise=0.5, size=600,
          seed=None, streams="classic", realisations=None, relax=None, max_steps=None, samples=None,
          update=None, threads=0, series=False, out=None, overwrite=False,
          on_realisation=None, on_cell=None, progress="auto", transcript=None):
    """Runs `pgg sweep` with these options and returns a SweepResult.

    The options are those of the command line, with its defaults:
      ln, ni, density  an integer, a list, tuple, range or numpy array of
                       them, or a str in the command line's form ("4,8",
                       "5:100:5"); ln is required. A whole float (10.0) is an
                       integer; 10.5 is refused
      rg, noise        a real number, a list or array of them, or a str such
                       as "0.5:0.9:0.1" (a decimal range, exact as typed). A
                       number within 4 units in the last place of a short
                       decimal that it is not (np.arange's 0.7999999999999999
                       for 0.8) is used as given, with a pgg.NearDecimalWarning
                       naming the decimal; pass decimals as written, or as a
                       str, for exact values
      size             the lattice side, an integer or a list, tuple or range
                       of them (7 to 2048); any side but 600 needs
                       streams="independent"
      seed             an integer from 0 to 4294967295; None: the clock
      streams          "classic" (one generator through the plan, as
                       pgg-density) or "independent" (one keyed generator per
                       realisation, run in parallel)
      realisations     per cell, with streams="independent"; None: three, or
                       five when the third disagrees
      relax            how each realisation relaxes: "probe" (the classic
                       probe, the default), "drift" (until the cooperator
                       fraction stops drifting, on all agents and on the
                       largest cluster), "drift:1" (the first drift rule,
                       on all agents alone) or "steps:N"; max_steps caps
                       the last two (default 200000); samples sets the
                       sampled steps behind cnum (default 100); update is
                       "synchronous" (the default) or "random-sequential".
                       All but the defaults need streams="independent".
      threads          worker threads, 0 for every CPU this process may run on
      series           also series.csv, the cooperator count after every step
      out              the output directory, written as by `pgg sweep --out`
                       (with its checkpoint); None: temporary files, removed
                       before returning (kept, and named in the error, if
                       reading them back fails)
      overwrite        whether a fresh run may replace the files of an
                       earlier run in out; False refuses such a directory
                       with pgg.FinishedRunExists (a FileExistsError)

    on_realisation and on_cell receive each row of realisations.csv and
    fc.csv as a dict as it is written, in plan order. progress: "auto" for a
    text bar on a terminal's sys.stderr, tqdm's notebook bar in Jupyter (a
    text bar where tqdm is missing, or ipywidgets before 7) and none
    otherwise; True
    for one of those bars wherever it runs; False for none; or a callable
    receiving a pgg.Progress after each checkpoint. transcript: a callable
    or a text file receiving the classic console transcript; None prints
    none. Callbacks run on the calling thread; the engine runs with the GIL
    released.

    pandas is needed, and looked for before any work (ModuleNotFoundError).
    Ctrl-C (or a notebook's interrupt) stops the run within about a second
    and raises KeyboardInterrupt; with out, its checkpoint is kept and
    pgg.resume(out) goes on from it. Bad options raise ValueError with a
    message naming the keyword (TypeError for a wrong type), an out that
    cannot be used an OSError (pgg.DirectoryBusy, pgg.DirectoryUnusable,
    pgg.UnfinishedRun, pgg.FinishedRunExists), having written nothing. A
    failed write raises OSError, the last checkpoint kept.
    """
    _need_pandas()
    # The values go to the compiled module as they are: it checks their types
    # and values as the command line checks its options.
    args = {"ln": ln, "ni": ni, "density": density, "rg": rg, "noise": noise, "size": size, "seed": seed,
            "streams": streams, "realisations": realisations, "relax": relax, "max_steps": max_steps,
            "samples": samples, "update": update, "threads": threads, "series": _flag("series", series),
            "overwrite": _flag("overwrite", overwrite)}
    out = None if out is None else _directory("out", out)
    return _run(args, out, on_realisation, on_cell, progress, transcript, 3)  # 3: this call's caller


def _header(path):
    """The columns named by the first line of a CSV file, or None."""
    try:
        return _files.read_header(path)
    except OSError:
        return None


def _in_layout(callback, columns):
    """callback, hearing only the given columns of each row: the tidy files
    of a run begun before some columns existed keep their layout when it is
    resumed, and so do its rows."""
    if callback is None or columns is None:
        return callback
    return lambda row: callback({name: row[name] for name in columns if name in row})


def resume(out, *, threads=0, on_realisation=None, on_cell=None, progress="auto", transcript=None):
    """Goes on with the stopped or killed sweep whose checkpoint is in out,
    as `pgg sweep --resume --out out` does, and returns its SweepResult
    (every row, from before the stop as well). The plan is the recorded
    one; on_realisation, on_cell, progress and transcript are as for
    pgg.sweep and hear only what this call writes. A directory without a
    checkpoint raises pgg.NothingToResume (a FileNotFoundError)."""
    _need_pandas()
    args = {"resume": True, "threads": threads}
    out = _directory("out", out)
    on_realisation = _in_layout(_callable_or_none("on_realisation", on_realisation),
                                _header(os.path.join(out, _REALISATIONS_FILE)))
    on_cell = _in_layout(_callable_or_none("on_cell", on_cell), _header(os.path.join(out, _FC_FILE)))
    return _run(args, out, on_realisation, on_cell, progress, transcript, 3)  # 3: this call's caller


# What pgg.load takes, as its refusals say.
_RUN_FORM = ("expected a sweep's output directory (pgg.sweep's out, or pgg sweep --out), holding its "
             "run.json, realisations.csv and fc.csv")


def _run_record(directory):
    """The run record of the sweep whose files are in directory; raises
    pgg.NotARunDirectory, naming it, for anything else."""
    def refused(why):
        return _errors.NotARunDirectory("pgg.load(%r): %s; %s" % (directory, why, _RUN_FORM))

    if not os.path.isdir(directory):
        raise refused("not a directory" if os.path.exists(directory) else "no such directory")
    try:
        record = _files.read_record(os.path.join(directory, _RECORD_FILE))
    except FileNotFoundError:
        raise refused("it holds no %s" % _RECORD_FILE) from None
    except (OSError, ValueError) as e:
        raise refused("its %s cannot be read (%s)" % (_RECORD_FILE, e)) from None
    if not (isinstance(record, dict) and record.get("program") == "pgg sweep"
            and isinstance(record.get("options"), dict) and isinstance(record.get("seed"), int)):
        raise refused("its %s is not the record of a pgg sweep run" % _RECORD_FILE)
    wanted = [_REALISATIONS_FILE, _FC_FILE] + ([_SERIES_FILE] if record["options"].get("series") else [])
    missing = [name for name in wanted if not os.path.isfile(os.path.join(directory, name))]
    if missing:
        raise refused("%s %s missing" % (" and ".join(missing), "is" if len(missing) == 1 else "are"))
    return record


def load(out):
    """The SweepResult of the sweep whose files are in the directory out,
    finished or stopped (then the rows written before it stopped; a last
    row that a kill cut short is left out), read from its files alone:
    realisations, cells and series as pgg.sweep gives them (the same
    columns and types, doubles bit for bit, "density" for the "prate" of
    older runs), record its run.json, messages empty. Nothing is run or
    written. A path that is not such a directory raises
    pgg.NotARunDirectory (a FileNotFoundError) naming it; a damaged file
    raises ValueError naming it."""
    _need_pandas()
    directory = _directory("out", out)
    return _result(directory, [], directory, _run_record(directory), whole_rows=True)
