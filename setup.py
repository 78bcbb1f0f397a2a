"""setuptools' side of the package pgg (pyproject.toml holds its metadata):
the compiled module and the programs come from the project's CMake build,
configured without tests and benchmarks, and go into the wheel beside the
pure-Python modules. The programs pgg and pgg-density go to the
environment's bin folder (a venv's bin), with plot-fc.

PGG_CMAKE_BUILD_DIR names a CMake build tree of this project to build and
take them from instead (configured for the same interpreter); the tests
use it, to save a second build. CMAKE_BUILD_PARALLEL_LEVEL sets the build's
jobs (default: all cores). PGG_CMAKE_ARGS adds CMake options.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ("pgg", "pgg-density")


def project_version():
    """The project() VERSION of CMakeLists.txt: the one place it is written."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*pgg\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if found is None:
        raise RuntimeError("CMakeLists.txt: no project(pgg VERSION ...)")
    return found.group(1)


def cmake(*args):
    print("cmake " + " ".join(args), flush=True)
    subprocess.run(["cmake", *args], check=True)


class CMakeBuild(build_ext):
    """Builds pgg._core (and the programs) with CMake, for this interpreter."""

    def cmake_tree(self):
        """The configured build tree: PGG_CMAKE_BUILD_DIR, or a fresh one."""
        given = os.environ.get("PGG_CMAKE_BUILD_DIR")
        if given:
            return os.path.abspath(given)
        tree = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        cmake("-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DPGG_BUILD_TESTS=OFF",
              "-DPGG_BUILD_BENCH=OFF", "-DPGG_MPI=OFF", "-DPGG_PYTHON=ON",
              "-DPGG_PYTHON_EXECUTABLE=" + sys.executable, *shlex.split(os.environ.get("PGG_CMAKE_ARGS", "")))
        return tree

    def build_extension(self, ext):
        tree = self.cmake_tree()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        cmake("--build", tree, "-j", jobs, "--target", "pgg_python_core", *PROGRAMS)
        package = os.path.join(tree, "python", "pgg")
        built = [f for f in os.listdir(package) if f.startswith("_core.") and f.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError("%s: expected one compiled module _core.*.so, found %s" % (package, built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package, built[0]), target)
        # what CMake wrote of the build: the version and the interpreter
        shutil.copyfile(os.path.join(package, "_build.py"), os.path.join(os.path.dirname(target), "_build.py"))
        programs = programs_dir()
        os.makedirs(programs, exist_ok=True)
        for name in PROGRAMS:
            shutil.copy2(os.path.join(tree, name), os.path.join(programs, name))


def programs_dir():
    """Where build_ext leaves the programs for install_data to take."""
    return os.path.join(ROOT, "build-python", "programs")


setup(
    version=project_version(),
    packages=["pgg"],
    package_dir={"": "python"},
    package_data={"pgg": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("pgg._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    scripts=["scripts/plot-fc"],
    data_files=[("bin", [os.path.join(programs_dir(), name) for name in PROGRAMS])],
    zip_safe=False,
)
