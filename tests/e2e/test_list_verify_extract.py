"""--list, --verify and --extract on a launcher as well as on a bare image, and --embed's
refusals. No Wine: everything is read back from the files."""
import hashlib
import os
import signal
import subprocess

import pytest

from conftest import PACK, WINDOWS_BUILD, build_launcher, image_of
from test_pack import brotli, make_app, run_pack

STUB = WINDOWS_BUILD / "vantoria-launcher.exe"


def tree(root):
    """{relative path: content} of every file below `root`, links followed."""
    out = {}
    for folder, _, files in os.walk(root, followlinks=True):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


@pytest.fixture
def packed(tmp_path):
    root = tmp_path / "app"
    root.mkdir()
    make_app(root)
    launcher, image = tmp_path / "app.exe", tmp_path / "app.bin"
    assert run_pack(root, "app.exe", "-o", launcher).returncode == 0
    assert run_pack(root, "app.exe", "-o", image, "--image-only").returncode == 0
    return root, launcher, image


def test_a_launcher_lists_verifies_and_extracts_like_its_image(packed, tmp_path):
    root, launcher, image = packed
    listed = run_pack("--list", launcher)
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout == run_pack("--list", image).stdout
    lines = listed.stdout.decode().splitlines()
    assert lines[-1] == "launch target: .\\app.exe"
    sizes = {name: (int(packed_size), int(unpacked)) for _, packed_size, unpacked, name in
             (line.split(None, 3) for line in lines[:-1])}
    assert sizes[".\\lib\\x.dll"][1] == 100000 and sizes[".\\lib\\x.dll"][0] < 1000
    assert sizes[".\\empty.dat"][1] == 0

    verified = run_pack("--verify", launcher)
    assert verified.returncode == 0 and verified.stdout == f"{len(lines) - 1} entries, 0 faults\n".encode()

    for source in (launcher, image):
        out = tmp_path / f"out-{source.suffix[1:]}"
        r = run_pack("--extract", out, source)
        assert r.returncode == 0, r.stderr
        assert tree(out) == tree(root)
    # Over an earlier extraction, files are rewritten, not appended to.
    (out / "readme.txt").write_bytes(b"changed" * 10000)
    assert run_pack("--extract", out, image).returncode == 0
    assert tree(out) == tree(root)


def test_a_flipped_payload_byte_is_found_in_a_launcher(packed, tmp_path):
    _, launcher, image = packed
    data = bytearray(launcher.read_bytes())
    start = data.find(image.read_bytes())
    name_length = int.from_bytes(data[start + 8:start + 12], "big")
    data[start + 12 + name_length + 4 + 2] ^= 0x10  # inside the first entry's stream
    damaged = tmp_path / "damaged.exe"
    damaged.write_bytes(data)
    r = run_pack("--verify", damaged)
    assert r.returncode == 1
    assert b"faults" in r.stdout and b"1 faults" in r.stdout, r.stdout


def test_extract_refuses_what_the_launcher_refuses_and_follows_no_planted_link(tmp_path):
    program = b"MZ program"
    good = (".\\a.exe", brotli(program), hashlib.md5(program).hexdigest())
    evil = build_launcher(image_of([good, (".\\..\\evil.dll", brotli(b"x"), hashlib.md5(b"x").hexdigest())],
                                   ".\\a.exe"), tmp_path / "evil.exe")
    out = tmp_path / "out"
    r = run_pack("--extract", out, evil)
    assert r.returncode == 1
    assert b"is not a valid payload image" in r.stderr and b"evil.dll" in r.stderr
    assert not out.exists() and not (tmp_path / "evil.dll").exists()

    # A link in the destination does not lead the files elsewhere.
    outside = tmp_path / "outside"
    outside.mkdir()
    nested = build_launcher(image_of([good, (".\\sub\\b.txt", brotli(b"b"), hashlib.md5(b"b").hexdigest())],
                                     ".\\a.exe"), tmp_path / "nested.exe")
    out.mkdir()
    os.symlink(outside, out / "sub")
    r = run_pack("--extract", out, nested)
    assert r.returncode == 1
    assert f"cannot open the folder {out / 'sub'}".encode() in r.stderr, r.stderr
    assert list(outside.iterdir()) == []


def test_what_is_no_launcher_is_named(tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    huge = tmp_path / "huge.bin"
    with open(huge, "wb") as f:
        f.truncate(5 << 30)  # sparse: refused from its size, before anything is written
    cases = [
        (["--list", STUB], f"{STUB} is an executable without a payload image"),
        (["--verify", STUB], f"{STUB} is an executable without a payload image"),
        (["--embed", tmp_path / "missing.bin", "-o", tmp_path / "out.exe"],
         f"cannot read {tmp_path / 'missing.bin'}: No such file or directory"),
        (["--embed", folder, "-o", tmp_path / "out.exe"], f"cannot read {folder}: it is not a regular file"),
        (["--embed", STUB, "-o", folder], f"refusing to write {folder}: it is a folder"),
        (["--embed", huge, "-o", tmp_path / "huge.exe"],
         f"{tmp_path / 'huge.exe'}: the payload image does not fit: a Windows executable holds at most 4 GiB"),
    ]
    for args, message in cases:
        r = run_pack(*args)
        assert r.returncode == 1, args
        assert r.stderr.decode().startswith("vantoria-pack: " + message), r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder", "huge.bin"]


FULL = "vantoria-pack: cannot write standard output: No space left on device\n"


@pytest.mark.parametrize("args", [["--help"], ["--version"], ["--list", "{launcher}"],
                                  ["--list", "{launcher}", "--json"], ["--verify", "{image}"]],
                         ids=lambda a: " ".join(a).replace("{launcher}", "L").replace("{image}", "I"))
def test_output_that_cannot_be_written_is_a_failure(args, packed):
    _, launcher, image = packed
    with open("/dev/full", "wb") as full:
        r = subprocess.run([str(PACK), *(a.format(launcher=launcher, image=image) for a in args)], stdout=full,
                           stderr=subprocess.PIPE)
    assert (r.returncode, r.stderr.decode()) == (1, FULL)


def test_a_listing_cut_off_by_a_full_disk_is_a_failure(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    names = [f".\\data\\file-{i:04}.txt" for i in range(300)]
    launcher = build_launcher(image_of([(n, brotli(b"x"), hashlib.md5(b"x").hexdigest()) for n in names],
                                       names[0]), tmp_path / "many.exe")
    small = tmp_path / "small"
    small.mkdir()
    # Room for the first pieces of the document, not for all of it.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", str(small)], check=True)
    try:
        with open(small / "list.json", "wb") as out:
            r = subprocess.run([str(PACK), "--list", str(launcher), "--json"], stdout=out, stderr=subprocess.PIPE)
        assert (small / "list.json").stat().st_size > 0
        assert (r.returncode, r.stderr.decode()) == (1, FULL)
    finally:
        subprocess.run(["umount", str(small)], check=True)


@pytest.mark.parametrize("sigpipe", ["default", "ignored"])
def test_a_reader_that_went_away_ends_the_run_quietly(sigpipe, packed):
    _, launcher, _ = packed
    read_end, write_end = os.pipe()
    os.close(read_end)
    ignore = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if sigpipe == "ignored" else None
    r = subprocess.run([str(PACK), "--list", str(launcher)], stdout=write_end, stderr=subprocess.PIPE,
                       preexec_fn=ignore)
    os.close(write_end)
    assert r.stderr == b""
    assert r.returncode == (-signal.SIGPIPE if sigpipe == "default" else 1)
