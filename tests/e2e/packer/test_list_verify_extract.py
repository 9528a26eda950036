"""--list, --verify and --extract on a launcher as well as on a bare image, and --embed's
refusals. Everything is read back from the files; Wine runs only the launchers whose faults
--verify must find as the launcher meets them."""
import hashlib
import os
import signal
import subprocess

import pefile
import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, build_launcher, image_of, stub_program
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


@pytest.mark.parametrize("content, says", [
    (b"not a program\n", 'it is not a Windows program (it does not begin with an "MZ" header)'),
    (stub_program(bytes(256), characteristics=0x2022), "it is a DLL, which Windows loads into a program"),
])
def test_verify_finds_a_launch_target_windows_cannot_start(wine, tmp_path, content, says):
    exe = build_launcher(image_of([(".\\a.exe", brotli(content), hashlib.md5(content).hexdigest())], ".\\a.exe"),
                         tmp_path / "launcher.exe")
    run = wine.run(exe)
    assert run.status == STATUS_FATAL and "failed to execute" in run.err, run.err
    assert run_pack("--list", exe).returncode == 0
    r = run_pack("--verify", exe)
    assert (r.returncode, r.stdout) == (1, b"1 entries, 1 faults\n")
    assert r.stderr.decode().startswith(f"vantoria-pack: the launch target .\\a.exe: {says}"), r.stderr
    assert r.stderr.count(b"\n") == 1


def with_size_of_image(source, target, size):
    pe = pefile.PE(str(source))
    pe.OPTIONAL_HEADER.SizeOfImage = size
    pe.write(str(target))
    pe.close()
    return target


# Windows starts no image of 2 GiB or more in memory (Wine does, so only the figure is checked).
@pytest.mark.parametrize("size, status, says", [
    (0x6FFFF000, 0, None),
    (0x70000000, 0, "note: the launcher takes 1879048192 bytes (1.75 GiB) in memory, near the 2 GiB"),
    (0x7FFFF000, 0, "note: the launcher takes 2147479552 bytes (2.00 GiB) in memory, near the 2 GiB"),
    (0x80000000, 1, "the launcher would take 2147483648 bytes (2.00 GiB) in memory, and Windows starts no "
                    "program of 2 GiB (2147483648 bytes) or more; leave large data out of the package"),
    (0xFFFFF000, 1, "the launcher would take 4294963200 bytes"),
])
def test_verify_judges_the_size_windows_loads(packed, tmp_path, size, status, says):
    _, launcher, _ = packed
    exe = with_size_of_image(launcher, tmp_path / "sized.exe", size)
    r = run_pack("--verify", exe)
    assert r.returncode == status, r.stderr
    assert r.stdout == f"8 entries, {status} faults\n".encode()
    if says is None:
        assert r.stderr == b""
    else:
        assert r.stderr.decode().startswith(f"vantoria-pack: {exe}: {says}"), r.stderr
    assert run_pack("--list", exe).returncode == 0


def test_verify_finds_a_progress_window_in_a_console_launcher(packed, tmp_path):
    _, _, image = packed
    windowed = tmp_path / "windowed.exe"
    assert run_pack("--embed", image, "-o", windowed, "--progress-window").returncode == 0
    assert run_pack("--verify", windowed).returncode == 0
    # The packer refuses the pair; a launcher whose subsystem was changed by hand has it.
    pe = pefile.PE(str(windowed))
    pe.OPTIONAL_HEADER.Subsystem = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    pe.write(str(tmp_path / "console.exe"))
    pe.close()
    r = run_pack("--verify", tmp_path / "console.exe")
    assert r.returncode == 1
    assert r.stdout == b"8 entries, 1 faults\n"
    assert f"{tmp_path / 'console.exe'}: the launcher is a console program but carries the progress window" \
        in r.stderr.decode()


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


def test_what_is_no_launcher_is_named(packed, tmp_path):
    _, launcher, image = packed
    folder = tmp_path / "folder"
    folder.mkdir()
    huge, large = tmp_path / "huge.bin", tmp_path / "large.bin"
    for path, size in ((huge, 5 << 30), (large, 2 << 30)):
        with open(path, "wb") as f:
            f.truncate(size)  # sparse: refused from its size, before anything is written
    too_large = "the payload image does not fit: the launcher would take"
    cases = [
        (["--list", STUB], 1, f"{STUB} is an executable without a payload image"),
        (["--verify", STUB], 1, f"{STUB} is an executable without a payload image"),
        (["--embed", tmp_path / "missing.bin", "-o", tmp_path / "out.exe"], 1,
         f"cannot read {tmp_path / 'missing.bin'}: No such file or directory"),
        (["--embed", folder, "-o", tmp_path / "out.exe"], 1, f"cannot read {folder}: it is not a regular file"),
        (["--embed", image, "-o", folder], 1, f"refusing to write {folder}: it is a folder"),
        (["--embed", huge, "-o", tmp_path / "huge.exe"], 1, f"{tmp_path / 'huge.exe'}: {too_large}"),
        (["--embed", large, "-o", tmp_path / "large.exe"], 1, f"{tmp_path / 'large.exe'}: {too_large} 2147"),
        # A launcher given for its image would never start.
        (["--embed", launcher, "-o", tmp_path / "out.exe"], 2,
         f"{launcher} is a Windows program (a launcher?), not a payload image: give --embed the bare image"),
        (["--embed", STUB, "-o", tmp_path / "out.exe"], 2, f"{STUB} is a Windows program"),
    ]
    for args, status, message in cases:
        r = run_pack(*args)
        assert r.returncode == status, args
        assert r.stderr.decode().startswith("vantoria-pack: " + message), r.stderr
    assert f"--list {launcher}" in run_pack("--embed", launcher, "-o", tmp_path / "out.exe").stderr.decode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app", "app.bin", "app.exe", "folder", "huge.bin",
                                                          "large.bin"]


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
