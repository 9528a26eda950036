"""--extract leaves alone what it must not change: its own input, a file a planted hard link
leads to, an existing file whose entry is damaged; names Windows takes for one land as one
file; a signal mid-write leaves nothing of the file being written. And no input of the packer
can keep it waiting (a FIFO is refused, not opened)."""
import hashlib
import os
import signal
import subprocess
import textwrap
import time

import pytest

from conftest import PACK, build_launcher, image_of, stub_program, windows_path
from test_list_verify_extract import tree
from test_pack import brotli, files_open_below, make_app, run_pack
from test_windows_packer import WINDOWS_PACK

PROGRAM = b"MZ program"


def entry(name, content):
    return name, brotli(content), hashlib.md5(content).hexdigest()


@pytest.fixture(params=["linux", "windows"])
def packer(request):
    """Runs the Linux packer, or vantoria-pack.exe under Wine; `shown` is how it names a path."""
    if request.param == "linux":
        return lambda *args: run_pack(*args), str
    wine = request.getfixturevalue("wine")

    def run(*args):
        return wine.run_program(WINDOWS_PACK, *[windows_path(a) if isinstance(a, os.PathLike) else a
                                                 for a in args], timeout=60)
    return run, windows_path


# The entry that would be written over the input comes last, so that writing anything
# before the check would show.
@pytest.mark.parametrize("where", ["the input itself", "a hard link to it, in a folder"])
def test_extraction_over_its_own_input_is_refused(where, packer, tmp_path):
    run, shown = packer
    out = tmp_path / "out"
    (out / "bin").mkdir(parents=True)
    launcher = build_launcher(image_of([entry(".\\a.txt", b"a"), entry(".\\MyApp.exe", PROGRAM),
                                        entry(".\\bin\\app.exe", PROGRAM)], ".\\MyApp.exe"),
                              out / "MyApp.exe" if where == "the input itself" else tmp_path / "MyApp.exe")
    if where != "the input itself":
        os.link(launcher, out / "bin" / "app.exe")
    before = launcher.read_bytes()
    listing = sorted(p.relative_to(out) for p in out.rglob("*"))

    r = run("--extract", out, launcher)
    assert r.returncode == 1, r.stderr
    victim = out / "MyApp.exe" if where == "the input itself" else out / "bin" / "app.exe"
    assert f"refusing to write {shown(victim)}: it is {shown(launcher)}, the file being extracted" \
        in r.stderr.decode(errors="replace"), r.stderr
    assert launcher.read_bytes() == before
    assert sorted(p.relative_to(out) for p in out.rglob("*")) == listing


