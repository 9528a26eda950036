"""What a launcher is packed to be: the folder it installs into, and a console program that
leaves its standard output, its exit status and Ctrl+C to the program it starts."""
import os
import shutil
import subprocess

import pefile
import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, image_of, pack_launcher, utf16_hex, windows_path
from test_console import run_on_console
from test_extraction import entry

MARKER = ".vantoria-owner"

CONSOLE, WINDOWED = 3, 2


@pytest.fixture
def app(tmp_path):
    """A folder whose program is the probe, with one data file."""
    folder = tmp_path / "app"
    (folder / "data").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "tests" / "probe.exe", folder / "app.exe")
    (folder / "data" / "greeting.txt").write_text("hello\n")
    return folder


@pytest.fixture
def other_folders(wine):
    """Install folders of other names, removed after the test."""
    made = []

    def named(name):
        path = wine.local_app_data / name
        made.append(path)
        return path

    yield named
    for path in made:
        shutil.rmtree(path, ignore_errors=True)


def sections(exe):
    pe = pefile.PE(str(exe))
    try:
        return pe.OPTIONAL_HEADER.Subsystem, [s.Name.rstrip(b"\0").decode() for s in pe.sections]
    finally:
        pe.close()


def test_two_applications_with_their_own_install_names_live_side_by_side(wine, app, tmp_path, other_folders):
    one, two = other_folders("App One"), other_folders("Tool \u00e9 2")
    for place in ("one", "two"):
        (tmp_path / place).mkdir()
    first = pack_launcher(app, "app.exe", tmp_path / "one" / "App One.exe", "--install-name", "App One")
    (app / "data" / "greeting.txt").write_text("the other one\n")
    second = pack_launcher(app, "app.exe", tmp_path / "two" / "Tool.exe", "--install-name", "Tool \u00e9 2")
    for exe, folder in ((first, one), (second, two)):
        run = wine.run(exe)
        assert run.status == 0, run.err
        assert run.out.splitlines()[-1] == f"executing C:\\users\\{wine.profile.name}\\AppData\\Local\\{folder.name}\\.\\app.exe"
    assert (one / "data" / "greeting.txt").read_text() == "hello\n"
    assert (two / "data" / "greeting.txt").read_text() == "the other one\n"
    assert not wine.install_dir.exists()
    # Each marks the folder it made as its own.
    assert (one / MARKER).is_file() and (two / MARKER).is_file()

    # A clean reinstall of the first empties its own folder and nothing else.
    (one / "left-over.txt").write_text("not packed\n")
    installer = tmp_path / "one" / "App One install.exe"
    shutil.copyfile(first, installer)
    run = wine.run(installer)
    assert (run.status, run.err) == (0, "")
    assert not (one / "left-over.txt").exists()
    assert (one / MARKER).is_file()
    assert (two / "data" / "greeting.txt").read_text() == "the other one\n"
    assert (two / "app.exe").exists()


def not_wiping_line(wine, folder):
    return (f"not wiping C:\\users\\{wine.profile.name}\\AppData\\Local\\{folder.name}: it holds files and no "
            f"{MARKER} of a launcher that made it, so they may be others'; only the packed files are written afresh\n")


@pytest.mark.parametrize("start, args", [("Shared Tools install.exe", []), ("Shared Tools.exe", ["--silent-install"])],
                         ids=["install-name", "silent-install"])
def test_a_named_clean_reinstall_over_a_folder_it_did_not_make_replaces_only_the_packed_files(
        wine, app, tmp_path, other_folders, start, args):
    folder = other_folders("Shared Tools")
    (folder / "data").mkdir(parents=True)
    (folder / "theirs.txt").write_text("someone else's\n")
    (folder / "data" / "theirs.txt").write_text("someone else's too\n")
    (folder / "data" / "greeting.txt").write_text("edited\n")
    shutil.copyfile(app / "app.exe", folder / "app.exe")
    os.utime(folder / "app.exe", (1e9, 1e9))
    exe = pack_launcher(app, "app.exe", tmp_path / start, "--install-name", "Shared Tools")
    run = wine.run(exe, args=args)
    assert run.status == 0, run.err
    assert run.err == not_wiping_line(wine, folder)
    assert (folder / "theirs.txt").read_text() == "someone else's\n"
    assert (folder / "data" / "theirs.txt").read_text() == "someone else's too\n"
    assert (folder / "data" / "greeting.txt").read_text() == "hello\n"
    # A packed file that was already right is written afresh all the same.
    assert (folder / "app.exe").stat().st_mtime > 1e9 + 1
    assert (folder / "app.exe").read_bytes() == (app / "app.exe").read_bytes()
    assert not (folder / MARKER).exists()


