"""cmake --install: the package lands in PGG_PYTHON_DIR, imports from there
with the interpreter it was built for and runs a sweep, and the installed
plot-fc finds it beside itself. Installed under a scratch DESTDIR, so the
test never touches the real prefix."""

import os
import subprocess
import sys

import pytest

from conftest import environment_path


def test_the_installed_package_imports_runs_and_serves_plot_fc(tmp_path):
    build, cmake = environment_path("PGG_BUILD_DIR"), environment_path("PGG_CMAKE")
    prefix, package_dir = environment_path("PGG_INSTALL_PREFIX"), environment_path("PGG_PYTHON_DIR")
    root = tmp_path / "root"
    subprocess.run([cmake, "--install", build], env=dict(os.environ, DESTDIR=str(root)), check=True,
                   stdout=subprocess.DEVNULL)
    site = os.path.join(prefix, package_dir)  # package_dir may be absolute, then it is the whole path
    staged = str(root) + site
    files = os.listdir(os.path.join(staged, "pgg"))
    assert sorted(f for f in files if f.endswith(".py")) == \
        ["__init__.py", "_build.py", "_curves.py", "_files.py", "_sweep.py", "_thresholds.py", "plot.py"]
    assert len([f for f in files if f.startswith("_core.") and f.endswith(".so")]) == 1

    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    script = ("import sys, pgg\n"
              "assert pgg.__file__.startswith(sys.argv[1]), pgg.__file__\n"
              "r = pgg.sweep(ln=4, ni=4, density=2, seed=1, out='run', progress=False)\n"
              "print(len(r.realisations), r.cells.fc[0])\n")
    done = subprocess.run([sys.executable, "-c", script, staged], cwd=tmp_path, stdout=subprocess.PIPE,
                          env=dict(environment, PYTHONPATH=staged), universal_newlines=True, check=True)
    assert done.stdout.split()[0] in ("3", "5")

    if site.startswith(("/usr/local/", "/usr/lib/")) and not os.path.isabs(package_dir):
        # the default: a folder on the sys.path of Debian's python3 for that prefix
        path = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                              env=environment, stdout=subprocess.PIPE, universal_newlines=True,
                              check=True).stdout.split("\n")
        assert site in path

    plot_fc = str(root) + os.path.join(prefix, "bin", "plot-fc")
    pytest.importorskip("matplotlib", reason="plot-fc needs python3-matplotlib")
    subprocess.run([sys.executable, plot_fc, "-o", "fc.png", "run/fc.csv"], cwd=tmp_path, env=environment,
                   check=True)
    assert (tmp_path / "fc.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
