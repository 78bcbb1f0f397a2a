"""pgg.plot from Python: it imports without the compiled module and pandas,
draws a sweep's DataFrame as plot-fc draws its fc.csv, draws a
SweepResult and a run directory as their cells, and writes a
realisation's movie frame by frame as its lattice stands at those steps."""

import os
import subprocess
import sys

import numpy as np
import pytest

import pgg

matplotlib = pytest.importorskip("matplotlib")


def test_plot_imports_without_the_compiled_module_or_pandas():
    script = ("import sys, pgg.plot\n"
              "print(sorted(m for m in ('pgg._core', 'pandas', 'matplotlib') if m in sys.modules))\n")
    out = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, universal_newlines=True,
                         check=True).stdout
    assert out == "[]\n"


def test_a_sweeps_frame_draws_as_its_file(tmp_path):
    study = pgg.sweep(ln=4, ni=[4, 8], density=[2, 5], rg=[0.7, 1.5], seed=6, streams="independent",
                      realisations=2, out=tmp_path, progress=False)
    from_frame, from_file = pgg.plot.heatmap(study.cells), pgg.plot.heatmap(str(tmp_path / "fc.csv"))
    panels = [(a.get_title(), np.asarray(a.collections[0].get_array()).tolist()) for a in from_frame.axes[:2]]
    assert panels == [(a.get_title(), np.asarray(a.collections[0].get_array()).tolist())
                      for a in from_file.axes[:2]]
    assert [title for title, _ in panels] == ["NI=4, LN=4", "NI=8, LN=4"]
    curves = [list(line.get_ydata()) for line in pgg.plot.fc(study.cells.query("rg == 0.7")).axes[0].lines]
    for ni in (4, 8):
        assert study.cells.query("rg == 0.7 and ni == %d" % ni).fc.tolist() in curves


PNG = b"\x89PNG\r\n\x1a\n"


def test_every_drawing_returns_a_figure_that_shows_itself(tmp_path):
    """A notebook shows what a cell returns: a Figure, as a PNG, also
    without pyplot (the example notebook shows it end to end)."""
    from matplotlib.figure import Figure
    r = pgg.Realisation(4, 8, 30, 1, "independent", size=50)
    cells = [dict(ni=4, ln=8, prate=p, realisations=3, mean_cnum=10, sd_cnum=0.0, fc=p / 100) for p in (20, 40)]
    made = {"fc": pgg.plot.fc(cells), "lattice": pgg.plot.lattice(r), "figure": pgg.plot.figure(cells),
            "heatmap": pgg.plot.heatmap([dict(row, rg=rg) for row in cells for rg in (0.7, 0.9)])}
    for name, fig in made.items():
        assert isinstance(fig, Figure), name
        assert fig._repr_png_().startswith(PNG), name
    image = made["lattice"].axes[0].images[0]
    np.testing.assert_array_equal(image.get_array(), r.lattice)
    # on an axes of one's own: that axes' figure
    mine = pgg.plot.new_figure()
    left, right = mine.subplots(1, 2)
    assert pgg.plot.fc(cells, ax=left) is mine and pgg.plot.lattice(r, ax=right) is mine
    assert len(left.lines) >= 2 and len(right.images) == 1


