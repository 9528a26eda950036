"""The packer on the host: what it writes, lists and verifies, and what it refuses.

No Wine here: the image is read back with the tests' reader (scripts/image_files.py), with the packer's
--list and --verify, and its streams are decoded with the brotli command-line tool."""
import hashlib
import os
import pty
import random
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import PACK, ROOT, WINDOWS_BUILD, deep_tree, image_of, read_below, run_pack, stub_program
from image_files import read_image


def brotli(data, *options):
    return subprocess.run(["brotli", "-c", *options], input=data, capture_output=True, check=True).stdout


def make_app(root, order=None):
    """A small application of mixed content; `order` reverses the creation order."""
    files = {
        "app.exe": stub_program(bytes(range(256)) * 40),
        "readme.txt": "Hello, world!\n".encode() * 500,
        "empty.dat": b"",
        "data/random.bin": b"".join(hashlib.sha256(bytes([i])).digest() for i in range(256)) * 8,
        "data/deep/er/caf\u00e9 \u20ac.txt": "non-ASCII name\n".encode(),
        "lib/x.dll": b"\0" * 100000,
    }
    items = list(files.items())
    if order == "reversed":
        items.reverse()
    for name, content in items:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    # Links that stay inside the folder are followed: the file appears under both names.
    os.symlink("readme.txt", root / "link-to-readme.txt")
    os.symlink("data/deep", root / "linked-dir")
    return files


@pytest.fixture
def app(tmp_path):
    root = tmp_path / "app"
    root.mkdir()
    return root, make_app(root)


def test_pack_list_verify_and_read_back(app, tmp_path):
    root, files = app
    image = tmp_path / "image.bin"
    r = run_pack(root, "app.exe", "-o", image, "--image-only")
    assert r.returncode == 0, r.stderr
    assert b"\r" not in r.stderr  # no progress when stderr is not a terminal

    expected = dict(files)
    expected["link-to-readme.txt"] = files["readme.txt"]
    expected["linked-dir/er/caf\u00e9 \u20ac.txt"] = files["data/deep/er/caf\u00e9 \u20ac.txt"]
    stored = {".\\" + name.replace("/", "\\"): content for name, content in expected.items()}

    entries, target = read_image(image.read_bytes())
    names = [name.decode() for name, _, _ in entries]
    assert names == sorted(stored, key=lambda n: n.encode())
    assert target == b".\\app.exe"
    for (name, data, digest), text in zip(entries, names):
        assert brotli(data, "-d") == stored[text], text
        assert digest == hashlib.md5(stored[text]).hexdigest().encode()

    r = run_pack("--verify", image)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"{len(stored)} entries, 0 faults\n".encode()

    # --list goes through the launcher's own reader.
    r = run_pack("--list", image)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.decode().splitlines()
    assert lines[-1] == "launch target: .\\app.exe"
    assert [line.split(None, 3) for line in lines[:-1]] == [
        [digest.decode(), str(len(data)), str(len(stored[name.decode()])), name.decode()]
        for name, data, digest in entries]


def test_options_reach_the_encoder(app, tmp_path):
    root, _ = app
    fast, best = tmp_path / "fast.bin", tmp_path / "best.bin"
    assert run_pack(root, "./app.exe", "-o", fast, "--quality", "0", "--window", "10").returncode == 0
    assert run_pack(root, ".\\app.exe", "-o", best, "--quality", "11", "--window", "24").returncode == 0
    assert fast.stat().st_size > best.stat().st_size
    for image in (fast, best):
        assert run_pack("--verify", image).returncode == 0
    for bad in (["--quality", "12"], ["--window", "9"], ["--jobs", "0"], ["--quality", "x"], ["--nope"],
                ["--threads", "17"], ["--threads", "0"], ["--threads", "-2"], ["--threads", "AUTO"], ["--threads"],
                ["--image-only", "--threads", "2"]):
        r = run_pack(root, "app.exe", "-o", tmp_path / "bad.bin", *bad)
        assert r.returncode == 2 and r.stderr, bad
        assert not (tmp_path / "bad.bin").exists()


def test_same_input_same_bytes_whatever_the_threads_or_creation_order(tmp_path):
    one, two = tmp_path / "one", tmp_path / "two"
    one.mkdir()
    two.mkdir()
    make_app(one)
    files = make_app(two, order="reversed")
    # Enough files that several threads really share the work, created in opposite orders.
    (one / "many").mkdir()
    (two / "many").mkdir()
    for folder, order in ((one, range(60)), (two, reversed(range(60)))):
        for i in order:
            (folder / "many" / f"{i:03}.txt").write_bytes(f"file {i}\n".encode() * (i * 50 + 1))
    os.utime(two / "app.exe", (0, 0))  # time stamps are not part of the image
    images = []
    for folder, jobs in ((one, []), (one, []), (one, ["--jobs", "1"]), (two, ["--jobs", "7"])):
        out = tmp_path / f"image-{len(images)}.bin"
        r = run_pack(folder, "app.exe", "-o", out, "--image-only", *jobs)
        assert r.returncode == 0, r.stderr
        images.append(out.read_bytes())
    assert all(image == images[0] for image in images[1:])
    assert len(read_image(images[0])[0]) == len(files) + 2 + 60


