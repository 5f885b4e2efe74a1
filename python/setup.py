# Builds the extension nullrich._core from the library's own sources in
# ../src, every file of the folders that make nullrich_core, so that the package
# and the programs compute with the same code. The package's metadata is in
# pyproject.toml; this file adds what cannot be static there: the version
# (the library's), the extension and its sources. Run from a clone of the
# repository: pip install ./python (offline, with Debian's setuptools and
# pybind11: pip install --no-build-isolation ./python).
# NULLRICH_BUILD_BASE puts the objects and the egg-info there rather than in
# this folder, so that a test's build stays in the test's folder, leaves the
# sources as they were, and is reused by the next one.
import os
import re
import shutil
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# setuptools takes the package's paths from the directory of setup.py.
os.chdir(HERE)


def library_layers():
    """The folders of src/ that make libnullrich: the layers that
    src/layers.txt lists, bottom to top, less the programs."""
    layers_file = os.path.join(ROOT, "src", "layers.txt")
    try:
        with open(layers_file, encoding="utf-8") as file:
            lines = file.read().splitlines()
    except OSError as error:
        raise SystemExit(f"setup.py: {error}; build the package from a clone of the repository") from None
    layers = [line.split()[0] for line in lines if line.strip() and not line.startswith("#")]
    layers = [os.path.join(ROOT, "src", layer) for layer in layers if not layer.startswith("programs/")]
    if not layers:
        raise SystemExit(f"setup.py: {layers_file} lists no layers")
    return layers


def library_sources():
    """Every source of the library's layers, whole folders, in a fixed order."""
    # Relative to this folder, as setuptools requires; the objects of ../src
    # land in BUILD_BASE/src, beside the temporary folder of module.cpp's.
    return [os.path.relpath(os.path.join(layer, name), HERE) for layer in library_layers()
            for name in sorted(os.listdir(layer))
            if name.endswith(".cpp")]


def version():
    with open(os.path.join(ROOT, "include", "nullrich", "nullrich.h"), encoding="utf-8") as file:
        return re.search(r'VERSION = "([^"]+)"', file.read()).group(1)


def hdf5_flags():
    """Compiler and linker flags of libhdf5 from pkg-config, for BIOM 2.1 files; none without it.

    Without HDF5 the package still reads BIOM 1.0 (JSON) and refuses HDF5 files saying why."""
    if shutil.which("pkg-config") is None:
        return [], []
    try:
        cflags = subprocess.run(["pkg-config", "--cflags", "hdf5"], capture_output=True, text=True, check=True)
        libs = subprocess.run(["pkg-config", "--libs", "hdf5"], capture_output=True, text=True, check=True)
    except subprocess.CalledProcessError:
        return [], []
    return cflags.stdout.split() + ["-DNULLRICH_HAVE_HDF5"], libs.stdout.split()


HDF5_COMPILE, HDF5_LINK = hdf5_flags()

ParallelCompile("NULLRICH_BUILD_JOBS", default=0).install()

core = Pybind11Extension(
    "nullrich._core",
    [os.path.join("src", name) for name in ("module.cpp", "tables.cpp")] + library_sources(),
    include_dirs=[os.path.join(ROOT, "include")] + library_layers(),
    libraries=["csv"],
    cxx_std=20,
    # As the CMake build: multiply-adds never fused, so that every build
    # computes the same doubles.
    extra_compile_args=["-O3", "-DNDEBUG", "-ffp-contract=off", "-pthread"] + HDF5_COMPILE,
    extra_link_args=["-pthread"] + HDF5_LINK,
)

BUILD_BASE = os.environ.get("NULLRICH_BUILD_BASE")

setup(
    version=version(),
    ext_modules=[core],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}} if BUILD_BASE else {},
)
