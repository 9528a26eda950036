"""The packer on the host: what it writes, lists and verifies, and what it refuses.

No Wine here: the image is read back with a reader of its own (below), with the packer's
--list and --verify, and its streams are decoded with the brotli command-line tool."""
import hashlib
import os
import pty
import shutil
import subprocess

import pytest

from conftest import PACK, image_of


def run_pack(*args):
    return subprocess.run([str(PACK), *map(str, args)], capture_output=True)


def read_image(data):
    """(entries as (name bytes, data, digest), launch target) of a well-formed image."""
    assert data[:8] == b"vantoria"
    p, entries = 8, []
    while data[p:p + 8] != b"vantoria":
        n = int.from_bytes(data[p:p + 4], "big")
        name = data[p + 4:p + 4 + n]
        d = int.from_bytes(data[p + 4 + n:p + 8 + n], "big")
        entries.append((name, data[p + 8 + n:p + 8 + n + d], data[p + 8 + n + d:p + 40 + n + d]))
        p += 40 + n + d
    return entries, data[p + 8:]


def brotli(data, *options):
    return subprocess.run(["brotli", "-c", *options], input=data, capture_output=True, check=True).stdout


def make_app(root, order=None):
    """A small application of mixed content; `order` reverses the creation order."""
    files = {
        "app.exe": b"MZ" + bytes(range(256)) * 40,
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
    for bad in (["--quality", "12"], ["--window", "9"], ["--jobs", "0"], ["--quality", "x"], ["--nope"]):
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
    assert b"\rvantoria-pack: 8/8 files" in shown, shown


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
    ("target missing", None, "nope.exe", "the launch target nope.exe names no file in {root}"),
    ("target names a folder", None, "lib", "the launch target lib names no file in {root}"),
    ("target outside", None, "../app/app.exe", "the launch target ../app/app.exe: the name has a component \"..\""),
    ("target rooted", None, "/bin/sh", "the launch target /bin/sh: the launch target must be a path inside"),
    ("target with drive", None, "C:\\app.exe", "the launch target C:\\app.exe: the name holds \":\""),
]


@pytest.mark.parametrize("add, target, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_name_the_path_and_leave_no_image(tmp_path, add, target, message):
    (tmp_path / "outside.txt").write_bytes(b"outside")
    root = tmp_path / "app"
    root.mkdir()
    (root / "app.exe").write_bytes(b"MZ")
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
    expected = "vantoria-pack: " + message.format(path=shown, root=root)
    assert r.stderr.decode().startswith(expected), r.stderr
    assert r.stderr.count(b"\n") == 1
    assert list(out.parent.iterdir()) == []


def test_an_output_that_cannot_be_written_leaves_nothing(app, tmp_path):
    root, _ = app
    blocker = tmp_path / "file"
    blocker.write_bytes(b"")
    r = run_pack(root, "app.exe", "-o", blocker / "image.bin")
    assert r.returncode == 1
    assert r.stderr.decode().startswith(f"vantoria-pack: cannot write {blocker}/image.bin.partial: Not a directory")
    folder = tmp_path / "is-a-folder"
    (folder / "x").mkdir(parents=True)
    r = run_pack(root, "app.exe", "-o", folder)
    assert r.returncode == 1 and f"cannot write {folder}".encode() in r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app", "file", "is-a-folder"]


def entry(name, content, digest=None):
    return (name, brotli(content), digest or hashlib.md5(content).hexdigest())


GOOD = [entry(".\\a.exe", b"MZ program"), entry(".\\b.txt", b"text " * 100)]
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
