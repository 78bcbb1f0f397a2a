# The types of pgg.plot (see pgg/__init__.pyi).
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Union

import numpy.typing as npt
import pandas
from matplotlib.axes import Axes
from matplotlib.figure import Figure

from . import Realisation, SweepResult

_Path = Union[str, os.PathLike[str]]
# A result file or a sweep's output directory, a list of them, a sweep's
# result, or a table with fc.csv's columns (a DataFrame, a dict of columns
# or a list of row dicts).
_Data = Union[pandas.DataFrame, SweepResult, _Path, Sequence[_Path], Mapping[str, Sequence[float]],
              Sequence[Mapping[str, float]]]
_Population = Union[Realisation, npt.ArrayLike]

class InputError(ValueError):
    path: str
    line: int | None
    message: str
    def __init__(self, path: str, line: int | None, message: str) -> None: ...

def new_figure(**options: Any) -> Figure: ...
def fc(data: _Data, ax: Axes | None = ...) -> Figure: ...
def heatmap(data: _Data, axis: str | None = ...) -> Figure: ...
def figure(data: _Data) -> Figure: ...
def peak_table(data: _Data) -> list[tuple[int, int, float, float, int, float, float]]: ...
def peaks(data: _Data, fig: Figure | None = ...) -> Figure: ...
def lattice(population: _Population, ax: Axes | None = ...) -> Figure: ...
def movie(realisation: Realisation, steps: int | Iterable[int], path: str | os.PathLike[str], fps: float = ...,
          dpi: float = ...) -> list[int]: ...
def save(fig: Figure, path: str | os.PathLike[str]) -> None: ...
