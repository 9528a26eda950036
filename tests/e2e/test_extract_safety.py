"""--extract leaves alone what it must not change: its own input, a file a planted hard link
leads to, an existing file whose entry is damaged; names Windows takes for one land as one
file. And no input of the packer can keep it waiting (a FIFO is refused, not opened)."""
import hashlib
import os
import subprocess

import pytest

from conftest import PACK, build_launcher, image_of, windows_path
from test_list_verify_extract import tree
from test_pack import brotli, make_app, run_pack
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
