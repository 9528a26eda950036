"""--side-by-side: each version in a folder of its own below the install folder, so that an
update started while the old version runs starts the new program with its own files; files
reused from other versions; versions removed once nothing uses them."""
import shutil
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from contextlib import ExitStack, contextmanager

import pytest

from conftest import WINDOWS_BUILD, held_open, pack_launcher, windows_path
from test_crash_safety import side_by_side
from test_extraction import Held

NAME = "Versioned App"
MARKER = ".vantoria-version"
COMMON = bytes(range(256)) * 256  # the same in every version


def make_versions(tmp_path, extra_files=0):
    made = []
    for number in (1, 2):
        app = tmp_path / f"app{number}"
        (app / "lib").mkdir(parents=True)
        shutil.copyfile(WINDOWS_BUILD / "tests" / "version_probe.exe", app / "app.exe")
        (app / "data.txt").write_text(f"data-v{number}\n")
        (app / "lib" / "common.bin").write_bytes(COMMON)
        for n in range(extra_files):
            (app / "lib" / f"file{n:05d}.txt").write_text(f"{n}\n")
        (tmp_path / f"v{number}").mkdir()
        made.append(pack_launcher(app, "app.exe", tmp_path / f"v{number}" / f"{NAME}.exe", "--install-name", NAME,
                                  "--side-by-side", "--env", "VERSION_APP_DIR={app_dir}",
                                  "--env", "VERSION_RUN_DIR={install_dir}"))
    return made


@pytest.fixture
def versions(wine, tmp_path):
    """Launchers of two versions of one application, which differ in data.txt."""
    yield make_versions(tmp_path)
    folder = wine.local_app_data / NAME
    if folder.exists():
        subprocess.run(["chmod", "-R", "u+w", str(folder)], check=False)
        shutil.rmtree(folder)


def app_folder(wine):
    return wine.local_app_data / NAME


def windows_app_folder(wine):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\{NAME}"


def version_folders(wine):
    return sorted(p.name for p in app_folder(wine).iterdir() if (p / MARKER).is_file())


def report(path):
    """The probe's lines as a dict: "exe", "data", "env NAME" and, after a wait, "after exe" ..."""
    lines = {}
    for line in path.read_text().splitlines():
        if line.startswith("env "):
            name, _, value = line[4:].partition("=")
            lines["env " + name] = value
        elif line.startswith("after "):
            key, _, value = line[6:].partition(" ")
            lines["after " + key] = value
        else:
            key, _, value = line.partition(" ")
            lines[key] = value
    return lines


def version_of(exe_path):
    return exe_path.split("\\")[-2]


def run_reporting(wine, exe, out):
    run = wine.run(exe, env={"VANTORIA_VERSION_OUT": windows_path(out)})
    assert (run.status, run.err) == (0, ""), run.err
    return run, report(out)


@contextmanager
def running(wine, exe, tmp_path, tag):
    """The launcher started in the background, its program kept running until the block ends;
    yields the path of the program's report."""
    out, release, log = tmp_path / f"{tag}.report", tmp_path / f"{tag}.release", tmp_path / f"{tag}.log"
    env = {**wine.env, "VANTORIA_VERSION_OUT": windows_path(out), "VANTORIA_VERSION_UNTIL": windows_path(release)}
    with open(log, "wb") as f:
        launcher = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL, stdout=f,
                                    stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while not (out.exists() and "data " in out.read_text()):
            assert launcher.poll() is None, log.read_text()
            assert time.monotonic() < deadline, "the program never started"
            time.sleep(0.05)
        yield out
    finally:
        release.write_text("")
        launcher.wait(timeout=120)


def copying(wine, to, source, name, how="copying"):
    folder = windows_app_folder(wine)
    return f"{how} {folder}\\{to}\\.\\{name} from {folder}\\{source}"


def removed(wine, version):
    return f"removed {windows_app_folder(wine)}\\{version}"


