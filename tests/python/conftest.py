"""Shared fixtures of the Python package's tests. CTest runs them with the
interpreter the package is built for, PYTHONPATH set to the build tree's
python/ folder, PGG_BINARY, PGG_BUILD_DIR and PGG_CMAKE naming the pgg
program, the build tree and cmake, and PGG_INSTALL_PREFIX and PGG_PYTHON_DIR
saying where cmake --install puts the package."""

import csv
import os
import subprocess

import pytest


def environment_path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip("%s is not set (CTest sets it)" % name)
    return value


@pytest.fixture(scope="session")
def pgg_binary():
    return environment_path("PGG_BINARY")


@pytest.fixture(scope="session")
def run_pgg(pgg_binary):
    """Runs pgg with arguments; fails the test unless it exits 0."""
    def run(*args, cwd=None):
        result = subprocess.run([pgg_binary, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
        assert result.returncode == 0, result.stderr
        return result
    return run


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))