def test_a_packed_file_behind_a_link_in_a_folder_it_did_not_make_is_not_reached(wine, app, tmp_path, other_folders):
    folder = other_folders("Linked Tools")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "greeting.txt").write_text("hello\n")  # as packed: the extraction leaves it be
    os.utime(outside / "greeting.txt", (1e9, 1e9))
    folder.mkdir()
    (folder / "data").symlink_to(outside, target_is_directory=True)
    (folder / "theirs.txt").write_text("someone else's\n")
    exe = pack_launcher(app, "app.exe", tmp_path / "Linked Tools install.exe", "--install-name", "Linked Tools")
    run = wine.run(exe)
    assert run.status == 0, run.err
    assert run.err == not_wiping_line(wine, folder)
    assert (outside / "greeting.txt").stat().st_mtime == 1e9
    assert (folder / "theirs.txt").read_text() == "someone else's\n"
    assert (folder / "data").is_symlink()


def test_an_empty_folder_of_that_name_is_taken_over_and_marked(wine, app, tmp_path, other_folders):
    folder = other_folders("Empty Tools")
    folder.mkdir()
    exe = pack_launcher(app, "app.exe", tmp_path / "Empty Tools install.exe", "--install-name", "Empty Tools")
    run = wine.run(exe)
    assert (run.status, run.err) == (0, "")
    assert (folder / MARKER).is_file()
    assert (folder / "data" / "greeting.txt").read_text() == "hello\n"


@pytest.mark.parametrize("name", [MARKER, ".VANTORIA-Owner", f"{MARKER}/inside.txt"])
def test_a_packed_name_that_is_the_owner_marker_is_refused_for_a_named_launcher(app, tmp_path, name):
    (app / name).parent.mkdir(parents=True, exist_ok=True)
    (app / name).write_text("mine\n")
    out = tmp_path / "out.exe"

    def packed(*options):
        return subprocess.run([str(PACK), str(app), "app.exe", "-o", str(out), "-q", *options],
                              capture_output=True, text=True)
    refused = packed("--install-name", "Tool")
    assert refused.returncode == 2
    assert (f"{app / name}: a launcher with --install-name marks the folder it makes as its own with {MARKER}"
            in refused.stderr)
    assert not out.exists()
    # The default folder has no marker: the name is an ordinary one there.
    assert packed().returncode == 0
    assert packed("--install-name", "VANTORIA").returncode == 0

    image = tmp_path / "image.bin"
    image.write_bytes(image_of([entry(".\\" + name.replace("/", "\\") + ". ", b"mine")], ".\\app.exe"))
    embedded = subprocess.run([str(PACK), "--embed", str(image), "-o", str(out), "--install-name", "Tool", "-q"],
                              capture_output=True, text=True)
    assert embedded.returncode == 2
    assert "marks the folder it makes as its own" in embedded.stderr
    assert subprocess.run([str(PACK), "--embed", str(image), "-o", str(out), "-q"]).returncode == 0


def test_a_launcher_packed_without_options_carries_no_settings(app, tmp_path):
    exe = pack_launcher(app, "app.exe", tmp_path / "plain.exe")
    subsystem, names = sections(exe)
    assert subsystem == WINDOWED
    assert ".vsetup" not in names
    listed = subprocess.run([str(PACK), "--list", str(exe)], capture_output=True, text=True, check=True)
    image = pack_launcher(app, "app.exe", tmp_path / "plain.bin", "--image-only")
    listed_image = subprocess.run([str(PACK), "--list", str(image)], capture_output=True, text=True, check=True)
    assert listed.stdout == listed_image.stdout
    assert "install folder" not in listed.stdout


SHARED = "is a folder of the local application data that other programs keep their files in"