def test_an_update_started_while_the_old_version_runs_starts_only_new_files(wine, versions, tmp_path):
    v1, v2 = versions
    with running(wine, v1, tmp_path, "one") as one:
        first = report(one)
        run, second = run_reporting(wine, v2, tmp_path / "two.report")
        old, new = version_of(first["exe"]), version_of(second["exe"])
        assert old != new and len(new) == 12
        assert (first["data"], second["data"]) == ("data-v1", "data-v2")
        # {install_dir} is the version's folder, {app_dir} the stable one.
        assert second["env VERSION_RUN_DIR"] == windows_app_folder(wine) + "\\" + new
        assert second["env VERSION_APP_DIR"] == windows_app_folder(wine)
        lines = run.out.splitlines()
        # The unchanged files come from the running version's folder; the changed one is decoded.
        assert copying(wine, new, old, "lib\\common.bin") in lines
        assert copying(wine, new, old, "app.exe") in lines
        assert not any("data.txt" in line for line in lines[:-1]), lines
        # Version 1 is in use: its folder stays whole.
        assert not any(line.startswith("removed ") for line in lines), lines
        assert version_folders(wine) == sorted([old, new])
        assert (app_folder(wine) / old / "data.txt").read_text() == "data-v1\n"
    after = report(one)
    assert (after["after exe"], after["after data"]) == (first["exe"], "data-v1")

    # Once version 1 has ended, the next start removes it.
    run, third = run_reporting(wine, v2, tmp_path / "three.report")
    assert removed(wine, old) in run.out.splitlines()
    assert version_folders(wine) == [new]
    assert not (app_folder(wine) / (old + ".removing")).exists()
    assert third["exe"] == second["exe"]
    assert all(line.startswith(("skip ", "removed ")) for line in run.out.splitlines()[:-1]), run.out


def test_a_version_with_a_file_held_open_stays_and_goes_later_and_other_folders_stay(wine, versions, tmp_path):
    v1, v2 = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    old = version_of(first["exe"])
    # A user's folder, and one named like a version that no launcher marked.
    (app_folder(wine) / "My notes").mkdir()
    (app_folder(wine) / "My notes" / "n.txt").write_text("mine\n")
    (app_folder(wine) / "abcdef012345").mkdir()
    (app_folder(wine) / "abcdef012345" / "x.txt").write_text("mine too\n")
    held = app_folder(wine) / old / "lib" / "common.bin"
    with held_open(wine, held, tmp_path):
        run, second = run_reporting(wine, v2, tmp_path / "two.report")
    new = version_of(second["exe"])
    assert not any(line.startswith("removed ") for line in run.out.splitlines()), run.out
    assert version_folders(wine) == sorted([old, new])
    assert held.read_bytes() == COMMON and (app_folder(wine) / old / "data.txt").read_text() == "data-v1\n"

    run, _ = run_reporting(wine, v2, tmp_path / "three.report")
    assert removed(wine, old) in run.out.splitlines()
    assert version_folders(wine) == [new]
    assert (app_folder(wine) / "My notes" / "n.txt").read_text() == "mine\n"
    assert (app_folder(wine) / "abcdef012345" / "x.txt").read_text() == "mine too\n"


def running_from(wine, folder, tmp_path):
    """A program of the folder running, which holds no file of it open: a copy of
    tests/holder.exe, holding a file elsewhere."""
    shutil.copyfile(WINDOWS_BUILD / "tests" / "holder.exe", folder / "tool.exe")
    (tmp_path / "elsewhere.txt").write_text("")
    return held_open(wine, tmp_path / "elsewhere.txt", tmp_path, program=folder / "tool.exe")


