"""The exceptions and warnings of pgg, beside Python's own: TypeError for a
value of the wrong type, ValueError for a bad value, OSError (the classes
below) for a run directory that cannot be used, FileExistsError for one
that holds a finished run, FileNotFoundError for one that holds no run
to resume or load. Pure Python, so `except pgg.DirectoryBusy` works
before the compiled module is loaded."""

__all__ = ["RunDirectoryError", "DirectoryBusy", "DirectoryUnusable", "UnfinishedRun", "NothingToResume",
           "FinishedRunExists", "NotARunDirectory", "NearDecimalWarning"]


class RunDirectoryError(OSError):
    """A sweep's output directory cannot be used as asked (the message names
    it); nothing was written."""


class DirectoryBusy(RunDirectoryError):
    """Another run (in this process or another) holds the directory's lock;
    wait for it to end, or choose another out."""


class DirectoryUnusable(RunDirectoryError):
    """The directory is not one, cannot be created, written or locked."""


class UnfinishedRun(RunDirectoryError):
    """A fresh sweep into a directory that holds the checkpoint of an
    unfinished run: pgg.resume goes on with that run."""


class NothingToResume(RunDirectoryError, FileNotFoundError):
    """pgg.resume of a directory without a checkpoint (none, or a finished run)."""


class FinishedRunExists(RunDirectoryError, FileExistsError):
    """A fresh sweep into a directory holding a finished run's files, without
    overwrite=True."""


class NotARunDirectory(RunDirectoryError, FileNotFoundError):
    """pgg.load of a path that is not a sweep's output directory: no
    directory, or one without the run record (run.json of `pgg sweep`) or
    the tidy files it names."""


class NearDecimalWarning(UserWarning):
    """An r/G or K value lies within a few units in the last place of a
    short decimal without being it, as float arithmetic (np.arange) leaves
    them: 0.7999999999999999 for 0.8. The run uses the value as given."""
