"""Names in folders that the run itself has just made: what an earlier entry of the same run
put there must still be seen, in every spelling the file system takes for the same name."""
import pytest

from conftest import image_of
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
