"""The digest test of several files at once: existing files read side by side, ahead of
their turn, while every decision and line stays in image order.

The window only fills once a few entries in a row were skipped, so each image begins with
small files that stay unchanged; the large ones take several pieces each, so that the small
files after them end first."""
import os

import pytest

from test_extraction import (FAILED, OLD_TIME, Held, app_entry, assert_ran_to_the_launch, describe, entry, local, md5,  # noqa: F401
                             windows_target)
from conftest import image_of
from test_foundation import assert_fatal

LEAD = [(f".\\lead{i}.txt", f"lead {i}\n".encode()) for i in range(4)]
# While the large first file is read, the eight lanes go on through the files after it,
# more of them than there are lanes, whose results wait for it.
SMALL = [(f".\\small{i:02d}.txt", f"small {i}\n".encode()) for i in range(12)]
FILES = LEAD + [
    (".\\big.bin", bytes(range(256)) * 2400),       # 614,400 bytes: several pieces
    (".\\one.txt", b"one\n"),
] + SMALL + [
    (".\\mid.bin", bytes(range(7, 263 - 7)) * 1200),  # three pieces
    (".\\two.txt", b"two\n"),
    (".\\three.txt", b"three\n"),
    (".\\tail.bin", bytes(range(128)) * 1700),
]
NAMES = [name for name, _ in FILES]


def installed(wine, make_launcher, app_entry, files=FILES):
    entries = [entry(name, content) for name, content in files] + [app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    first = wine.run(exe)
    assert first.status == 0, first.err
    for path in wine.install_dir.rglob("*"):
        os.utime(path, (OLD_TIME, OLD_TIME))
    return exe


def skips(names):
    return ["skip " + name for name in names]


def rewrite(wine, name, was, now):
    return ["writing " + windows_target(wine, name), md5(was) + " -> " + md5(now)]


@pytest.mark.parametrize("changed", [".\\one.txt", ".\\small10.txt", ".\\mid.bin", ".\\tail.bin"])
def test_a_changed_file_inside_the_window_is_written_at_its_turn(wine, make_launcher, app_entry, changed):
    exe = installed(wine, make_launcher, app_entry)
    content = dict(FILES)[changed]
    edited = b"edited\n" + content[7:]
    local(wine, changed).write_bytes(edited)

    run = wine.run(exe)
    at = NAMES.index(changed)
    assert_ran_to_the_launch(wine, run, skips(NAMES[:at]) + rewrite(wine, changed, content, edited) +
                             skips(NAMES[at + 1:] + [".\\app.exe"]))
    for name, content in FILES:
        assert local(wine, name).read_bytes() == content, name
        assert (local(wine, name).stat().st_mtime == OLD_TIME) == (name != changed), name


def test_a_deleted_file_inside_the_window_is_restored_silently(wine, make_launcher, app_entry):
    exe = installed(wine, make_launcher, app_entry)
    local(wine, ".\\two.txt").unlink()
    run = wine.run(exe)
    assert_ran_to_the_launch(wine, run, skips([n for n in NAMES if n != ".\\two.txt"] + [".\\app.exe"]))
    assert local(wine, ".\\two.txt").read_bytes() == b"two\n"


def test_an_unreadable_file_inside_the_window_ends_the_run_at_its_turn(wine, make_launcher, app_entry, tmp_path):
    """The files before it, some still being read when it failed to open, are skipped first;
    nothing after it is looked at or written."""
    exe = installed(wine, make_launcher, app_entry)
    local(wine, ".\\tail.bin").write_bytes(b"changed, but never reached\n")
    with Held(wine, local(wine, ".\\two.txt"), "w", tmp_path):
        run = wine.run(exe)
    assert_fatal(run, FAILED + ": " + describe(32))
    assert run.stdout.decode().splitlines() == skips(NAMES[:NAMES.index(".\\two.txt")])
    assert local(wine, ".\\tail.bin").read_bytes() == b"changed, but never reached\n"


def test_two_names_for_one_file_inside_the_window_are_hashed_again_after_a_write(
        wine, make_launcher, app_entry):
    """Names that differ only in letter case reach one file. Each run writes the first name's
    content and then finds the second name's file changed by that write: a digest taken
    before the write would skip it and leave the wrong content."""
    first, second = b"first content\n", b"second content\n"
    files = FILES[:5] + [(".\\same.txt", first), (".\\one.txt", b"one\n")] + SMALL + \
        [(".\\SAME.TXT", second), (".\\mid.bin", dict(FILES)[".\\mid.bin"])]
    exe = installed(wine, make_launcher, app_entry, files)
    assert local(wine, ".\\same.txt").read_bytes() == second

    run = wine.run(exe)
    names = [name for name, _ in files]
    at = names.index(".\\SAME.TXT")
    assert_ran_to_the_launch(wine, run, skips(names[:5]) + rewrite(wine, ".\\same.txt", first, second) +
                             skips(names[6:at]) + rewrite(wine, ".\\SAME.TXT", second, first) +
                             skips(names[at + 1:] + [".\\app.exe"]))
    assert local(wine, ".\\same.txt").read_bytes() == second