@pytest.mark.parametrize("use, stays", [
    # Open without write sharing (with delete sharing): only an open for writing meets it.
    (lambda wine, folder, tmp: Held(wine, folder / "lib" / "common.bin", "rd", tmp), True),
    # A running program that holds nothing of the folder open: its .exe refuses writing.
    (lambda wine, folder, tmp: running_from(wine, folder, tmp), True),
    # Open for reading with every sharing, as a launcher of that version reads it: unused.
    (lambda wine, folder, tmp: Held(wine, folder / "lib" / "common.bin", "rwd", tmp), False),
], ids=["share-read-delete", "running-program", "share-all"])
def test_what_keeps_a_version_in_use(wine, versions, tmp_path, use, stays):
    v1, v2 = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    old = version_of(first["exe"])
    with use(wine, app_folder(wine) / old, tmp_path):
        run, second = run_reporting(wine, v2, tmp_path / "two.report")
        # A version in use gives copies and stays; an unused one gives links and is renamed
        # for its removal (which under Wine waits for the file's last handle).
        new = version_of(second["exe"])
        assert copying(wine, new, old, "lib\\common.bin", "copying" if stays else "linking") in run.out.splitlines()
        assert (app_folder(wine) / old).exists() == stays, run.out
    run_reporting(wine, v2, tmp_path / "three.report")
    assert version_folders(wine) == [new]


def test_a_launcher_started_while_its_version_is_tried_waits_and_runs_normally(wine, versions, tmp_path):
    v1, _ = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    folder = app_folder(wine) / version_of(first["exe"])
    with ThreadPoolExecutor(1) as pool, ExitStack() as trying:
        # Version 1's folder and program file opened as a launcher of another version tries
        # whether they are in use.
        for path, access, tag in ((folder, "d", "folder"), (folder / "app.exe", "wd", "file")):
            (tmp_path / tag).mkdir()
            trying.enter_context(Held(wine, path, "rwd", tmp_path / tag, access=access))
        again = pool.submit(wine.run, v1, env={"VANTORIA_VERSION_OUT": windows_path(tmp_path / "again.report")})
        time.sleep(2)
        # Without its hold on its folder, it would start its program now, which the open
        # for writing refuses.
        assert not again.done(), again.result().err
        trying.close()
        run = again.result()
    assert (run.status, run.err) == (0, ""), run.err
    assert report(tmp_path / "again.report")["data"] == "data-v1"
    lines = run.out.splitlines()
    assert lines[-1] == "executing " + windows_app_folder(wine) + "\\" + folder.name + "\\.\\app.exe"
    assert all(line.startswith("skip ") for line in lines[:-1]), lines


def test_a_removal_that_stops_part_way_is_finished_by_a_later_start(wine, versions, tmp_path):
    v1, v2 = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    old = version_of(first["exe"])
    # A folder held without delete sharing: the version is not in use, but the folder
    # cannot be deleted, so the removal stops there. (Wine renames the version folder all the
    # same; Windows refuses that, and the folder waits, whole, for a later start.)
    with Held(wine, app_folder(wine) / old / "lib", "rw", tmp_path):
        run, second = run_reporting(wine, v2, tmp_path / "two.report")
    new = version_of(second["exe"])
    assert not any(line.startswith("removed ") for line in run.out.splitlines()), run.out
    retired = app_folder(wine) / (old + ".removing")
    assert (retired / MARKER).is_file() and (retired / "lib").is_dir()
    run, _ = run_reporting(wine, v2, tmp_path / "three.report")
    assert removed(wine, old + ".removing") in run.out.splitlines()
    assert not retired.exists()
    assert version_folders(wine) == [new]


def test_an_installer_name_removes_every_version(wine, versions, tmp_path):
    v1, v2 = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    (app_folder(wine) / "left-over.txt").write_text("not packed\n")
    installer = v2.with_name(f"{NAME} install.exe")
    shutil.copyfile(v2, installer)
    run = wine.run(installer, env={"VANTORIA_VERSION_OUT": windows_path(tmp_path / "two.report")})
    assert (run.status, run.err) == (0, "")
    new = version_of(report(tmp_path / "two.report")["exe"])
    # Version 1 went before the extraction: nothing to copy from, nothing left to remove.
    assert not any(line.startswith(("copying ", "removed ", "skip ")) for line in run.out.splitlines()), run.out
    assert version_folders(wine) == [new]
    assert not (app_folder(wine) / "left-over.txt").exists()


