"""The package's stubs (pgg/__init__.pyi, pgg/plot.pyi) against the package
itself, with mypy's stubtest: every public name, signature and default of
the stubs is that of the module, and the module has nothing public that the
stubs leave out. Also that stubtest would see a stub that went astray."""

import os
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("mypy.stubtest", reason="mypy (Debian: mypy) checks the stubs")

ALLOWLIST = os.path.join(os.path.dirname(__file__), "stubtest_allowlist.txt")


def stubtest(package_parent, tmp_path):
    """stubtest's output and exit status on the package pgg in package_parent."""
    config = tmp_path / "mypy.ini"
    # pandas and matplotlib come without type information in Debian
    config.write_text("[mypy]\nignore_missing_imports = True\ncache_dir = %s\n" % (tmp_path / "cache"))
    env = dict(os.environ, PYTHONPATH=str(package_parent))
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", "--mypy-config-file", str(config),
                           "--allowlist", ALLOWLIST, "pgg"], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=600)
    return done.returncode, done.stdout


def package_parent():
    import pgg
    return os.path.dirname(os.path.dirname(pgg.__file__))


def test_the_stubs_match_the_package(tmp_path):
    status, output = stubtest(package_parent(), tmp_path)
    assert status == 0, output
    assert os.path.isfile(os.path.join(package_parent(), "pgg", "py.typed"))


def test_a_stub_that_went_astray_is_caught(tmp_path):
    copy = tmp_path / "copy"
    shutil.copytree(os.path.join(package_parent(), "pgg"), copy / "pgg")
    stub = copy / "pgg" / "__init__.pyi"
    text = stub.read_text()
    assert text.count("noise: float = ..., n: int | float = ...,") == 1  # Realisation's
    stub.write_text(text.replace("noise: float = ..., n: int | float = ...,", "noise: float = ..., m: int | float = ...,"))
    status, output = stubtest(copy, tmp_path)
    assert status != 0 and "pgg.Realisation.__init__ is inconsistent" in output, output
