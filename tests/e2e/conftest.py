"""Runs the real launcher under Wine.

Every test gets a clean install folder. Launchers are written by the packer, as users get
them (vantoria-pack --embed for a given payload image), and started through
tests/win/runner.exe, which gives them an exact command line and reports their full 32-bit
exit status.

Environment (all optional): VANTORIA_WINDOWS_BUILD, VANTORIA_HOST_BUILD, VANTORIA_WINEPREFIX.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
from image_files import image_of, stub_program  # noqa: E402,F401
from wine_session import Run, Wine, data_limit, encode_argument, utf16_hex, windows_path  # noqa: E402,F401
WINDOWS_BUILD = Path(os.environ.get("VANTORIA_WINDOWS_BUILD", ROOT / "build" / "windows")).resolve()
HOST_BUILD = Path(os.environ.get("VANTORIA_HOST_BUILD", ROOT / "build" / "host")).resolve()
WINEPREFIX = Path(os.environ.get("VANTORIA_WINEPREFIX", ROOT / "build" / "wine")).resolve()
PACK = HOST_BUILD / "vantoria-pack"
STATUS_FATAL = 0xC0000409


@pytest.fixture(scope="session")
def wine_session(tmp_path_factory):
    wine = Wine(WINEPREFIX, runner=WINDOWS_BUILD / "tests" / "runner.exe", tmp=tmp_path_factory.mktemp("wine-runs"))
    yield wine
    wine.stop()


@pytest.fixture
def wine(wine_session):
    """The Wine session with an install folder that does not exist yet."""
    wine_session.clear()
    yield wine_session
    wine_session.clear()


def build_launcher(image, out):
    """A launcher written by the packer around `image` (bytes or a path), at `out`."""
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(image, (str, Path)):
        subprocess.run([str(PACK), "--embed", str(image), "-o", str(out)], check=True, capture_output=True)
        return out
    with tempfile.TemporaryDirectory() as folder:
        image_file = Path(folder) / "image.bin"
        image_file.write_bytes(bytes(image))
        return build_launcher(image_file, out)


def run_pack(*args):
    """The packer on the host with these arguments, its output captured."""
    return subprocess.run([str(PACK), *map(str, args)], capture_output=True)


def pack(app_dir, target, out, *extra):
    """A bare payload image of `app_dir`."""
    subprocess.run([str(PACK), str(app_dir), target, "-o", str(out), "--image-only", *extra], check=True,
                   capture_output=True)
    return Path(out)


def pack_launcher(app_dir, target, out, *extra):
    """A launcher of `app_dir`, written in one go."""
    subprocess.run([str(PACK), str(app_dir), target, "-o", str(out), *extra], check=True, capture_output=True)
    return Path(out)


@contextmanager
def held_open(wine, path, scratch, program=WINDOWS_BUILD / "tests" / "holder.exe"):
    """Keeps `path` open in a Windows program (tests/holder.exe, or a copy of it at `program`)
    for the body of the with block; `scratch` is a folder for its two signal files. Yields the
    holder's process."""
    ready, release = scratch / "ready", scratch / "release"
    holder = subprocess.Popen(
        ["wine", str(program), windows_path(path), windows_path(ready),
         windows_path(release)], env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not ready.exists():
            assert holder.poll() is None, f"holder ended with {holder.returncode}"
            assert time.monotonic() < deadline, "the holder never opened the file"
            time.sleep(0.05)
        yield holder
    finally:
        release.write_text("")
        holder.wait(timeout=60)


def deep_tree(root, levels, length=240, content=b"deep\n"):
    """`levels` nested folders of `length`-character names below `root`, leaf.txt at the
    bottom, made one name at a time below an open folder (no path given to the system is
    long). Returns the leaf's stored name."""
    names = [f"{i:02d}".ljust(length, "d") if length > 2 else "d" * length for i in range(levels)]
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    leaf = os.open("leaf.txt", os.O_WRONLY | os.O_CREAT, 0o666, dir_fd=fd)
    os.write(leaf, content)
    os.close(leaf)
    os.close(fd)
    return ".\\" + "\\".join(names) + "\\leaf.txt"


def read_below(root, stored):
    """The content of the stored name's file below `root`, opened one name at a time."""
    *folders, leaf = stored.split("\\")[1:]
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in folders:
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        file = os.open(leaf, os.O_RDONLY, dir_fd=fd)
        with os.fdopen(file, "rb") as f:
            return f.read()
    finally:
        os.close(fd)


@pytest.fixture
def make_launcher(tmp_path):
    def make(image, name="launcher.exe"):
        return build_launcher(image, tmp_path / name)
    return make


@pytest.fixture
def demo_image():
    return HOST_BUILD / "demo-payload.bin"


@pytest.fixture
def test_program():
    def find(name):
        return WINDOWS_BUILD / "tests" / f"{name}.exe"
    return find