def test_a_rollback_installs_its_own_version_again_and_the_newer_one_goes(wine, versions, tmp_path):
    v1, v2 = versions
    _, first = run_reporting(wine, v1, tmp_path / "one.report")
    run, second = run_reporting(wine, v2, tmp_path / "two.report")
    old, new = version_of(first["exe"]), version_of(second["exe"])
    assert removed(wine, old) in run.out.splitlines()
    run, back = run_reporting(wine, v1, tmp_path / "three.report")
    lines = run.out.splitlines()
    assert (back["exe"], back["data"]) == (first["exe"], "data-v1")
    # Version 2 is not in use: its file becomes version 1's too, until its folder goes.
    assert copying(wine, old, new, "lib\\common.bin", "linking") in lines
    assert removed(wine, new) in lines
    assert (app_folder(wine) / old / "lib" / "common.bin").read_bytes() == COMMON
    assert version_folders(wine) == [old]


def test_two_versions_started_at_once_each_get_their_own_whole_folder(wine, versions, tmp_path):
    v1, v2 = versions
    v1_again = tmp_path / "elsewhere" / v1.name
    v1_again.parent.mkdir()
    shutil.copyfile(v1, v1_again)
    runs = side_by_side(wine, [v1, v2, v1_again], tmp_path / "runs")
    folders = []
    for run in runs:
        assert (run.status, run.err) == (0, ""), run.err
        executing = run.out.splitlines()[-1]
        assert executing.startswith("executing " + windows_app_folder(wine) + "\\"), executing
        folders.append(executing.split("\\")[-3])
    assert folders[0] == folders[2] != folders[1]
    for folder, data in ((folders[0], "data-v1\n"), (folders[1], "data-v2\n")):
        assert (app_folder(wine) / folder / "data.txt").read_text() == data
        assert (app_folder(wine) / folder / "lib" / "common.bin").read_bytes() == COMMON
        assert (app_folder(wine) / folder / "app.exe").read_bytes() == (
            WINDOWS_BUILD / "tests" / "version_probe.exe").read_bytes()
    assert not list(app_folder(wine).glob("*/*.vantoria-new")) and not list(app_folder(wine).glob("*.removing"))
    run, _ = run_reporting(wine, v2, tmp_path / "later.report")
    assert version_folders(wine) == [folders[1]]


def test_a_launcher_at_work_holds_its_version_folder(wine, tmp_path, versions):
    # Enough entries that version 1's skip lines fill a pipe nobody reads: its launcher then
    # stops in the middle of its work, before its program has any file open.
    v1, v2 = make_versions(tmp_path / "many", extra_files=3000)
    run, first = run_reporting(wine, v1, tmp_path / "one.report")
    old = version_of(first["exe"])
    env = {**wine.env, "VANTORIA_VERSION_OUT": windows_path(tmp_path / "again.report")}
    stopped = subprocess.Popen(["wine", str(v1)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        assert stopped.poll() is None
        run, second = run_reporting(wine, v2, tmp_path / "two.report")
        assert not any(line.startswith("removed ") for line in run.out.splitlines()), run.out
        assert old in version_folders(wine)
    finally:
        out, _ = stopped.communicate(timeout=120)
    # It went on with its whole folder, and took version 2's in turn, now unused.
    lines = out.decode().splitlines()
    assert lines[-2:] == [removed(wine, version_of(second["exe"])), "executing " + windows_app_folder(wine) + "\\" + old + "\\.\\app.exe"]
    assert all(line.startswith("skip ") for line in lines[:-2]), [l for l in lines if not l.startswith("skip ")]
    assert report(tmp_path / "again.report")["data"] == "data-v1"