def test_pictures_need_matplotlib_before_any_work(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    r = pgg.Realisation(4, 8, 30, 1, "independent", size=50)
    for draw in (lambda: pgg.plot.fc(str(tmp_path / "missing.csv")), lambda: pgg.plot.lattice(r),
                 lambda: pgg.plot.movie(r, 5, tmp_path / "m.gif")):
        with pytest.raises(ModuleNotFoundError, match="python3-matplotlib"):
            draw()
    assert r.steps == 0 and os.listdir(tmp_path) == []


def gif_frames(path):
    from PIL import Image, ImageSequence
    with Image.open(path) as image:
        return [np.asarray(frame.convert("RGB")) for frame in ImageSequence.Iterator(image)]


def test_movie_frames_are_the_lattice_at_their_steps(tmp_path):
    pytest.importorskip("PIL")
    r = pgg.Realisation(4, 8, 30, 42, "classic")
    assert pgg.plot.movie(r, [0, 3, 10], tmp_path / "m.gif", fps=5) == [0, 3, 10]
    assert r.steps == 10
    frames = gif_frames(tmp_path / "m.gif")
    assert len(frames) == 3
    # each frame draws the lattice as it stood: the same as a still of a
    # fresh realisation stepped to that step
    for step, frame in zip([0, 3, 10], frames):
        still = pgg.Realisation(4, 8, 30, 42, "classic")
        still.step(step)
        pgg.plot.movie(still, 0, tmp_path / "still.gif", fps=5)
        np.testing.assert_array_equal(frame, gif_frames(tmp_path / "still.gif")[0])
    assert not np.array_equal(frames[0], frames[2])


@pytest.mark.parametrize("steps, path, error, message", [
    ([5], "m.avi", ValueError, "movie file must end in .gif or .mp4"),
    ([1], "m.gif", ValueError, "step 1 has passed: the realisation is at step 2"),
    (-1, "m.gif", ValueError, "steps -1: expected a non-negative count"),
    ([], "m.gif", ValueError, "steps: no frame asked for"),
    (True, "m.gif", TypeError, "steps must be a count or step numbers, got bool"),
])
def test_bad_movies_are_refused_and_write_nothing(tmp_path, steps, path, error, message):
    pytest.importorskip("PIL")
    r = pgg.Realisation(4, 8, 5, 1, "independent")
    r.step(2)
    with pytest.raises(error, match=message):
        pgg.plot.movie(r, steps, tmp_path / path)
    assert os.listdir(tmp_path) == [] and r.steps == 2


def test_peaks_of_a_sized_sweep_are_its_largest_fc_per_side(tmp_path):
    study = pgg.sweep(ln=4, ni=4, density=[30, 60, 90], size=[10, 20], seed=6, streams="independent",
                      realisations=2, out=tmp_path, progress=False)
    table = pgg.plot.peak_table(study.cells)
    assert [row[4] for row in table] == [10, 20]
    for row in table:
        cells = study.cells.query("size == %d" % row[4])
        best = cells[cells.fc == cells.fc.max()].density.min()
        assert (row[5], row[6]) == (best, cells.fc.max())
    fig = pgg.plot.peaks(str(tmp_path / "fc.csv"))
    where, height = fig.axes
    assert list(where.lines[0].get_xdata()) == [10, 20]
    assert list(height.lines[0].get_ydata()) == [row[6] for row in table]
    assert where.get_xscale() == "log"
    assert 59.27 in [line.get_ydata()[0] for line in where.lines[1:]]
    with pytest.raises(ValueError, match="a single lattice side"):
        pgg.plot.peaks(study.cells.query("size == 10"))


def drawn(fig):
    """What a figure shows: each axes' title, lines and coloured cells."""
    return repr([(ax.get_title(), [list(line.get_ydata()) for line in ax.lines],
                  [np.asarray(c.get_array()).tolist() for c in ax.collections if c.get_array() is not None])
                 for ax in fig.axes])


@pytest.mark.parametrize("draw", ["fc", "heatmap", "peaks"])
def test_a_sweep_result_and_its_run_directory_draw_as_its_cells(tmp_path, draw):
    import pathlib
    study = pgg.sweep(ln=4, ni=4, density=[30, 60], rg=[0.7, 0.9], size=[10, 20], seed=6, streams="independent",
                      realisations=2, out=tmp_path / "run", progress=False)
    picture = getattr(pgg.plot, draw)
    expected = drawn(picture(study.cells))
    for data in (study, pgg.load(tmp_path / "run"), str(tmp_path / "run"), pathlib.Path(tmp_path / "run")):
        assert drawn(picture(data)) == expected, data
    assert all(ax.lines or ax.collections for ax in picture(study).axes if ax.get_label() != "<colorbar>")
    with pytest.raises(pgg.plot.InputError, match="a directory without fc.csv: expected a sweep's output directory"):
        picture(tmp_path)
