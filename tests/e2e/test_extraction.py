"""Bringing the unpacked files up to date: the digest test, decoding and writing.

The packed program is tests/win/probe.exe (as .\\app.exe), so that every run ends with a
real launch; a run whose extraction went on to the end prints its "executing " line last."""
import contextlib
import hashlib
import os
import subprocess
import time

import pytest

from conftest import STATUS_FATAL, WINDOWS_BUILD, image_of, windows_path
from test_foundation import assert_fatal

FAILED = "an operation the launcher cannot do without failed"
OLD_TIME = 1_000_000_000  # 2001: any write brings the modification time to now


def brotli(content):
    return subprocess.run(["brotli", "-c", "-q", "9", "-"], input=content, capture_output=True,
                          check=True).stdout


def md5(content):
    return hashlib.md5(content).hexdigest()


def entry(name, content, digest=None):
    return (name, brotli(content), md5(content) if digest is None else digest)


@pytest.fixture(scope="module")
def app_entry():
    return entry(".\\app.exe", (WINDOWS_BUILD / "tests" / "probe.exe").read_bytes())


def local(wine, name):
    """The Unix path of an entry's file (names use "\\" and may begin with ".\\")."""
    return wine.install_dir.joinpath(*[part for part in name.split("\\") if part not in ("", ".")])


def windows_target(wine, name):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria\\{name}"


def executing_line(wine):
    return "executing " + windows_target(wine, ".\\app.exe")


def lines(run):
    return run.out.splitlines()


def assert_ran_to_the_launch(wine, run, expected_lines):
    assert run.status == 0, run.err
    assert run.err == ""
    assert lines(run) == expected_lines + [executing_line(wine)]


FILES = {
    ".\\readme.txt": b"read me\r\n" * 50,
    ".\\bin\\tool.dll": bytes(range(256)) * 300,
    ".\\data\\deep\\er\\still\\leaf.json": b'{"a": [1, 2, 3]}\n',
    ".\\data\\empty.dat": b"",
    ".\\données\\été ☀.txt": "non-ASCII names are stored as UTF-8\n".encode(),
}


def test_first_run_writes_silently_and_second_run_skips_in_image_order(wine, make_launcher, app_entry):
    entries = [entry(name, content) for name, content in FILES.items()] + [app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    wine.install_dir.mkdir(parents=True)
    (wine.install_dir / "not-packed.txt").write_bytes(b"left alone")

    first = wine.run(exe)
    assert_ran_to_the_launch(wine, first, [])
    for name, content in FILES.items():
        assert local(wine, name).read_bytes() == content, name
    for path in wine.install_dir.rglob("*"):
        os.utime(path, (OLD_TIME, OLD_TIME))

    second = wine.run(exe)
    assert_ran_to_the_launch(wine, second, ["skip " + name for name, _, _ in entries])
    for name, content in FILES.items():
        path = local(wine, name)
        assert path.read_bytes() == content and path.stat().st_mtime == OLD_TIME, name
    assert (wine.install_dir / "not-packed.txt").read_bytes() == b"left alone"


def test_edited_and_deleted_files_are_restored(wine, make_launcher, app_entry):
    entries = [entry(".\\a.txt", b"packed a\n"), entry(".\\sub\\b.txt", b"packed b\n"),
               entry(".\\c.txt", b"packed c\n"), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    assert wine.run(exe).status == 0
    local(wine, ".\\a.txt").write_bytes(b"edited by the user\n")
    local(wine, ".\\sub\\b.txt").unlink()

    run = wine.run(exe)
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, ".\\a.txt"),
        md5(b"packed a\n") + " -> " + md5(b"edited by the user\n"),
        "skip .\\c.txt",
        "skip .\\app.exe",
    ])
    assert local(wine, ".\\a.txt").read_bytes() == b"packed a\n"
    assert local(wine, ".\\sub\\b.txt").read_bytes() == b"packed b\n"


def test_a_digest_that_never_matches_rewrites_the_file_every_run(wine, make_launcher, app_entry):
    content = b"upper-case digest\n"
    entries = [entry(".\\upper.txt", content, md5(content).upper()), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    assert_ran_to_the_launch(wine, wine.run(exe), [])
    for _ in range(2):
        os.utime(local(wine, ".\\upper.txt"), (OLD_TIME, OLD_TIME))
        run = wine.run(exe)
        assert_ran_to_the_launch(wine, run, [
            "writing " + windows_target(wine, ".\\upper.txt"),
            md5(content).upper() + " -> " + md5(content),
            "skip .\\app.exe",
        ])
        assert local(wine, ".\\upper.txt").stat().st_mtime > OLD_TIME


def test_two_entries_with_one_name_are_handled_in_order(wine, make_launcher, app_entry):
    entries = [entry(".\\twice.txt", b"first\n"), entry(".\\twice.txt", b"second\n"), app_entry]
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, ".\\twice.txt"),
        md5(b"second\n") + " -> " + md5(b"first\n"),
    ])
    assert local(wine, ".\\twice.txt").read_bytes() == b"second\n"


def test_an_empty_name_is_passed_over_without_an_install_folder_and_fatal_with_one(wine, make_launcher,
                                                                                   app_entry):
    # First in the image: the install folder does not exist yet, the write fails silently.
    first = wine.run(make_launcher(image_of([entry("", b"nameless"), app_entry], ".\\app.exe")))
    assert_ran_to_the_launch(wine, first, [])
    assert local(wine, ".\\app.exe").is_file()
    # After another entry the folder exists, and it is what the empty name points at.
    later = wine.run(make_launcher(image_of([app_entry, entry("", b"nameless")], ".\\app.exe")))
    assert later.stdout == b"skip .\\app.exe\n"
    assert_fatal(later, FAILED + ": " + describe(5))


