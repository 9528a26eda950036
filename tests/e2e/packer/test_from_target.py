"""--from-target: the launcher's install name, subsystem, icon and file properties taken from
its program; and the notes the packer gives on what the user left to it."""
import shutil
from pathlib import Path

import pytest

from conftest import PACK, WINDOWS_BUILD, run_pack

WINE_PROGRAMS = Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
REGEDIT = WINE_PROGRAMS / "regedit.exe"  # windowed, with icons and a version resource
NOTEPAD = WINE_PROGRAMS / "notepad.exe"  # icons, but no version resource
CONHOST = WINE_PROGRAMS / "conhost.exe"  # a version resource, but no icon
PROBE = WINDOWS_BUILD / "tests" / "probe.exe"  # a console program without resources

SHARED = "installs into the shared %LOCALAPPDATA%\\vantoria"
CONSOLE = "is a console program, but"


@pytest.fixture
def app(tmp_path):
    """A folder with a console program and a windowed one below bin."""
    root = tmp_path / "app"
    (root / "bin").mkdir(parents=True)
    shutil.copy(PROBE, root / "bin" / "Probe.exe")
    shutil.copy(REGEDIT, root / "bin" / "RegEdit.exe")
    (root / "readme.txt").write_text("hello\n")
    return root


def notes_of(r):
    return [line for line in r.stderr.decode().splitlines() if line.startswith("vantoria-pack: note: ")]


# The launch target, and the options that --from-target stands for with it.
@pytest.mark.parametrize("target, same_as", [
    ("bin/Probe.exe", ["--install-name=Probe", "--console"]),
    ("bin\\regedit.exe", ["--install-name=RegEdit", "--icon={app}/bin/RegEdit.exe",
                          "--version-from={app}/bin/RegEdit.exe"]),
])
def test_from_target_packs_what_its_options_would(app, tmp_path, target, same_as):
    r = run_pack(app, target, "-o", tmp_path / "from.exe", "--from-target")
    assert r.returncode == 0, r.stderr
    explicit = run_pack(app, target, "-o", tmp_path / "given.exe", *[o.format(app=app) for o in same_as])
    assert explicit.returncode == 0, explicit.stderr
    assert (tmp_path / "from.exe").read_bytes() == (tmp_path / "given.exe").read_bytes()
    # The folder chosen is named, once; nothing is left to note.
    name = same_as[0].split("=")[1]
    assert notes_of(r) == [f"vantoria-pack: note: the launcher installs into %LOCALAPPDATA%\\{name}, "
                           "named after its launch target"], r.stderr


def test_options_given_beside_it_win(app, tmp_path):
    given = ["--install-name=Mine", f"--icon={NOTEPAD}", "--product-name=Tool", "--file-version=1.2"]
    r = run_pack(app, "bin/RegEdit.exe", "-o", tmp_path / "from.exe", "--from-target", *given)
    assert r.returncode == 0, r.stderr
    assert run_pack(app, "bin/RegEdit.exe", "-o", tmp_path / "given.exe", *given).returncode == 0
    assert (tmp_path / "from.exe").read_bytes() == (tmp_path / "given.exe").read_bytes()
    assert notes_of(r) == [], r.stderr
    # A version resource copied from another program wins as well; the icon is still the target's.
    r = run_pack(app, "bin/RegEdit.exe", "-o", tmp_path / "from.exe", "--from-target", f"--version-from={CONHOST}")
    assert r.returncode == 0, r.stderr
    same = ["--install-name=RegEdit", f"--icon={REGEDIT}", f"--version-from={CONHOST}"]
    assert run_pack(app, "bin/RegEdit.exe", "-o", tmp_path / "given.exe", *same).returncode == 0
    assert (tmp_path / "from.exe").read_bytes() == (tmp_path / "given.exe").read_bytes()


@pytest.mark.parametrize("layout, args, message", [
    # The name is an install name in every sense: refused as --install-name=Temp is.
    ({"bin/Temp.exe": PROBE}, ["bin/Temp.exe"],
     "--from-target: the launch target's name \"Temp\" cannot be the install name: "),
    ({"bin/my~app.exe": PROBE}, ["bin/my~app.exe"], "give one with --install-name=NAME"),
    # A launcher with a folder of its own marks it: no packed file may take the marker's name.
    ({"bin/App.exe": PROBE, ".Vantoria-Owner": None}, ["bin/App.exe"],
     "marks the folder it makes as its own with .vantoria-owner"),
    ({"bin/App.exe": PROBE}, ["bin/App.exe", "--image-only"], "--from-target takes its values from the launch"),
    # A console program makes a console launcher, which has no progress window.
    ({"bin/App.exe": PROBE}, ["bin/App.exe", "--progress-window"],
     "--from-target: the launch target .\\bin\\App.exe is a console program, so the launcher would be a console "
     "one, and --progress-window is for a windowed launcher"),
    # Side-by-side versions need a folder of their own, not the shared one.
    ({"bin/Vantoria.exe": PROBE}, ["bin/Vantoria.exe", "--side-by-side"],
     "--side-by-side needs a folder of the application's own"),
])
def test_refused_before_anything_is_written(tmp_path, layout, args, message):
    root = tmp_path / "app"
    for name, source in layout.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(source.read_bytes() if source else b"x")
    r = run_pack(root, *args, "-o", tmp_path / "out.exe", "--from-target")
    assert r.returncode == 2 and message in r.stderr.decode(), r.stderr
    assert not (tmp_path / "out.exe").exists()
    r = run_pack("--embed", tmp_path / "none.bin", "-o", tmp_path / "out.exe", "--from-target")
    assert r.returncode == 2 and b"--from-target takes its values" in r.stderr, r.stderr


# What the launcher was packed with, and the notes it gets (with -q as without).
@pytest.mark.parametrize("target, args, notes", [
    ("bin/RegEdit.exe", [], [SHARED]),
    ("bin/Probe.exe", [], [SHARED, CONSOLE]),
    ("bin/Probe.exe", ["--install-name=Tool"], [CONSOLE]),
    ("bin/Probe.exe", ["--install-name=Tool", "--console"], []),
    ("bin/RegEdit.exe", ["--install-name=vantoria"], []),
    ("bin/RegEdit.exe", ["--console", "--install-name=Tool"], []),
    ("bin/Probe.exe", ["--from-target"], ["installs into %LOCALAPPDATA%\\Probe, named after its launch target"]),
])
@pytest.mark.parametrize("quiet", [[], ["-q"]])
def test_the_notes_on_what_was_left_to_the_packer(app, tmp_path, target, args, notes, quiet):
    out = tmp_path / "app.exe"
    r = run_pack(app, target, "-o", out, *args, *quiet)
    assert r.returncode == 0, r.stderr
    got = notes_of(r)
    assert len(got) == len(notes) and all(n in line for n, line in zip(notes, got)), r.stderr
    if SHARED in notes:
        assert got[0].endswith("give it one with --install-name=NAME or --from-target"), got
    if CONSOLE in notes:
        assert got[-1] == (f"vantoria-pack: note: the launch target {target} is a console program, but the launcher is "
                           "a windowed one: the program's output and exit status are lost; give --console "
                           "or --from-target"), got
    # -q leaves the notes alone and nothing else.
    assert len(r.stderr.decode().splitlines()) == len(notes) + (0 if quiet else 1), r.stderr