@pytest.mark.parametrize("name, says", [
    ("..", "of dots only"),
    ("a\\b", "folder separator"),
    ("a/b", "folder separator"),
    ("NUL", "is a device"),
    ("x" * 101, "101 UTF-16 units long; at most 100"),
    ("Programs", SHARED),
    ("temp", SHARED),
    ("Microsoft. ", SHARED),
    ("CONNECTEDDEVICESPLATFORM", SHARED),
    ("PROGRA~1", "may be the short name of another folder"),
])
def test_install_names_windows_cannot_hold_are_refused_at_pack_time(app, tmp_path, name, says):
    out = tmp_path / "out.exe"
    done = subprocess.run([str(PACK), str(app), "app.exe", "-o", str(out), "--install-name", name],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert says in done.stderr
    assert not out.exists()


@pytest.mark.parametrize("name, says", [
    (b"NUL.", "is not a folder name Windows can hold"),
    (b"Temp", SHARED),
    (b"tEMP", SHARED),
    (b"A~1B", "holds \"~\", so it may be the short name of another folder"),
])
def test_a_hand_edited_install_name_ends_the_run_before_anything_is_touched(wine, app, tmp_path, name, says):
    exe = pack_launcher(app, "app.exe", tmp_path / "good install.exe", "--install-name", "Good")
    data = exe.read_bytes()
    assert data.count(b"VSET\0\1\0\4Good") == 1
    edited = tmp_path / "edited install.exe"
    edited.write_bytes(data.replace(b"VSET\0\1\0\4Good", b"VSET\0\1\0\4" + name))
    (wine.local_app_data / "Temp").mkdir(exist_ok=True)
    before = sorted(p.name for p in wine.local_app_data.iterdir())
    temp_before = sorted(p.name for p in (wine.local_app_data / "Temp").iterdir())
    run = wine.run(edited)
    assert run.status == STATUS_FATAL
    assert f"the install name \"{name.decode()}\" {says}" in run.err
    assert sorted(p.name for p in (wine.local_app_data / "Temp").iterdir()) == temp_before
    assert run.stdout == b""
    assert sorted(p.name for p in wine.local_app_data.iterdir()) == before


@pytest.fixture
def console_launcher(app, tmp_path):
    return pack_launcher(app, "app.exe", tmp_path / "tool.exe", "--console")


def test_a_console_launcher_leaves_output_and_status_to_its_program(wine, console_launcher, tmp_path):
    subsystem, names = sections(console_launcher)
    assert subsystem == CONSOLE and ".vsetup" not in names
    listed = subprocess.run([str(PACK), "--list", str(console_launcher)], capture_output=True, text=True, check=True)
    assert listed.stdout.splitlines()[-3:] == ["install folder: vantoria", "subsystem: console",
                                               "launch target: .\\app.exe"]
    record = tmp_path / "record.txt"
    program = {"VANTORIA_PROBE_OUT": windows_path(record), "VANTORIA_PROBE_EXIT": "7",
               "VANTORIA_PROBE_SAY": "the tool's own output"}
    for run_number in (1, 2):  # the second run finds every file in place
        run = wine.run(console_launcher, args=["x"], env=program)
        assert (run.status, run.out, run.err) == (7, "the tool's own output\n", ""), run_number
    verbose = wine.run(console_launcher, args=["x"], env=dict(program, VANTORIA_VERBOSE="1"))
    assert verbose.status == 7
    assert verbose.out.splitlines() == [
        "skip .\\app.exe", "skip .\\data\\greeting.txt",
        f"executing C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria\\.\\app.exe", "the tool's own output"]
    for not_verbose in ("0", "yes", "11"):
        assert wine.run(console_launcher, env=dict(program, VANTORIA_VERBOSE=not_verbose)).out == \
            "the tool's own output\n"


def test_a_console_launcher_still_ends_a_fatal_error_with_the_fail_fast_status(wine, make_launcher, tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(image_of([], ".\\missing.exe"))
    exe = tmp_path / "tool.exe"
    subprocess.run([str(PACK), "--embed", str(image), "-o", str(exe), "--console"], check=True, capture_output=True)
    run = wine.run(exe)
    assert run.status == STATUS_FATAL
    assert "failed to execute \"tool.exe\"" in run.err
    assert run.stdout == b""


def test_ctrl_c_is_left_to_the_program_of_a_console_launcher(wine, tmp_path):
    folder = tmp_path / "ctrl"
    folder.mkdir()
    shutil.copyfile(WINDOWS_BUILD / "tests" / "ctrl_c.exe", folder / "tool.exe")
    report, status = tmp_path / "report.txt", tmp_path / "status.txt"
    results = {}
    for kind, options in (("console", ["--console"]), ("windowed", [])):
        (tmp_path / kind).mkdir()
        exe = pack_launcher(folder, "tool.exe", tmp_path / kind / "tool.exe", *options)
        for f in (report, status):
            f.unlink(missing_ok=True)
        command = f'"{windows_path(exe)}" {windows_path(report)}'
        # The runner lives through Ctrl+C on its own, to tell how the launcher ended.
        run_on_console(wine, f"{windows_path(WINDOWS_BUILD / 'tests' / 'runner.exe')} --outlive-ctrl-c --status "
                             f"{windows_path(status)} {windows_path(exe)} {utf16_hex(command)}")
        results[kind] = (report.read_text().strip(), int(status.read_text().split()[-1], 16))
    # The program saw the event in both; the console launcher lived on and passed its status on.
    assert results["console"] == ("raised 1 got 1", 7)
    assert results["windowed"] == ("raised 1 got 1", 0)