def describe(code):
    """The report's error description, as the launcher words it for a Windows error code."""
    return {5: "Access denied.", 32: "Sharing violation."}[code] + f" (Windows error {code})"


def test_a_folder_in_a_files_place_ends_the_run(wine, make_launcher, app_entry):
    entries = [entry(".\\before.txt", b"before\n"), entry(".\\taken", b"file content\n"),
               entry(".\\after.txt", b"after\n"), app_entry]
    (wine.install_dir / "taken").mkdir(parents=True)
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert run.stdout == b""
    m = assert_fatal(run, FAILED + ": " + describe(5))
    assert m.group("file") == "libs/portable/src/write_entry_win.cpp"
    assert local(wine, ".\\before.txt").read_bytes() == b"before\n"
    assert local(wine, ".\\taken").is_dir()
    assert not local(wine, ".\\after.txt").exists()


@pytest.mark.parametrize("stream, why", [
    (lambda s: s[: len(s) // 2], "cut short"),
    (lambda s: s[:8] + bytes(b ^ 0x5A for b in s[8:40]) + s[40:], "damaged"),
])
def test_an_undecodable_stream_ends_the_run_and_leaves_its_target(wine, make_launcher, app_entry, stream, why):
    content = bytes(range(256)) * 40 + b"the end\n"
    entries = [entry(".\\before.txt", b"before\n"),
               (".\\broken.bin", stream(brotli(content)), md5(content)),
               entry(".\\after.txt", b"after\n"), app_entry]
    local(wine, ".\\broken.bin").parent.mkdir(parents=True)
    local(wine, ".\\broken.bin").write_bytes(b"what was there")
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert lines(run) == ["writing " + windows_target(wine, ".\\broken.bin"),
                          md5(content) + " -> " + md5(b"what was there")], why
    m = assert_fatal(run, FAILED + ": Invalid Data")
    assert m.group("file") == "libs/portable/src/decompress.cpp"
    assert local(wine, ".\\before.txt").read_bytes() == b"before\n"
    assert local(wine, ".\\broken.bin").read_bytes() == b"what was there"
    assert not local(wine, ".\\after.txt").exists()


class Held:
    """A file held open by another Windows process with the given share letters (r, w, d)."""

    def __init__(self, wine, path, share, tmp):
        self.ready, self.release = tmp / "ready", tmp / "release"
        self.process = subprocess.Popen(
            ["wine", str(WINDOWS_BUILD / "tests" / "share_holder.exe"), windows_path(path), share,
             windows_path(self.ready), windows_path(self.release)],
            env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        deadline = time.monotonic() + 60
        while not self.ready.exists():
            assert self.process.poll() is None, f"share_holder ended with {self.process.returncode}"
            assert time.monotonic() < deadline, "share_holder never opened the file"
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.release.write_text("")
        assert self.process.wait(timeout=60) == 0


@contextlib.contextmanager
def read_only(path):
    """Wine shows a file without write permission as FILE_ATTRIBUTE_READONLY, but leaves the
    refusal to the Unix open, which lets root write anyway: as root the file is made
    immutable as well, so that the write fails as it does for a user."""
    path.chmod(0o444)
    immutable = os.geteuid() == 0
    if immutable:
        subprocess.run(["chattr", "+i", str(path)], check=True)
    try:
        yield
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", str(path)], check=True)


def test_targets_that_cannot_be_written_are_passed_over_silently(wine, make_launcher, app_entry, tmp_path):
    entries = [entry(".\\readonly.txt", b"new read-only\n"), entry(".\\held.txt", b"new held\n"),
               entry(".\\next.txt", b"next\n"), app_entry]
    wine.install_dir.mkdir(parents=True)
    readonly, held = local(wine, ".\\readonly.txt"), local(wine, ".\\held.txt")
    readonly.write_bytes(b"old read-only\n")
    held.write_bytes(b"old held\n")
    record = tmp_path / "probe.txt"
    with read_only(readonly), Held(wine, held, "r", tmp_path):
        run = wine.run(make_launcher(image_of(entries, ".\\app.exe")),
                       env={"VANTORIA_PROBE_OUT": windows_path(record)})
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, ".\\readonly.txt"),
        md5(b"new read-only\n") + " -> " + md5(b"old read-only\n"),
        "writing " + windows_target(wine, ".\\held.txt"),
        md5(b"new held\n") + " -> " + md5(b"old held\n"),
    ])
    assert readonly.read_bytes() == b"old read-only\n"
    assert held.read_bytes() == b"old held\n"
    assert local(wine, ".\\next.txt").read_bytes() == b"next\n"
    assert record.is_file()  # the program was started


def test_a_target_held_without_read_sharing_ends_the_run(wine, make_launcher, app_entry, tmp_path):
    entries = [entry(".\\locked.txt", b"new\n"), entry(".\\after.txt", b"after\n"), app_entry]
    locked = local(wine, ".\\locked.txt")
    locked.parent.mkdir(parents=True)
    locked.write_bytes(b"old\n")
    with Held(wine, locked, "w", tmp_path):
        run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert run.stdout == b""
    assert_fatal(run, FAILED + ": " + describe(32))
    assert locked.read_bytes() == b"old\n"
    assert not local(wine, ".\\after.txt").exists()
