"""The opt-in fast start: a launcher packed with --fast-start keeps a record of what it saw in
the install folder and passes over, without opening it, a file that the folder listing shows
exactly as recorded and old enough. Everything else takes the ordinary path."""
import hashlib
import os
import shutil
import struct
import subprocess
import threading
import time

import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, image_of, pack_launcher
from test_extraction import Held, entry, executing_line
from test_foundation import assert_fatal

RECORD = ".vantoria-state"
EPOCH_AS_FILETIME = 116444736000000000
TRUST_AGE = 2.5  # seconds: files must be more than 2 s older than the record

FILES = {
    "data\\keep.txt": b"kept as it is\n" * 20,
    "data\\edited.txt": b"edited in place\n" * 20,
    "data\\truncated.txt": b"cut to nothing\n" * 20,
    "data\\deleted.txt": b"removed\n",
    "data\\folder.txt": b"a folder takes its place\n",
    "more\\wrong.txt": b"the right content\n",
    "top.txt": b"at the top\n",
}


def make_app(folder):
    for name, content in FILES.items():
        path = folder.joinpath(*name.split("\\"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    shutil.copyfile(WINDOWS_BUILD / "tests" / "probe.exe", folder / "app.exe")
    return folder


@pytest.fixture(scope="module")
def launchers(tmp_path_factory):
    """One app packed with and without the fast start."""
    folder = tmp_path_factory.mktemp("fast-start")
    app = make_app(folder / "app")
    return {"fast": pack_launcher(app, "app.exe", folder / "fast.exe", "--fast-start"),
            "plain": pack_launcher(app, "app.exe", folder / "plain.exe")}


def installed(wine, name):
    return wine.install_dir.joinpath(*name.split("\\"))


def skipped(run):
    return {line.removeprefix("skip .\\") for line in run.out.splitlines() if line.startswith("skip ")}


def written(run):
    return {line for line in run.out.splitlines() if line.startswith("writing ")}


def assert_all_right(wine):
    for name, content in FILES.items():
        assert installed(wine, name).read_bytes() == content, name


def filetime(ns):
    return ns // 100 + EPOCH_AS_FILETIME


def read_record(data):
    """(image identity, write time, {name: facts}) of a record; fails on anything malformed."""
    magic, version, image, when, count = struct.unpack_from(">4sH16sQI", data)
    assert (magic, version) == (b"VREC", 1)
    at, files = 34, {}
    for _ in range(count):
        (length,) = struct.unpack_from(">I", data, at)
        name = data[at + 4:at + 4 + length].decode()
        at += 4 + length
        digest = data[at:at + 32].decode()
        serial, file_id, size, last_write, change = struct.unpack_from(">QQQQQ", data, at + 32)
        at += 32 + 40
        files[name] = {"digest": digest, "serial": serial, "id": file_id, "size": size,
                       "last_write": last_write, "change": change}
    assert at == len(data)
    return image, when, files


def record_bytes(image, when, files):
    out = b"VREC" + struct.pack(">H", 1) + image + struct.pack(">QI", when, len(files))
    for name, f in files.items():
        out += struct.pack(">I", len(name.encode())) + name.encode() + f["digest"].encode()
        out += struct.pack(">QQQQQ", f["serial"], f["id"], f["size"], f["last_write"], f["change"])
    return out


def facts_now(wine, name, serial):
    st = os.stat(installed(wine, name.removeprefix(".\\")))
    return {"serial": serial, "id": st.st_ino, "size": st.st_size, "last_write": filetime(st.st_mtime_ns),
            "change": filetime(st.st_ctime_ns)}


def warm(wine, exe):
    """Installs, then runs again once the files are old enough, so that the record written
    by that second run trusts every file."""
    first = wine.run(exe)
    assert first.status == 0, first.err
    time.sleep(TRUST_AGE)
    second = wine.run(exe)
    assert second.status == 0, second.err
    assert written(second) == set()
    return (wine.install_dir / RECORD).read_bytes()


def test_unchanged_files_are_passed_over_unopened_and_changed_ones_repaired(wine, launchers, tmp_path):
    exe = launchers["fast"]
    record = warm(wine, exe)
    # The record describes every file as the file system does, and is hidden and a system file.
    _, when, files = read_record(record)
    assert sorted(files) == sorted([".\\app.exe"] + [".\\" + n for n in FILES])
    for name, f in files.items():
        assert {k: v for k, v in f.items() if k != "digest"} == facts_now(wine, name, f["serial"]), name
        assert when - f["change"] >= 2 * 10**7, name
    assert os.getxattr(wine.install_dir / RECORD, "user.DOSATTRIB") == b"0x6"

    # Held without any sharing: opening it would fail and end the run.
    with Held(wine, installed(wine, "data\\keep.txt"), "-", tmp_path):
        warm_run = wine.run(exe)
    assert warm_run.status == 0, warm_run.err
    assert warm_run.out.splitlines()[-1] == executing_line(wine)
    assert skipped(warm_run) == {"app.exe"} | set(FILES)
    # A start that trusted every file leaves the record as it was.
    assert (wine.install_dir / RECORD).read_bytes() == record

    installed(wine, "data\\edited.txt").write_bytes(FILES["data\\edited.txt"].upper())  # the same size
    installed(wine, "data\\truncated.txt").write_bytes(b"")
    installed(wine, "data\\deleted.txt").unlink()
    # Restored from a backup: the same size and last-write time as recorded, only the change
    # time tells.
    restored = installed(wine, "more\\wrong.txt")
    restored.write_bytes(FILES["more\\wrong.txt"].upper())
    os.utime(restored, ns=(restored.stat().st_atime_ns, files[".\\more\\wrong.txt"]["last_write"] * 100 -
                           EPOCH_AS_FILETIME * 100))
    # Copied over: another file of the same size and last-write time.
    copy = tmp_path / "copy.txt"
    copy.write_bytes(FILES["top.txt"].upper())
    os.utime(copy, ns=(0, files[".\\top.txt"]["last_write"] * 100 - EPOCH_AS_FILETIME * 100))
    os.replace(copy, installed(wine, "top.txt"))
    repair = wine.run(exe)
    assert repair.status == 0, repair.err
    assert skipped(repair) == {"app.exe", "data\\keep.txt", "data\\folder.txt"}
    assert {line.rsplit("\\", 1)[-1] for line in written(repair)} == {"edited.txt", "truncated.txt", "wrong.txt",
                                                                       "top.txt"}
    assert_all_right(wine)
    assert (wine.install_dir / RECORD).read_bytes() != record

    # A folder in a file's place takes the ordinary path, which ends the run on it; the
    # fatal run leaves the record as it was.
    before = (wine.install_dir / RECORD).read_bytes()
    installed(wine, "data\\folder.txt").unlink()
    installed(wine, "data\\folder.txt").mkdir()
    blocked = wine.run(exe)
    assert blocked.status == STATUS_FATAL
    assert "data\\folder.txt" not in skipped(blocked)
    assert (wine.install_dir / RECORD).read_bytes() == before
    installed(wine, "data\\folder.txt").rmdir()
    assert wine.run(exe).status == 0
    assert_all_right(wine)


def crafted_trust(wine, exe):
    """A record that trusts every file as it now is, with .\\more\\wrong.txt holding the wrong
    content of the same size; (image, write time, files) to write it from."""
    image, _, files = read_record(warm(wine, exe))
    installed(wine, "more\\wrong.txt").write_bytes(FILES["more\\wrong.txt"].swapcase())
    serial = files[".\\app.exe"]["serial"]
    for name, f in files.items():
        f.update(facts_now(wine, name, serial))
    newest = max(max(f["last_write"], f["change"]) for f in files.values())
    return image, newest, files


DAMAGED = [
    ("another image", lambda image, when, files: record_bytes(bytes(16), when, files)),
    ("cut short", lambda image, when, files: record_bytes(image, when, files)[:-1]),
    ("a byte after it", lambda image, when, files: record_bytes(image, when, files) + b"\0"),
    ("garbage", lambda image, when, files: hashlib.sha512(b"x").digest() * 8),
    ("a name not in the image",
     lambda image, when, files: record_bytes(image, when, dict(files, **{".\\nope.txt": files[".\\top.txt"]}))),
    ("another version", lambda image, when, files: record_bytes(image, when, files)[:5] + b"\2" +
     record_bytes(image, when, files)[6:]),
    # Within the window of the newest file only: the others are older than 2 s.
    ("written within 2 s of the wrong file's times",
     lambda image, when, files: record_bytes(image, when - 2 * 10**7, files)),
]


def test_a_record_that_cannot_be_trusted_is_ignored(wine, launchers):
    exe = launchers["fast"]
    image, newest, files = crafted_trust(wine, exe)
    record = wine.install_dir / RECORD
    # The crafted record itself is trusted: the wrong file, shown unchanged, is not looked at
    # (the known limit of the fast start).
    record.write_bytes(record_bytes(image, newest + 3 * 10**7, files))
    trusted = wine.run(exe)
    assert trusted.status == 0, trusted.err
    assert written(trusted) == set()
    assert installed(wine, "more\\wrong.txt").read_bytes() != FILES["more\\wrong.txt"]
    for what, damaged in DAMAGED:
        installed(wine, "more\\wrong.txt").write_bytes(FILES["more\\wrong.txt"].swapcase())
        for name, f in files.items():
            f.update(facts_now(wine, name, f["serial"]))
        newest = max(max(f["last_write"], f["change"]) for f in files.values())
        record.write_bytes(damaged(image, newest + 3 * 10**7, files))
        run = wine.run(exe)
        assert run.status == 0, (what, run.err)
        assert [line.rsplit("\\", 1)[-1] for line in written(run)] == ["wrong.txt"], what
        assert_all_right(wine)
        assert read_record(record.read_bytes())[0] == image, what


def test_a_run_that_does_not_end_every_entry_writes_no_record(wine, launchers, make_launcher, tmp_path):
    # A fatal run: a damaged entry.
    content = b"will not decode\n" * 30
    broken = (".\\broken.bin", entry(".\\x", content)[1][:-4], hashlib.md5(content).hexdigest())
    image = tmp_path / "broken.bin"
    image.write_bytes(image_of([entry(".\\a.txt", b"a\n"), broken], ".\\a.txt"))
    exe = tmp_path / "broken.exe"
    subprocess.run([str(PACK), "--embed", str(image), "-o", str(exe), "--fast-start"], check=True,
                   capture_output=True)
    wine.install_dir.mkdir(parents=True)
    assert wine.run(exe).status == STATUS_FATAL
    assert (wine.install_dir / "a.txt").read_bytes() == b"a\n"
    assert not (wine.install_dir / RECORD).exists()

    # A file passed over: held without write sharing, it cannot be repaired.
    shutil.rmtree(wine.install_dir)
    fast = launchers["fast"]
    assert wine.run(fast).status == 0
    (wine.install_dir / RECORD).unlink()
    installed(wine, "top.txt").write_bytes(b"AT THE TOP\n")
    with Held(wine, installed(wine, "top.txt"), "r", tmp_path):
        run = wine.run(fast)
    assert run.status == 0, run.err
    assert installed(wine, "top.txt").read_bytes() == b"AT THE TOP\n"
    assert not (wine.install_dir / RECORD).exists()
    assert sorted(p.name for p in wine.install_dir.iterdir()) == ["app.exe", "data", "more", "top.txt"]


def test_two_fast_start_launchers_at_once_leave_every_file_right(wine, launchers, tmp_path):
    exe = launchers["fast"]
    # A fresh install, then a check of files old enough (both write their records), then a
    # repair of every file.
    for round in range(3):
        if round == 1:
            time.sleep(TRUST_AGE)
        if round == 2:
            for name in FILES:
                installed(wine, name).write_bytes(b"damaged")
        runs = [None, None]

        def start(i):
            runs[i] = wine.run(exe)
        threads = [threading.Thread(target=start, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert [r.status for r in runs] == [0, 0], [r.err for r in runs]
        assert_all_right(wine)
        assert read_record((wine.install_dir / RECORD).read_bytes())
        assert not [p.name for p in wine.install_dir.iterdir() if p.name.endswith(".tmp")]
        if round == 1:
            # The record that won is whole and trusted: a held file is not opened.
            with Held(wine, installed(wine, "data\\keep.txt"), "-", tmp_path):
                assert wine.run(exe).status == 0
    # A later start trusts nothing that was changed, and changes nothing.
    for name in FILES:
        installed(wine, name).write_bytes(b"damaged again")
    assert wine.run(exe).status == 0
    assert_all_right(wine)


# What holds the temporary record's name: a file as a launcher ended while writing its
# record leaves it, or a link to a file outside the install folder.
@pytest.mark.parametrize("left_behind", ["cut-short", "hard-link", "symbolic-link"])
def test_what_holds_the_temporary_record_name_is_replaced_not_written_through(wine, launchers, left_behind):
    exe = launchers["fast"]
    assert wine.run(exe).status == 0
    (wine.install_dir / RECORD).unlink()
    left = wine.install_dir / (RECORD + ".tmp")
    outside = wine.local_app_data / "outside.txt"
    precious = b"someone else's file\n"
    if left_behind == "cut-short":
        left.write_bytes(b"cut sh")
    else:
        outside.write_bytes(precious)
        os.link(outside, left) if left_behind == "hard-link" else left.symlink_to(outside)
    try:
        run = wine.run(exe)
        assert run.status == 0, run.err
        assert read_record((wine.install_dir / RECORD).read_bytes())
        assert not left.exists() and not left.is_symlink()
        if left_behind != "cut-short":
            assert outside.read_bytes() == precious
    finally:
        outside.unlink(missing_ok=True)


def test_a_launcher_without_the_option_never_writes_the_record(wine, launchers):
    for _ in range(2):
        assert wine.run(launchers["plain"]).status == 0
    assert not (wine.install_dir / RECORD).exists()
    assert sorted(p.name for p in wine.install_dir.iterdir()) == ["app.exe", "data", "more", "top.txt"]


@pytest.mark.parametrize("name", [".vantoria-state", ".VANTORIA-State", ".vantoria-state.tmp",
                                  ".vantoria-state.tmp/inside.txt", ".Vantoria-State/deeper/inside.txt"])
def test_the_record_name_at_the_top_is_refused_with_the_option(tmp_path, name):
    app = tmp_path / "app"
    (app / "data").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "tests" / "noop.exe", app / "app.exe")
    (app / name).parent.mkdir(parents=True, exist_ok=True)
    (app / name).write_bytes(b"mine")
    (app / "data" / RECORD).write_bytes(b"deeper down is fine")
    out = tmp_path / "out.exe"
    refused = subprocess.run([str(PACK), str(app), "app.exe", "-o", str(out), "--fast-start"],
                             capture_output=True, text=True)
    assert refused.returncode == 2
    assert f"{app / name}: a launcher with --fast-start keeps its record as .vantoria-state" in refused.stderr
    assert not out.exists()
    assert subprocess.run([str(PACK), str(app), "app.exe", "-o", str(out)], capture_output=True).returncode == 0
    # The same for an image wrapped with --embed.
    image = tmp_path / "image.bin"
    image.write_bytes(image_of([entry(".\\" + name.replace("/", "\\"), b"mine")], ".\\app.exe"))
    embedded = subprocess.run([str(PACK), "--embed", str(image), "-o", str(out), "--fast-start", "-q"],
                              capture_output=True, text=True)
    assert embedded.returncode == 2
    assert "a launcher with --fast-start keeps its record" in embedded.stderr


def test_help_names_the_option():
    shown = subprocess.run([str(PACK), "--help"], capture_output=True, text=True, check=True).stdout
    assert "--fast-start" in shown
