"""Names in folders that the run itself has just made: what an earlier entry of the same run
put there must still be seen, in every spelling the file system takes for the same name."""
import os
import threading
import time

import pytest

from conftest import image_of, windows_path
from test_extraction import (FAILED, app_entry, assert_ran_to_the_launch, describe, entry, local, md5,  # noqa: F401
                             windows_target)
from test_foundation import assert_fatal


@pytest.mark.parametrize("first, second, on_disk", [
    (".\\new\\Twice.txt", ".\\NEW\\twice.TXT", "new/Twice.txt"),  # letter case, in file and folder
    (".\\new\\dot.txt.", ".\\new\\dot.txt", "new/dot.txt"),       # Windows drops the trailing dot
    (".\\new\\.\\here.txt", ".\\new\\here.txt", "new/here.txt"),  # a "." component
    (".\\new\\sl.txt", ".\\new/sl.txt", "new/sl.txt"),            # either separator
])
def test_a_later_entry_meets_the_file_an_earlier_one_wrote(wine, make_launcher, app_entry, first, second,
                                                           on_disk):
    entries = [entry(first, b"first\n"), entry(".\\new\\other.txt", b"other\n"), entry(second, b"second\n"),
               app_entry]
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, second),
        md5(b"second\n") + " -> " + md5(b"first\n"),
    ])
    assert wine.install_dir.joinpath(on_disk).read_bytes() == b"second\n"
    assert local(wine, ".\\new\\other.txt").read_bytes() == b"other\n"


def test_a_folder_made_by_an_earlier_entry_is_seen_in_a_files_place(wine, make_launcher, app_entry):
    entries = [entry(".\\new\\Sub\\leaf.txt", b"leaf\n"), entry(".\\new\\sub", b"file content\n"),
               entry(".\\new\\after.txt", b"after\n"), app_entry]
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert run.stdout == b""
    assert_fatal(run, FAILED + ": " + describe(5))
    assert local(wine, ".\\new\\Sub\\leaf.txt").read_bytes() == b"leaf\n"
    assert not local(wine, ".\\new\\after.txt").exists()


def test_a_same_content_entry_in_another_case_is_skipped(wine, make_launcher, app_entry):
    entries = [entry(".\\Data\\a.bin", b"same\n"), entry(".\\data\\A.BIN", b"same\n"), app_entry]
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert_ran_to_the_launch(wine, run, ["skip .\\data\\A.BIN"])


def full_pipe():
    """A pipe whose buffer is full, so that the first write to it blocks until it is read."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.05)


def test_a_second_launcher_started_a_moment_later_does_not_break_the_first(wine, make_launcher, test_program,
                                                                           tmp_path):
    # The first launcher makes "data" and is then held on its next line of output (a pipe
    # nobody reads yet) before it reaches data\holder.exe, which it believes absent. A
    # second copy runs to the end meanwhile, and its program, holder.exe itself, keeps the
    # file in use when the first goes on.
    holder = test_program("holder").read_bytes()
    entries = [entry(".\\data\\first.txt", b"first\n"), entry(".\\pause.txt", b"packed\n"),
               entry(".\\data\\holder.exe", holder)]
    exe = make_launcher(image_of(entries, ".\\data\\holder.exe"))
    wine.install_dir.mkdir(parents=True)
    (wine.install_dir / "pause.txt").write_bytes(b"edited\n")
    held = tmp_path / "held.txt"
    held.write_bytes(b"held\n")
    release = tmp_path / "release"

    def args(ready):
        return [windows_path(held), windows_path(ready), windows_path(release)]

    read_end, write_end = full_pipe()
    runs = {}
    first = threading.Thread(target=lambda: runs.update(first=wine.run(exe, args(tmp_path / "ready-1"),
                                                                         stdout=write_end, timeout=180)))
    drained = []
    try:
        first.start()
        wait_for(lambda: local(wine, ".\\data\\first.txt").exists(), "the first launcher's first file")
        time.sleep(1)
        assert not local(wine, ".\\data\\holder.exe").exists()
        second = threading.Thread(target=lambda: runs.update(second=wine.run(exe, args(tmp_path / "ready-2"),
                                                                               timeout=180)))
        second.start()
        wait_for(lambda: (tmp_path / "ready-2").exists(), "the second launcher's program")
        os.close(write_end)
        write_end = None
        reader = threading.Thread(target=lambda: drained.append(read_all(read_end)))
        reader.start()
        wait_for(lambda: (tmp_path / "ready-1").exists() or "first" in runs, "the first launcher's program")
    finally:
        release.write_bytes(b"")
        if write_end is not None:
            os.close(write_end)
    first.join()
    second.join()
    reader.join()
    os.close(read_end)
    assert runs["second"].status == 0, runs["second"].err
    assert runs["first"].status == 0, runs["first"].err
    assert runs["first"].err == ""
    out = drained[0].lstrip(b"x").decode()
    assert out.splitlines() == [
        "writing " + windows_target(wine, ".\\pause.txt"),
        md5(b"packed\n") + " -> " + md5(b"edited\n"),
        "skip .\\data\\holder.exe",
        "executing " + windows_target(wine, ".\\data\\holder.exe"),
    ]
    assert local(wine, ".\\data\\holder.exe").read_bytes() == holder
    assert local(wine, ".\\pause.txt").read_bytes() == b"packed\n"


def read_all(fd):
    chunks = []
    while chunk := os.read(fd, 65536):
        chunks.append(chunk)
    return b"".join(chunks)
