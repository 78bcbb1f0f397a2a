"""The example notebook (examples/pgg_notebook.ipynb) runs from top to
bottom in a Jupyter kernel (nbclient, ipykernel) without an error, and the
cells that end in a drawing show it as an image, although nothing in the
notebook imports pyplot."""

import os

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient", reason="python3-nbclient runs the notebook")
pytest.importorskip("ipykernel", reason="python3-ipykernel runs the notebook")
pytest.importorskip("matplotlib")

NOTEBOOK = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "pgg_notebook.ipynb")


def test_the_example_notebook_runs_and_shows_its_figures(tmp_path):
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    # the standard kernel's name, which every Jupyter and venv kernel set has
    assert notebook.metadata.kernelspec.name == "python3"
    code = [cell for cell in notebook.cells if cell.cell_type == "code"]
    assert not any("pyplot" in cell.source or "%matplotlib" in cell.source for cell in code)
    # asked after the rest: whether anything imported pyplot on the way
    notebook.cells.append(nbformat.v4.new_code_cell("import sys\n'matplotlib.pyplot' in sys.modules"))
    nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}).execute()
    for cell in code:
        assert not [o for o in cell.outputs if o.output_type == "error"], cell.source
    drawn = [cell for cell in code if "pgg.plot." in cell.source.splitlines()[-1]]
    assert len(drawn) == 4
    for cell in drawn:
        shown = [o for o in cell.outputs if o.output_type == "execute_result"]
        assert len(shown) == 1 and shown[0].data["image/png"], cell.source
    frame = [o for o in code[1].outputs if o.output_type == "execute_result"][0]
    assert "text/html" in frame.data and "density" in frame.data["text/plain"]
    assert notebook.cells[-1].outputs[0].data["text/plain"] == "False"