def test_progress_is_shown_on_a_terminal(app, tmp_path):
    root, _ = app
    leader, follower = pty.openpty()
    try:
        r = subprocess.run([str(PACK), str(root), "app.exe", "-o", str(tmp_path / "i.bin")],
                           stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    assert r.returncode == 0
    # The bar's last state, complete, then the closing line.
    assert b"\rvantoria-pack: [########################] 100%" in shown, shown
    assert shown.endswith(b"\r\nvantoria-pack: packed 8 files (") or b"\nvantoria-pack: packed 8 files (" in shown, shown


def test_closing_line_and_quiet(app, tmp_path):
    root, files = app
    image = tmp_path / "image.bin"
    r = run_pack(root, "app.exe", "-o", image, "--image-only")
    size = sum(len(c) for c in files.values()) + len(files["readme.txt"]) + len(files["data/deep/er/caf\u00e9 \u20ac.txt"])
    expected = (f"vantoria-pack: packed 8 files ({size / 1024:.1f} KiB) into {image} "
                f"({image.stat().st_size / 1024:.1f} KiB) in ")
    assert r.stderr.decode().startswith(expected) and r.stderr.count(b"\n") == 1, r.stderr
    one = tmp_path / "one"
    one.mkdir()
    (one / "app.exe").write_bytes(stub_program())
    r = run_pack(one, "app.exe", "-o", tmp_path / "one.bin", "--image-only")
    single = tmp_path / "one.bin"
    assert r.stderr.decode().startswith(
        f"vantoria-pack: packed 1 file ({len(stub_program())} B) into {single} ({single.stat().st_size} B) in "), r.stderr
    for quiet in ("--quiet", "-q"):
        r = run_pack(root, "app.exe", "-o", image, "--image-only", quiet)
        assert r.returncode == 0 and r.stderr == b"" and r.stdout == b""
    # Wrapping and unpacking an image are as quiet when asked, but for the launcher's notes.
    for args, stderr in [(("--embed", image, "-o", tmp_path / "wrapped.exe"), SHARED_FOLDER_NOTE),
                         (("--embed", image, "-o", tmp_path / "own.exe", "--install-name=App"), ""),
                         (("--extract", tmp_path / "unpacked", image), "")]:
        r = subprocess.run([PACK, *map(str, args), "--quiet"], capture_output=True, text=True)
        assert r.returncode == 0 and r.stdout == "", (args, r.stderr)
        assert r.stderr == (stderr + "\n" if stderr else ""), (args, r.stderr)


def unreadable(root):
    (root / "secret.bin").write_bytes(b"x")
    (root / "secret.bin").chmod(0)
    return root / "secret.bin"


def fifo(root):
    os.mkfifo(root / "pipe")
    return root / "pipe"


def named(name):
    def make(root):
        (root / name).write_bytes(b"x")
        return root / name
    return make


def link(target, name="link"):
    def make(root):
        os.symlink(target, root / name)
        return root / name
    return make


def named_in(folder, name):
    def make(root):
        (root / folder).mkdir(exist_ok=True)
        (root / folder / name).write_bytes(b"x")
        return root / folder / name
    return make


def bad_folder(folder):
    """A folder of that name holding a file; the folder is the one told."""
    def make(root):
        named_in(folder, "f")(root)
        return root / folder
    return make


def files(*names):
    """Several files (a name ending in "/" is a folder); the message is given with {root}."""
    def make(root):
        for name in names:
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            if name.endswith("/"):
                path.mkdir()
            else:
                path.write_bytes(b"x")
        return None
    return make


def in_sub(make):
    def wrapped(root):
        (root / "sub").mkdir()
        return make(root / "sub")
    return wrapped


REFUSALS = [
    # (id, what to add to the app, launch target, what the message says)
    ("unreadable file", unreadable, "app.exe", "cannot read {path}: Permission denied"),
    ("name not UTF-8", named(b"caf\xe9.txt".decode("utf-8", "surrogateescape")), "app.exe",
     "{path}: the name is not valid UTF-8"),
    ("name with colon", named("file.txt:stream"), "app.exe", "{path}: the name holds \":\""),
    ("name with backslash", named("..\\..\\evil.dll"), "app.exe", "{path}: the name holds \"\\\""),
    ("name of dots", in_sub(named("...")), "app.exe", "{path}: the name has a component \"...\" of dots only"),
    ("link outside", link("/etc/passwd"), "app.exe", "{path}: the symbolic link points outside"),
    ("link outside by ..", in_sub(link("../../outside.txt")), "app.exe", "{path}: the symbolic link points outside"),
    ("link loop", in_sub(link("..")), "app.exe", "{path}: the symbolic link leads back to a folder that holds it"),
    ("broken link", link("missing"), "app.exe", "{path}: the symbolic link leads nowhere"),
    ("not a file", fifo, "app.exe", "{path}: not a regular file or folder"),
    # Names Windows cannot hold, and what it would do with them.
    ("pipe sign", named("a|b"), "app.exe", "{path}: the name holds \"|\", which Windows does not allow in a file name"),
    ("question mark", named("a?b"), "app.exe", "{path}: the name holds \"?\""),
    ("double quote", named('q"x'), "app.exe", "{path}: the name holds \"\"\""),
    ("angle bracket", named("a<b>"), "app.exe", "{path}: the name holds \"<\""),
    ("star", in_sub(named("*.log")), "app.exe", "{path}: the name holds \"*\""),
    ("control character", named("bell\x07"), "app.exe", "{path}: the name holds the control character U+0007"),
    ("newline", named("two\nlines"), "app.exe", "{path}: the name holds the control character U+000A"),
    ("trailing dot", named("trail."), "app.exe",
     "{path}: the name \"trail.\" ends in a dot, which Windows drops: it would be written as \"trail\""),
    ("trailing space", named("sp "), "app.exe", "{path}: the name \"sp \" ends in a space, which Windows drops"),
    ("folder with trailing dot", bad_folder("dir."), "app.exe", "{path}: the name \"dir.\" ends in a dot"),
    ("spaces only", bad_folder("   "), "app.exe", "{path}: the name has a component of spaces only"),
    ("device name", named("aux.txt"), "app.exe", "{path}: the name \"aux.txt\" is a device to Windows"),
    ("device name, upper case", named("CON"), "app.exe", "{path}: the name \"CON\" is a device to Windows"),
    ("device folder", bad_folder("Com1"), "app.exe", "{path}: the name \"Com1\" is a device to Windows"),
    ("superscript port", named("LPT\u00b9.txt"), "app.exe", "{path}: the name \"LPT\u00b9.txt\" is a device"),
    ("letter case", files("A.txt", "a.txt"), "app.exe",
     "{root}/A.txt and {root}/a.txt would be the same file on Windows, which does not tell letter case apart"),
    ("file and folder", files("Data", "data/x"), "app.exe", "{root}/Data and {root}/data/x would be the same file"),
    ("folder and file", files("DATA/x", "data"), "app.exe", "{root}/DATA/x and {root}/data would be the same file"),
    ("non-ASCII case", files("\u00c9t\u00e9", "\u00e9T\u00c9"), "app.exe",
     "{root}/\u00c9t\u00e9 and {root}/\u00e9T\u00c9 would be the same file"),
    ("Kelvin sign", files("lib/\u212a.dll", "lib/k.dll"), "app.exe",
     "{root}/lib/k.dll and {root}/lib/\u212a.dll would be the same file"),
    ("target missing", None, "nope.exe", "the launch target nope.exe names no file in {root}"),
    ("target names a folder", None, "lib", "the launch target lib names no file in {root}"),
    ("target outside", None, "../outside.txt", "the launch target ../outside.txt: it lies outside the folder being packed\n"),
    ("target rooted", None, "/bin/sh", "the launch target /bin/sh: it lies outside the folder being packed\n"),
    ("target with drive", None, "C:\\app.exe", "the launch target C:\\app.exe: the name holds \":\""),
]


@pytest.mark.parametrize("add, target, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_name_the_path_and_leave_no_image(tmp_path, add, target, message):
    (tmp_path / "outside.txt").write_bytes(b"outside")
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    (root / "lib").mkdir()
    (root / "lib" / "x.dll").write_bytes(b"dll")
    path = add(root) if add else None
    out = tmp_path / "out" / "image.bin"
    out.parent.mkdir()
    command = [str(PACK), str(root), target, "-o", str(out)]
    if add is unreadable and os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("root reads any file; setpriv is needed to drop that right")
        command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", *command]
    r = subprocess.run(command, capture_output=True)
    assert r.returncode == 1, r.stderr
    shown = os.fsencode(str(path)).replace(b"\xe9", b"\\xE9").decode() if path else ""
    shown = "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 else c for c in shown)
    expected = "vantoria-pack: " + message.format(path=shown, root=root)
    assert r.stderr.decode().startswith(expected), r.stderr
    assert r.stderr.count(b"\n") == 1
    assert list(out.parent.iterdir()) == []


@pytest.mark.parametrize("count", [3, 25])
def test_every_name_windows_cannot_hold_is_told_in_one_run(tmp_path, count):
    """Up to 20 names are listed, the rest counted; a folder with such a name is told once."""
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    (root / "fine.txt").write_bytes(b"x")
    (root / "bad.").mkdir()
    for i in range(5):
        (root / "bad." / f"inside{i}").write_bytes(b"x")
    bad = [root / "bad."] + [root / f"n{i:02}?" for i in range(count - 1)]
    for path in bad[1:]:
        path.write_bytes(b"x")
    out = tmp_path / "out.bin"
    r = subprocess.run([str(PACK), str(root), "app.exe", "-o", str(out)], capture_output=True)
    assert r.returncode == 1 and not out.exists(), r.stderr
    lines = r.stderr.decode().removeprefix("vantoria-pack: ").splitlines()
    told = [line.split(": the name ", 1)[0] for line in lines if ": the name " in line]
    assert set(told) <= {str(p) for p in bad} and len(set(told)) == len(told) == min(count, 20)
    assert lines[len(told):] == ([] if count <= 20 else [f"and {count - 20} more"])
    assert "inside" not in r.stderr.decode()


TARGETS = [
    # (id, launch target as given ({root}: the folder), status, stored target or message)
    ("exact", "bin/myapp.exe", 0, ".\\bin\\myapp.exe"),
    ("other letter case", "BIN/MYAPP.EXE", 0, ".\\bin\\myapp.exe"),
    ("backslashes, mixed case", ".\\Bin\\MyApp.exe", 0, ".\\bin\\myapp.exe"),
    ("absolute inside", "{root}/bin/myapp.exe", 0, ".\\bin\\myapp.exe"),
    ("absolute through the folder's link", "{alias}/bin/myapp.exe", 0, ".\\bin\\myapp.exe"),
    ("mixed-case file name", "tools/Old32.exe", 0, ".\\tools\\Old32.exe"),
    ("x64 program of the tests", "noop.exe", 0, ".\\noop.exe"),
    ("text file", "readme.txt", 1,
     "the launch target {root}/readme.txt: it is not a Windows program (it does not begin with an \"MZ\" header)"),
    ("MZ without PE", "dos.exe", 1, "the launch target {root}/dos.exe: it is not a Windows program (it has no \"PE\""),
    ("MZ alone", "mz.exe", 1, "the launch target {root}/mz.exe: it is not a Windows program (its \"MZ\" header is cut short)"),
    ("empty file", "empty.exe", 1, "the launch target {root}/empty.exe: it is not a Windows program"),
    ("DLL of the cross compiler", "winpthread.dll", 1, "the launch target {root}/winpthread.dll: it is a DLL"),
    ("DLL", "plugin.exe", 1, "the launch target {root}/plugin.exe: it is a DLL, which Windows loads into a program but "
     "cannot start as one"),
    ("32-bit ARM program", "arm.exe", 1, "the launch target {root}/arm.exe: it is built for a processor Windows on x64, "
     "x86 or ARM64 cannot run (machine type 0x01C4)"),
    ("Itanium program", "ia64.exe", 1, "the launch target {root}/ia64.exe: it is built for a processor"),
    ("batch file", "run.bat", 1, "the launch target {root}/run.bat: it is a batch file, which Windows starts through cmd.exe"),
    ("command file, upper case", "RUN.CMD", 1, "the launch target {root}/Run.cmd: it is a batch file"),
    ("absolute outside", "{outside}", 1, "the launch target {outside}: it lies outside the folder being packed\n"),
    ("outside by ..", "../outside.exe", 1, "the launch target ../outside.exe: it lies outside the folder being packed\n"),
    ("a folder", "bin", 1, "the launch target bin names no file in {root}"),
]


@pytest.mark.parametrize("target, status, expected", [t[1:] for t in TARGETS], ids=[t[0] for t in TARGETS])
def test_launch_targets(tmp_path, target, status, expected):
    root = tmp_path / "app"
    for name, content in {"bin/myapp.exe": stub_program(b"64"), "tools/Old32.exe": stub_program(b"32"),
                          "readme.txt": b"Read me\n" * 10, "dos.exe": b"MZ" + bytes(200),
                          "mz.exe": b"MZ", "empty.exe": b"", "run.bat": stub_program(), "Run.cmd": b"@echo off\r\n",
                          "plugin.exe": stub_program(characteristics=0x2022), "arm.exe": stub_program(machine=0x1C4),
                          "ia64.exe": stub_program(machine=0x200),
                          "noop.exe": (WINDOWS_BUILD / "tests" / "noop.exe").read_bytes(),
                          "winpthread.dll": Path("/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll").read_bytes()}.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(content)
    (tmp_path / "outside.exe").write_bytes(stub_program())
    os.symlink(root, tmp_path / "alias")
    out = tmp_path / "image.bin"
    fill = lambda text: text.format(root=root, alias=tmp_path / "alias", outside=tmp_path / "outside.exe")
    r = run_pack(root, fill(target), "-o", out)
    assert r.returncode == status, r.stderr
    if status == 0:
        assert read_image(out.read_bytes())[1] == expected.encode()
    else:
        assert r.stderr.decode().startswith("vantoria-pack: " + fill(expected)), r.stderr
        assert r.stderr.count(b"the launch target") == 1
        assert not out.exists()


def snapshot(folder, leave_out):
    """Every path below `folder` but `leave_out`, with what it is and holds."""
    seen = {}
    for path in sorted(folder.rglob("*")):
        if path == leave_out:
            continue
        if path.is_symlink():
            seen[path] = ("link", os.readlink(path))
        elif path.is_file():
            seen[path] = ("file", path.read_bytes())
        else:
            seen[path] = ("other", path.stat().st_mode)
    return seen


def plant_link(name):
    def make(tmp, root):
        (tmp / "victim.txt").write_bytes(b"not yours")
        os.symlink(tmp / "victim.txt", tmp / "out" / name)
        return tmp / "out" / "image.bin"
    return make


def output_at(relative, setup=None):
    def make(tmp, root):
        if setup:
            setup(tmp, root)
        return tmp / relative
    return make


OUTPUT_HAZARDS = [
    # (id, setup returning the output, status, message)
    ("planted link at the old partial name", plant_link("image.bin.partial"), 0, ""),
    ("output is a link to a file", output_at("out/image.bin", lambda tmp, root: (
        (tmp / "victim.txt").write_bytes(b"not yours"), os.symlink(tmp / "victim.txt", tmp / "out" / "image.bin"))),
     0, ""),
    ("output is a link into the folder", output_at("out/image.bin", lambda tmp, root: os.symlink(
        root / "readme.txt", tmp / "out" / "image.bin")), 0, ""),
    ("device node", lambda tmp, root: "/dev/null", 1,
     "refusing to write /dev/null: it exists and is not a regular file; the output must be a new or a regular file"),
    ("named pipe", output_at("out/pipe", lambda tmp, root: os.mkfifo(tmp / "out" / "pipe")), 1,
     "refusing to write {out}: it exists and is not a regular file"),
    ("folder", output_at("out", None), 1, "refusing to write {out}: it is a folder"),
    ("inside the folder", output_at("app/app.exe"), 1,
     "refusing to write {out}: it lies inside the folder being packed, so the next pack would take it in"),
    ("new file inside the folder", output_at("app/lib/new.bin"), 1,
     "refusing to write {out}: it lies inside the folder being packed"),
    ("inside through a link", output_at("alias/new.bin", lambda tmp, root: os.symlink(root, tmp / "alias")), 1,
     "refusing to write {out}: it lies inside the folder being packed"),
    ("named as a device", output_at("out/CON.exe"), 1,
     'refusing to write {out}: the name "CON.exe" is a device to Windows, which would open the device instead of a '
     'file; give the output another name'),
    ("named as a device, dots and spaces after it", output_at("out/com1.exe. ."), 1,
     'refusing to write {out}: the name "com1.exe. ." is a device to Windows'),
    ("folder that is a file", output_at("victim.txt/image.bin", lambda tmp, root: (tmp / "victim.txt").write_bytes(b"")),
     1, "cannot write {out}: cannot create a file beside it: Not a directory"),
]


@pytest.mark.parametrize("setup, status, message", [h[1:] for h in OUTPUT_HAZARDS], ids=[h[0] for h in OUTPUT_HAZARDS])
def test_output_hazards_change_nothing_but_the_output(tmp_path, setup, status, message):
    root = tmp_path / "app"
    root.mkdir()
    make_app(root)
    (tmp_path / "out").mkdir()
    out = setup(tmp_path, root)
    before = snapshot(tmp_path, Path(out))
    devices = os.stat("/dev/null")
    r = run_pack(root, "app.exe", "-o", out)
    assert r.returncode == status, r.stderr
    if status:
        assert r.stderr.decode().startswith("vantoria-pack: " + message.format(out=out)), r.stderr
    else:
        assert read_image(Path(out).read_bytes())[1] == b".\\app.exe"
        assert not Path(out).is_symlink()
    assert snapshot(tmp_path, Path(out)) == before
    assert os.stat("/dev/null").st_rdev == devices.st_rdev and stat.S_ISCHR(os.stat("/dev/null").st_mode)


@pytest.mark.parametrize("output", ["view/app.exe", "view/lib/new.bin", "view/missing/new.bin"])
def test_an_output_that_reaches_the_folder_through_a_bind_mount_is_refused(tmp_path, output):
    """No spelling of the path shows that view/ is app/: only the folders' identities do."""
    if os.geteuid() != 0:
        pytest.skip("a bind mount needs root")
    root, view = tmp_path / "app", tmp_path / "view"
    root.mkdir()
    view.mkdir()
    make_app(root)
    before = snapshot(root, None)
    subprocess.run(["mount", "--bind", str(root), str(view)], check=True)
    try:
        r = run_pack(root, "app.exe", "-o", tmp_path / output)
        assert r.returncode == 1, r.stderr
        assert r.stderr.decode().startswith(f"vantoria-pack: refusing to write {tmp_path / output}: it lies inside "
                                            "the folder being packed"), r.stderr
    finally:
        subprocess.run(["umount", str(view)], check=True)
    assert snapshot(root, None) == before


def soft_descriptor_limit(count):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


# (id, folder levels, their names' length, the folder as given, the soft limit on descriptors)
DEEP_TREES = [
    ("paths beyond the limit", 18, 240, "full path", None),
    ("the same, given as .", 18, 240, ".", None),
    # One descriptor a level: more levels than the usual soft limit allows.
    ("more levels than descriptors", 1100, 1, "full path", 1024),
]


@pytest.mark.parametrize("levels, length, given, descriptors", [t[1:] for t in DEEP_TREES],
                         ids=[t[0] for t in DEEP_TREES])
def test_a_tree_whose_paths_pass_the_system_limit_packs_and_extracts(tmp_path, levels, length, given, descriptors):
    root = tmp_path / "app"
    extracted = tmp_path / "extracted"
    try:
        root.mkdir()
        (root / "app.exe").write_bytes(stub_program())
        leaf = deep_tree(root, levels, length)
        assert len(str(root)) + len(leaf) > 4096 or descriptors
        out = tmp_path / "deep.exe"
        r = subprocess.run([str(PACK), str(root) if given == "full path" else ".", "app.exe", "-o", str(out)],
                           cwd=root, capture_output=True,
                           preexec_fn=soft_descriptor_limit(descriptors) if descriptors else None)
        assert r.returncode == 0, r.stderr
        entries, target = read_image(out.read_bytes())
        assert sorted(e[0] for e in entries) == sorted([b".\\app.exe", leaf.encode()]) and target == b".\\app.exe"
        r = run_pack("--extract", extracted, out)
        assert r.returncode == 0, r.stderr
        assert read_below(extracted, leaf) == b"deep\n"
    finally:
        # pytest removes its folders recursively, one call a level: a tree deeper than its
        # recursion limit is removed here.
        subprocess.run(["rm", "-rf", str(root), str(extracted)], check=True)


def test_a_folder_that_cannot_be_opened_is_named():
    # Root opens every folder: the packer then runs as nobody, in a folder nobody can reach.
    as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder)
        base.chmod(0o777)
        root = base / "app"
        (root / "locked").mkdir(parents=True)
        (root / "app.exe").write_bytes(stub_program())
        root.chmod(0o755)
        (root / "locked").chmod(0)
        r = subprocess.run([*as_user, str(PACK), str(root), "app.exe", "-o", str(base / "out.exe")],
                           capture_output=True)
        (root / "locked").chmod(0o755)
        assert r.returncode == 1
        assert r.stderr.decode() == f"vantoria-pack: cannot open the folder {root / 'locked'}: Permission denied\n"
        assert not (base / "out.exe").exists()


@pytest.fixture(scope="module")
def slow_app(tmp_path_factory):
    """A folder whose pack takes seconds: one large file that does not compress."""
    root = tmp_path_factory.mktemp("slow") / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    (root / "big.bin").write_bytes(os.urandom(256 << 20))  # incompressible: long to write, quick to compress
    return root


def files_open_below(pid, folder):
    """The files below `folder` that process `pid` holds open, named or not."""
    held = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(str(folder) + "/"):
            held.append(target)
    return held


@pytest.mark.parametrize("earlier", [b"the earlier image", None], ids=["replacing", "new"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGKILL], ids=lambda s: s.name)
def test_a_killed_pack_leaves_nothing(slow_app, tmp_path, sig, earlier):
    """A signal while the output is being written: an earlier output stays as it was, byte for
    byte, and nothing else is left in its folder."""
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    out = out_dir / "image.bin"
    # On a fast machine the whole pack takes a fraction of a second: the signal goes out
    # soon after the output is open, and the run is tried again if it was too late.
    for attempt in range(10):
        if earlier is not None:
            out.write_bytes(earlier)
        elif out.exists():
            out.unlink()
        # A signal ignored by whoever started the tests stays ignored by the packer, as it
        # should: give it the default disposition, as a shell does.
        p = subprocess.Popen([str(PACK), str(slow_app), "app.exe", "-o", str(out), "--quality", "0"],
                             stderr=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.monotonic() + 120
        while p.poll() is None and not files_open_below(p.pid, out_dir):
            assert time.monotonic() < deadline
        time.sleep(0.05)
        if p.poll() is None:
            p.send_signal(sig)
            p.wait(timeout=60)
            if p.returncode == -sig:
                break
        p.wait(timeout=60)
    else:
        pytest.fail("the pack never ran long enough to be stopped while writing")
    assert sorted(os.listdir(out_dir)) == ([] if earlier is None else ["image.bin"])
    if earlier is not None:
        assert out.read_bytes() == earlier


@pytest.mark.parametrize("replacing", [False, True], ids=["new", "replacing"])
@pytest.mark.parametrize("options, mode", [(["--image-only"], 0o666), ([], 0o777)], ids=["image", "launcher"])
def test_the_output_has_the_mode_of_a_plain_create(tmp_path, options, mode, replacing):
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    out = tmp_path / "out.bin"
    if replacing:
        out.write_bytes(b"earlier")
        out.chmod(0o600)
    umask = os.umask(0o022)
    try:
        r = run_pack(root, "app.exe", "-o", out, *options)
    finally:
        os.umask(umask)
    assert r.returncode == 0, r.stderr
    assert stat.S_IMODE(out.stat().st_mode) == mode & ~0o022
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app", "out.bin"]


def entry(name, content, digest=None):
    return (name, brotli(content), digest or hashlib.md5(content).hexdigest())


GOOD = [entry(".\\a.exe", stub_program()), entry(".\\b.txt", b"text " * 100)]
VERIFY_FAULTS = [
    ("wrong digest", [GOOD[0], entry(".\\b.txt", b"text", "0" * 32)], ".\\a.exe",
     ".\\b.txt: the digest 00000000000000000000000000000000 does not match the content's "
     + hashlib.md5(b"text").hexdigest()),
    ("upper-case digest", [GOOD[0], entry(".\\b.txt", b"t", hashlib.md5(b"t").hexdigest().upper())], ".\\a.exe",
     ".\\b.txt: the digest " + hashlib.md5(b"t").hexdigest().upper()),
    ("stream cut short", [GOOD[0], (".\\b.txt", GOOD[1][1][:-3], GOOD[1][2])], ".\\a.exe",
     ".\\b.txt: the compressed data cannot be decoded"),
    ("bytes after the stream", [GOOD[0], (".\\b.txt", GOOD[1][1] + b"\0", GOOD[1][2])], ".\\a.exe",
     ".\\b.txt: the compressed data cannot be decoded"),
    ("not brotli", [(".\\a.exe", b"\xff" * 20, GOOD[0][2]), GOOD[1]], ".\\a.exe",
     ".\\a.exe: the compressed data cannot be decoded"),
    ("target names no entry", GOOD, ".\\c.exe", "the launch target .\\c.exe names no entry"),
]


@pytest.mark.parametrize("entries, target, message", [f[1:] for f in VERIFY_FAULTS],
                         ids=[f[0] for f in VERIFY_FAULTS])
def test_verify_reports_each_fault(tmp_path, entries, target, message):
    image = tmp_path / "image.bin"
    image.write_bytes(image_of(entries, target))
    r = run_pack("--verify", image)
    assert r.returncode == 1
    assert r.stderr.decode().startswith("vantoria-pack: " + message), r.stderr
    assert r.stdout == f"{len(entries)} entries, 1 faults\n".encode()


def test_verify_and_list_refuse_what_is_no_image(tmp_path):
    good = image_of(GOOD, ".\\a.exe")
    cases = [
        (b"VANTORIA" + good[8:], "bin file is not valid!"),
        (good[:16], "range end index 19 out of range for slice of length 16"),
        (image_of([(".\\..\\evil.dll", GOOD[0][1], GOOD[0][2])], ".\\a.exe"), "evil.dll"),
    ]
    for data, reason in cases:
        image = tmp_path / "bad.bin"
        image.write_bytes(data)
        for mode in ("--verify", "--list"):
            r = run_pack(mode, image)
            assert r.returncode == 1, (mode, data)
            assert r.stderr.decode().startswith(f"vantoria-pack: {image} is not a valid payload image: ")
            assert reason in r.stderr.decode()
    r = run_pack("--verify", tmp_path / "missing.bin")
    assert r.returncode == 1 and b"No such file or directory" in r.stderr
    for mode in ("--verify", "--list"):  # a device would be read for ever
        r = subprocess.run([str(PACK), mode, "/dev/zero"], capture_output=True, timeout=20)
        assert r.returncode == 1 and r.stderr == b"vantoria-pack: cannot read /dev/zero: it is not a regular file\n"


def test_a_link_swapped_in_during_the_pack_reads_nothing_outside(tmp_path):
    """A file is turned into a link to a file outside, and back, as fast as can be while the
    folder is packed, until the swap has hit at least once between the walk and the read.
    Whatever the timing, no image may hold the outside file."""
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    (root / "big.bin").write_bytes(os.urandom(4 << 20))
    secret = tmp_path / "secret.txt"
    secret.write_bytes(b"SECRET outside the folder")
    victim = root / "victim.txt"
    victim.write_bytes(b"inside")
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            os.symlink(secret, tmp_path / "link")
            os.rename(tmp_path / "link", victim)
            (tmp_path / "plain").write_bytes(b"inside")
            os.rename(tmp_path / "plain", victim)

    swapper = threading.Thread(target=swap)
    swapper.start()
    caught, packed = 0, 0
    try:
        for attempt in range(60):
            out = tmp_path / f"image-{attempt}.bin"
            r = run_pack(root, "app.exe", "-o", out, "--quality", "1")
            if r.returncode == 0:
                packed += 1
                entries = {name: digest for name, _, digest in read_image(out.read_bytes())[0]}
                assert entries[b".\\victim.txt"] == hashlib.md5(b"inside").hexdigest().encode()
            else:
                assert not out.exists()
                text = r.stderr.decode()
                if "it was changed during the pack into a link" in text:
                    caught += 1
                    if caught >= 2:
                        break
                elif "changed while it was packed" not in text:  # replaced under the read: refused too
                    assert "the symbolic link points outside" in text, text  # the walk itself saw the link
    finally:
        stop.set()
        swapper.join()
    assert caught, "the swap never fell between the walk and the read"


def read_position(pid, path):
    """How far process `pid` has read the file `path`, or None while it does not hold it open."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    return int(info.readline().split()[1])
        except (OSError, ValueError, IndexError):
            continue
    return None


def appended(path, stop):
    """A log that a running program writes to, from before the pack until it ends."""
    with open(path, "ab") as log:
        for _ in range(2000):  # 128 MiB at most, at about 12 MB/s
            if stop.is_set():
                break
            log.write(b"a line of the log\n" * 3641)
            log.flush()
            time.sleep(0.005)


def cut_short(path, stop):
    os.truncate(path, 0)


def rewritten_in_place(path, stop):
    with open(path, "r+b") as f:  # the size stays, the content changes
        f.write(b"X" * 4096)


@pytest.mark.parametrize("change, once_reading", [(appended, False), (cut_short, True),
                                                  (rewritten_in_place, True)])
def test_a_file_that_changes_while_it_is_packed_is_refused(tmp_path, change, once_reading):
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    log = root / "log.txt"
    # Text of 2.8 MB takes seconds at quality 11, so that the change falls within the read.
    rnd = random.Random(5)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
             for _ in range(3000)]
    log.write_bytes(b" ".join(rnd.choice(words) for _ in range(400_000)))
    out = tmp_path / "out" / "app.exe"
    out.parent.mkdir()
    stop = threading.Event()
    p = subprocess.Popen([str(PACK), str(root), "app.exe", "-o", str(out), "--quality", "11", "--jobs", "1", "-q"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def writer():
        deadline = time.monotonic() + 60
        while once_reading and not stop.is_set() and not (read_position(p.pid, log) or 0) > 0:
            assert time.monotonic() < deadline, "the packer never began to read the file"
            time.sleep(0.002)
        if once_reading:
            time.sleep(0.05)  # past the clock tick of the times seen at the opening
        if not stop.is_set():
            change(log, stop)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        _, err = p.communicate(timeout=120)
    finally:
        stop.set()
        thread.join()
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 1, err
    assert err.decode() == f"vantoria-pack: {log} changed while it was packed; pack a folder nothing writes to\n"
    assert os.listdir(out.parent) == []


def address_space(size):
    """What to run in the packer before it starts so that it may map at most `size` bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


def text_app(root, files, words):
    """Text files that take the encoder's largest tables at quality 11 and window 24."""
    root.mkdir()
    (root / "app.exe").write_bytes(stub_program())
    rnd = random.Random(3)
    vocabulary = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
                  for _ in range(3000)]
    for i in range(files):
        (root / f"doc{i}.txt").write_bytes(b" ".join(rnd.choice(vocabulary) for _ in range(words)))
    return root


def test_running_out_of_memory_is_said_and_leaves_nothing(tmp_path):
    root = text_app(tmp_path / "app", 1, 200_000)
    out = tmp_path / "out" / "app.exe"
    out.parent.mkdir()
    # Room for the packer, not for one encoder of these settings (about 190 MiB).
    r = subprocess.run([str(PACK), str(root), "app.exe", "-o", str(out), "--quality", "11", "--window", "24"],
                       capture_output=True, timeout=120, preexec_fn=address_space(200 << 20))
    assert (r.returncode, r.stderr.decode()) == (
        1, f"vantoria-pack: out of memory while compressing {root / 'doc0.txt'}\n")
    assert os.listdir(out.parent) == []


def test_no_more_encoders_at_once_than_the_memory_holds_and_the_same_bytes(tmp_path):
    root = text_app(tmp_path / "app", 8, 45_000)
    settings = ["--image-only", "--quality", "11", "--window", "24"]
    one = run_pack(root, "app.exe", "-o", tmp_path / "one.bin", *settings, "--jobs", "1")
    assert one.returncode == 0, one.stderr
    # Eight encoders of these settings would need some 2.3 GB; the limit holds two.
    many = subprocess.run([str(PACK), str(root), "app.exe", "-o", str(tmp_path / "many.bin"), *settings,
                           "--jobs", "64"], capture_output=True, timeout=300, preexec_fn=address_space(1500 << 20))
    assert many.returncode == 0, many.stderr
    assert (tmp_path / "many.bin").read_bytes() == (tmp_path / "one.bin").read_bytes()


# The note of a launcher packed without a folder of its own.
SHARED_FOLDER_NOTE = ("vantoria-pack: note: the launcher installs into the shared %LOCALAPPDATA%\\vantoria, as every "
                      "launcher without a folder of its own does; give it one with --install-name=NAME")

# Every way a launcher is written, as (arguments given the folder, an image and the output;
# whether it writes a launcher, whose name counts and whose notes are printed with -q too).
WRITERS = {
    "vantoria-pack": (lambda app, image, out: [PACK, app, "app.exe", "-o", out], True),
    "vantoria-pack --embed": (lambda app, image, out: [PACK, "--embed", image, "-o", out], True),
    "scripts/pack": (lambda app, image, out: [ROOT / "scripts" / "pack", app, "app.exe", out], True),
    "scripts/build-launcher": (lambda app, image, out: [ROOT / "scripts" / "build-launcher", image, out], True),
    "vantoria-pack --image-only": (lambda app, image, out: [PACK, app, "app.exe", "-o", out, "--image-only"], False),
    "vantoria-pack --quiet": (lambda app, image, out: [PACK, app, "app.exe", "-o", out, "--quiet"], True),
    "vantoria-pack --embed -q": (lambda app, image, out: [PACK, "--embed", image, "-o", out, "-q"], True),
    "scripts/pack --quiet": (lambda app, image, out: [ROOT / "scripts" / "pack", "-q", app, "app.exe", out], True),
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("name, note", [
    ("MyApp Uninstall.exe", "starts in installer mode"),
    ("HELPQS.EXE", "starts in quick-support mode"),
    ("MyApp.exe", None),
])
def test_a_name_that_changes_the_launchers_mode_is_noted_once(tmp_path, writer, name, note):
    app = tmp_path / "app"
    app.mkdir()
    (app / "app.exe").write_bytes(stub_program())
    image = tmp_path / "app.bin"
    assert run_pack(app, "app.exe", "-o", image, "--image-only").returncode == 0
    arguments, writes_launcher = WRITERS[writer]
    r = subprocess.run([str(a) for a in arguments(app, image, tmp_path / name)],
                       env=dict(os.environ, VANTORIA_PACK=str(PACK)), capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / name).is_file()
    notes = [line for line in r.stderr.splitlines() if "note:" in line]
    mode_notes = [line for line in notes if " starts in " in line]
    if note and writes_launcher:
        assert len(mode_notes) == 1 and note in mode_notes[0], r.stderr
    else:
        assert mode_notes == [], r.stderr
    # A launcher installing into the shared folder says so, once; a bare image has no folder.
    shared = [line for line in notes if "installs into the shared %LOCALAPPDATA%\\vantoria" in line]
    assert len(shared) == (1 if writes_launcher else 0) and len(notes) == len(mode_notes) + len(shared), r.stderr


@pytest.fixture
def full_disk(tmp_path):
    """A 64 KiB file system (root only), unmounted whatever happens."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    folder = tmp_path / "full"
    folder.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)]).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=True)


def test_a_full_disk_is_named_and_leaves_nothing(tmp_path, full_disk):
    app = tmp_path / "app"
    app.mkdir()
    (app / "app.exe").write_bytes(stub_program())
    (app / "noise.bin").write_bytes(os.urandom(256 << 10))
    r = run_pack(app, "app.exe", "-o", full_disk / "image.bin")
    assert r.returncode == 1
    assert r.stderr.decode() == f"vantoria-pack: cannot write {full_disk / 'image.bin'}: No space left on device\n"
    assert os.listdir(full_disk) == []
    image = tmp_path / "image.bin"
    assert run_pack(app, "app.exe", "-o", image, "--image-only").returncode == 0
    r = subprocess.run([str(ROOT / "scripts" / "build-launcher"), str(image), str(full_disk / "app.exe")],
                       env=dict(os.environ, VANTORIA_PACK=str(PACK)), capture_output=True, text=True)
    assert r.returncode == 1
    assert r.stderr.endswith(f"cannot write {full_disk / 'app.exe'}: No space left on device\n"), r.stderr
    assert os.listdir(full_disk) == []