CONTENT = b"new content " * 1000
FAULTS = {
    "damaged": ((".\\a.txt", brotli(CONTENT)[:-4], hashlib.md5(CONTENT).hexdigest()),
                ".\\a.txt: the compressed data cannot be decoded"),
    "mismatched": ((".\\a.txt", brotli(CONTENT), hashlib.md5(b"other").hexdigest()),
                   f".\\a.txt: the digest {hashlib.md5(b'other').hexdigest()} does not match the content's "
                   f"{hashlib.md5(CONTENT).hexdigest()}"),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_a_faulty_entry_leaves_the_existing_file_as_it_was(fault, packer, tmp_path):
    run, _ = packer
    bad, message = FAULTS[fault]
    launcher = build_launcher(image_of([entry(".\\MyApp.exe", PROGRAM), bad], ".\\MyApp.exe"),
                              tmp_path / "MyApp.exe")
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_bytes(b"old")
    r = run("--extract", out, launcher)
    assert r.returncode == 1
    assert message in r.stderr.decode(errors="replace"), r.stderr
    assert tree(out) == {"MyApp.exe": PROGRAM, "a.txt": b"old"}


def test_a_planted_hard_link_is_replaced_not_written_through(tmp_path):
    launcher = build_launcher(image_of([entry(".\\MyApp.exe", PROGRAM), entry(".\\a.txt", b"new")], ".\\MyApp.exe"),
                              tmp_path / "MyApp.exe")
    precious = tmp_path / "precious.txt"
    precious.write_bytes(b"precious")
    out = tmp_path / "out"
    out.mkdir()
    os.link(precious, out / "a.txt")
    assert run_pack("--extract", out, launcher).returncode == 0
    assert precious.read_bytes() == b"precious"
    assert tree(out) == {"MyApp.exe": PROGRAM, "a.txt": b"new"}


def test_names_windows_takes_for_one_land_as_one_file(tmp_path):
    launcher = build_launcher(image_of([
        entry(".\\MyApp.exe", PROGRAM),
        entry(".\\Dir\\a.txt", b"first"),
        entry(".\\dir\\b.txt", b"b"),
        entry(".\\DIR\\A.TXT", b"later"),
        entry(".\\myapp.EXE", PROGRAM + b" later"),
    ], ".\\MyApp.exe"), tmp_path / "MyApp.exe")
    out = tmp_path / "out"
    r = run_pack("--extract", out, launcher)
    assert r.returncode == 0, r.stderr
    assert tree(out) == {"MyApp.exe": PROGRAM + b" later", "Dir/a.txt": b"later", "Dir/b.txt": b"b"}


@pytest.mark.parametrize("args", [
    ["--list", "{fifo}"],
    ["--verify", "{fifo}"],
    ["--extract", "{tmp}/out", "{fifo}"],
    ["--embed", "{fifo}", "-o", "{tmp}/out.exe"],
    ["{tmp}/app", "app.exe", "-o", "{tmp}/out.exe", "--icon", "{fifo}"],
    ["{tmp}/app", "app.exe", "-o", "{tmp}/out.exe", "--version-from", "{fifo}"],
], ids=lambda args: next(a for a in args if a.startswith("--")))
def test_a_fifo_as_input_is_refused_without_waiting(args, tmp_path):
    (tmp_path / "app").mkdir()
    make_app(tmp_path / "app")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    r = subprocess.run([str(PACK), *[a.replace("{fifo}", str(fifo)).replace("{tmp}", str(tmp_path)) for a in args]],
                       capture_output=True, timeout=10)
    assert r.returncode == 1
    assert r.stderr.decode().startswith(f"vantoria-pack: cannot read {fifo}: it is not a regular file"), r.stderr
    assert not (tmp_path / "out.exe").exists()


SLOW_PROGRAM = stub_program()
LEFT = {"MyApp.exe": SLOW_PROGRAM, "zz-big.bin": b"the earlier file"}  # what a stopped extraction leaves


@pytest.fixture(scope="module")
def slow_launcher(tmp_path_factory):
    """A launcher whose extraction takes a while: a small file, then one of 512 MiB that
    compresses to little (long to write, quick to pack)."""
    root = tmp_path_factory.mktemp("slow-extract")
    app = root / "app"
    app.mkdir()
    (app / "MyApp.exe").write_bytes(SLOW_PROGRAM)
    with open(app / "zz-big.bin", "wb") as big:
        big.truncate(512 << 20)
    subprocess.run([str(PACK), str(app), "MyApp.exe", "-o", str(root / "MyApp.exe"), "--quality", "0", "-q"],
                   check=True)
    return root / "MyApp.exe"


@pytest.fixture(scope="module")
def without_unnamed_files(tmp_path_factory):
    """What makes the packer meet a file system without O_TMPFILE (vfat, some network file
    systems): a library preloaded into it that answers every such open with EOPNOTSUPP, as
    those file systems do."""
    folder = tmp_path_factory.mktemp("no-tmpfile")
    source = folder / "no_tmpfile.c"
    source.write_text(textwrap.dedent("""\
        #define _GNU_SOURCE
        #include <dlfcn.h>
        #include <errno.h>
        #include <fcntl.h>
        #include <stdarg.h>
        static int refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
        #define OPENAT(name) \\
          int name(int dir, const char* path, int flags, ...) { \\
            va_list ap; va_start(ap, flags); int mode = va_arg(ap, int); va_end(ap); \\
            if (refused(flags)) { errno = EOPNOTSUPP; return -1; } \\
            int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name); \\
            return real(dir, path, flags, mode); \\
          }
        OPENAT(openat)
        OPENAT(openat64)
    """))
    library = folder / "no_tmpfile.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(source), "-ldl"], check=True)
    return {"LD_PRELOAD": str(library)}


def stop_while_writing(command, out, sig, env=None, held=None):
    """Runs `command` until it holds a file open below `out` (`held`: or until the test says
    so), then sends `sig`; tried again when the run ended first. The process's status."""
    # The small first file must be in place first: stopped while that one was being written,
    # the run would rightly leave nothing of it, and the test would read that as a fault.
    first_done = lambda: (out / "MyApp.exe").exists()  # noqa: E731
    written = held or (lambda p: files_open_below(p.pid, out))
    held = lambda p: first_done() and written(p)  # noqa: E731
    for attempt in range(10):
        # A signal ignored by whoever started the tests is ignored by the packer too, as it
        # should be: give it the default disposition, as a shell does.
        p = subprocess.Popen(command, stderr=subprocess.DEVNULL, env=env,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.monotonic() + 120
        while p.poll() is None and not held(p):
            assert time.monotonic() < deadline
            time.sleep(0.01)
        if p.poll() is None:
            p.send_signal(sig)
            p.wait(timeout=60)
            if p.returncode != 0:
                return p.returncode
        p.wait(timeout=60)
        for path in out.rglob("*"):  # what the finished run wrote, for the next try
            if path.name != "zz-big.bin":
                path.unlink()
        (out / "zz-big.bin").write_bytes(b"the earlier file")
    pytest.fail("the extraction never ran long enough to be stopped while writing")


@pytest.mark.parametrize("sig, fs", [
    (signal.SIGINT, "unnamed"), (signal.SIGTERM, "unnamed"), (signal.SIGHUP, "unnamed"), (signal.SIGKILL, "unnamed"),
    # Without unnamed files, a hidden one stands in, removed on every signal a process can
    # catch (SIGKILL it cannot).
    (signal.SIGINT, "named"), (signal.SIGTERM, "named"), (signal.SIGHUP, "named"),
], ids=lambda v: v.name if isinstance(v, signal.Signals) else v)
def test_a_stopped_extraction_leaves_nothing_of_the_file_being_written(sig, fs, slow_launcher,
                                                                       without_unnamed_files, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "zz-big.bin").write_bytes(b"the earlier file")
    env = dict(os.environ, **without_unnamed_files) if fs == "named" else None
    status = stop_while_writing([str(PACK), "--extract", str(out), str(slow_launcher)], out, sig, env=env)
    assert status == -sig
    # The file written before the signal is there, the earlier one as it was, nothing else.
    assert tree(out) == LEFT


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=lambda s: s.name)
def test_a_stopped_extraction_by_the_windows_packer_leaves_nothing(sig, slow_launcher, wine, tmp_path):
    """Windows removes the unfinished file, marked for deletion, however the process ends."""
    out = tmp_path / "out"
    out.mkdir()
    (out / "zz-big.bin").write_bytes(b"the earlier file")

    def unfinished(p):  # the file being written, as named on the Unix side
        return any(name.startswith(".vantoria-pack-extract-") for name in os.listdir(out))
    command = ["wine", str(WINDOWS_PACK), "--extract", windows_path(out), windows_path(slow_launcher)]
    assert stop_while_writing(command, out, sig, env=wine.env, held=unfinished) == -sig
    # The Wine server closes the dead process's handles a moment after it has gone.
    deadline = time.monotonic() + 10
    while sorted(os.listdir(out)) != sorted(LEFT) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tree(out) == LEFT
