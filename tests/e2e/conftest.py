"""Runs the real launcher under Wine.

Every test gets a clean install folder. Launchers are written by the packer, as users get
them (vantoria-pack --embed for a given payload image), and started through
tests/win/runner.exe, which gives them an exact command line and reports their full 32-bit
exit status.

Environment (all optional): VANTORIA_WINDOWS_BUILD, VANTORIA_HOST_BUILD, VANTORIA_WINEPREFIX.
"""
import hashlib
import itertools
import os
import resource
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import wine_boot  # noqa: E402
WINDOWS_BUILD = Path(os.environ.get("VANTORIA_WINDOWS_BUILD", ROOT / "build" / "windows")).resolve()
HOST_BUILD = Path(os.environ.get("VANTORIA_HOST_BUILD", ROOT / "build" / "host")).resolve()
WINEPREFIX = Path(os.environ.get("VANTORIA_WINEPREFIX", ROOT / "build" / "wine")).resolve()
PACK = HOST_BUILD / "vantoria-pack"
STATUS_FATAL = 0xC0000409


def data_limit(size):
    """What to run in a child before it starts so that it gets at most `size` bytes of private
    writable memory (the programs Wine starts from it inherit the limit). Wine's start-up
    fits well within 64 MiB of it, so running out of memory costs megabytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_DATA, (size, size))


def windows_path(path):
    """The Wine path of a Unix path (through drive Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def encode_argument(arg):
    """Quotes one argument so that CommandLineToArgvW gives it back unchanged."""
    if arg and not any(c in arg for c in " \t\""):
        return arg
    out, backslashes = ['"'], 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * backslashes + 1) + '"')
        else:
            out.append("\\" * backslashes + c)
        backslashes = 0
    out.append("\\" * (2 * backslashes) + '"')
    return "".join(out)


def utf16_hex(text):
    """UTF-16 code units as hex; a str may hold lone surrogates (e.g. '\\ud800')."""
    units = []
    for c in text:
        cp = ord(c)
        if cp >= 0x10000:
            cp -= 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(cp)
    return "".join(f"{u:04x}" for u in units)


@dataclass
class Run:
    stdout: bytes
    stderr: bytes
    status: int  # the full 32-bit exit status
    killed: bool = False

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")


class Wine:
    def __init__(self, prefix, tmp):
        self.prefix = prefix
        self.tmp = tmp
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        users = [p for p in (prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        self.profile = users[0]
        self.local_app_data = self.profile / "AppData" / "Local"
        self.install_dir = self.local_app_data / "vantoria"
        self.runner = WINDOWS_BUILD / "tests" / "runner.exe"
        self._count = itertools.count(1)  # next() is atomic: runs may be started from threads

    def run(self, exe, args=(), cmdline=None, app=None, no_handles=False, closed_stdout=False,
            env=None, unset=(), kill_after_ms=None, stdout=None, timeout=600, cwd=None, memory_limit=None):
        """Starts `exe` through the runner.

        cmdline: the exact command line (a str, lone surrogates allowed); by default the
        quoted Windows path of exe followed by the encoded args. None for `app` means the
        launcher's own path. Pass cmdline="" for an empty command line and
        cmdline=False for an absent one. cwd: the Unix folder the runner (and so the
        launcher) starts in. memory_limit: the data limit (bytes) of the runner and so of the
        launcher."""
        if cmdline is None:
            cmdline = " ".join(['"' + windows_path(exe) + '"'] + [encode_argument(a) for a in args])
        number = next(self._count)
        status_file = self.tmp / f"status-{number}"
        options = []
        if no_handles:
            options.append("--no-handles")
        if closed_stdout:
            options.append("--closed-stdout")
        if kill_after_ms is not None:
            options += ["--kill-after", str(kill_after_ms)]
        for name, value in (env or {}).items():
            options += ["--env", f"{name}={value}"]
        for name in unset:
            options += ["--unset", name]
        hexline = "-" if cmdline == "" else "" if cmdline is False else utf16_hex(cmdline)
        if len(hexline) > 8000:  # beyond what the runner's own command line can carry
            hex_file = self.tmp / f"cmdline-{number}"
            hex_file.write_text(hexline)
            hexline = "@" + windows_path(hex_file)
        command = ["wine", str(self.runner), *options, "--status", windows_path(status_file),
                   app if app is not None else windows_path(exe), hexline]
        # Output goes to files, not pipes: a program that outlives the run (the launched
        # program of a killed launcher, say) must not keep the test waiting for the end
        # of a pipe.
        out_file = self.tmp / f"out-{number}"
        err_file = self.tmp / f"err-{number}"
        # On a loaded machine Wine now and then fails to create the process at all (error
        # 1359, an internal error), or fails to start the runner itself, which then writes no
        # status: nothing of the program ran, so the start is tried again.
        for attempt in range(3):
            status_file.unlink(missing_ok=True)
            with open(out_file, "wb") as out, open(err_file, "wb") as err:
                wine_run = subprocess.run(command, env=self.env, stdout=stdout or out, stderr=err, timeout=timeout,
                                          cwd=cwd, preexec_fn=data_limit(memory_limit) if memory_limit else None)
            if not status_file.exists():
                text = ["no-status", str(wine_run.returncode)]
                continue
            text = status_file.read_text().split()
            if text[:2] != ["start-failed", "1359"]:
                break
        if text[0] == "no-status":
            raise RuntimeError(f"the runner wrote no status for {exe} (wine ended with {text[1]}): "
                               + err_file.read_bytes().decode(errors="replace")[-2000:])
        if text[0] == "start-failed":
            raise RuntimeError(f"the runner could not start {exe}: error {text[1]}")
        killed = text[0] == "killed"
        return Run(out_file.read_bytes() if stdout is None else b"", err_file.read_bytes(), int(text[-1], 16),
                   killed)

    def run_program(self, exe, *args, timeout=120):
        """Runs a Windows program of the tests directly with wine (no exact status)."""
        return subprocess.run(["wine", str(exe), *map(str, args)], env=self.env, capture_output=True,
                              timeout=timeout)


@pytest.fixture(scope="session")
def wine_session(tmp_path_factory):
    env = wine_boot.boot(WINEPREFIX)
    wine = Wine(WINEPREFIX, tmp_path_factory.mktemp("wine-runs"))
    yield wine
    subprocess.run(["wineserver", "-k"], env=env)


@pytest.fixture
def wine(wine_session):
    """The Wine session with an install folder that does not exist yet."""
    def clear():
        target = wine_session.install_dir
        if target.is_symlink() or target.is_file():
            target.unlink()
        elif target.exists():
            subprocess.run(["chmod", "-R", "u+w", str(target)], check=False)
            shutil.rmtree(target)
    clear()
    yield wine_session
    clear()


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


def pack(app_dir, target, out, *extra):
    """A bare payload image of `app_dir`."""
    subprocess.run([str(PACK), str(app_dir), target, "-o", str(out), "--image-only", *extra], check=True,
                   capture_output=True)
    return Path(out)


def pack_launcher(app_dir, target, out, *extra):
    """A launcher of `app_dir`, written in one go."""
    subprocess.run([str(PACK), str(app_dir), target, "-o", str(out), *extra], check=True, capture_output=True)
    return Path(out)


def stub_program(extra=b"", machine=0x8664, characteristics=0x0022):
    """The smallest file that passes for a Windows program at pack time: an "MZ" header
    pointing at a "PE\\0\\0" signature right after it, a file header of `machine` and
    `characteristics` (x64, an executable), then `extra`."""
    file_header = (machine.to_bytes(2, "little") + bytes(16) + characteristics.to_bytes(2, "little"))
    return b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + file_header + extra


def image_of(entries, target):
    """A payload image from (name, brotli data, digest) triples, written byte by byte."""
    out = bytearray(b"vantoria")
    for name, data, digest in entries:
        name = name.encode() if isinstance(name, str) else name
        digest = digest.encode() if isinstance(digest, str) else digest
        out += len(name).to_bytes(4, "big") + name + len(data).to_bytes(4, "big") + data + digest
    out += b"vantoria" + (target.encode() if isinstance(target, str) else target)
    return bytes(out)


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
