"""The packer built for Windows (vantoria-pack.exe), run under Wine: one file with no DLL
beyond Windows' own, the same bytes as the Linux packer for the same folder and options,
Windows' rules for names, and --list, --verify and --extract on what it wrote."""
import json
import os
import subprocess
import re
import signal
import time
import struct
import zlib
from pathlib import Path

import pefile
import pytest

from conftest import PACK, ROOT, WINDOWS_BUILD, encode_argument, windows_path
from test_list_json import files as list_json_files

WINDOWS_PACK = Path(os.environ.get("VANTORIA_WINDOWS_PACK_BUILD", ROOT / "build" / "windows-pack")).resolve() / \
    "vantoria-pack.exe"
WINDOWS_OWN = re.compile(r"(kernel32|msvcrt|shell32)\.dll", re.I)
DEMO_APP = WINDOWS_BUILD / "demo-app"

def png(size):
    rows = b"".join(b"\0" + bytes([200, 40, 40, 255]) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    root = tmp_path_factory.mktemp("windows-packer")
    app = root / "non-ascii"
    files = {
        "App.exe": (DEMO_APP / "vantoria.exe").read_bytes(),
        "data/deep/er/caf\u00e9 \u20ac.txt": "non-ASCII name\n".encode(),
        "\u00dcn\u00efc\u00f6d\u00e9 \u2713/\u65e5\u672c\u8a9e.bin": bytes(range(256)) * 1000,
        "empty.dat": b"",
        "readme.txt": b"Hello!\n" * 700,
    }
    for name, content in files.items():
        (app / name).parent.mkdir(parents=True, exist_ok=True)
        (app / name).write_bytes(content)
    (root / "icon.png").write_bytes(png(32))
    # Links that stay inside the folder are followed, as by the Linux packer; one that leads
    # outside is refused.
    links = root / "links"
    (links / "sub").mkdir(parents=True)
    (links / "App.exe").write_bytes(files["App.exe"])
    (links / "sub" / "f.txt").write_bytes(b"linked\n")
    os.symlink("sub/f.txt", links / "link.txt")
    os.symlink("sub", links / "linked-dir")
    outside = root / "outside"
    outside.mkdir()
    (outside / "App.exe").write_bytes(files["App.exe"])
    os.symlink("/etc/hostname", outside / "secret.txt")
    return {"root": root, "non-ascii": app, "links": links, "outside": outside, "files": files}

def run_windows_pack(wine, *args):
    return wine.run_program(WINDOWS_PACK, *args)

def test_one_file_needing_no_dll_beyond_windows_own():
    pe = pefile.PE(str(WINDOWS_PACK))
    dlls = [entry.dll.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT]
    assert all(WINDOWS_OWN.fullmatch(dll) for dll in dlls), dlls
    assert not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT")

# (folder, launch target for Linux, launch target for Windows, options)
CASES = {
    "sample app": ("demo", "vantoria.exe", "vantoria.exe", []),
    "non-ASCII names, target in another case": ("non-ascii", "App.exe", "APP.EXE", []),
    "backslashes in the target": ("demo", "./vantoria.exe", ".\\vantoria.exe", []),
    "icon and version": ("demo", "vantoria.exe", "vantoria.exe",
                         ["--icon", "{root}/icon.png", "--product-name", "D\u00e9mo \u2713", "--file-version", "1.2"]),
    "bare image, one thread": ("non-ascii", "App.exe", "App.exe", ["--image-only", "--jobs", "1"]),
    "links inside the folder": ("links", "App.exe", "App.exe", []),
    "install name and console": ("demo", "vantoria.exe", "vantoria.exe",
                                 ["--install-name", "D\u00e9mo Tool", "--console"]),
}

@pytest.mark.parametrize("case", CASES)
def test_same_bytes_as_the_linux_packer(case, folders, wine, tmp_path):
    folder, linux_target, windows_target, options = CASES[case]
    app = DEMO_APP if folder == "demo" else folders[folder]
    linux_options = [o.replace("{root}", str(folders["root"])) for o in options]
    windows_options = [o.replace("{root}", windows_path(folders["root"])).replace("/", "\\") for o in options]
    linux_out, windows_out = tmp_path / "linux.exe", tmp_path / "windows.exe"

    subprocess.run([str(PACK), str(app), linux_target, "-o", str(linux_out), *linux_options], check=True,
                   capture_output=True)
    result = run_windows_pack(wine, windows_path(app), windows_target, "-o", windows_path(windows_out),
                              *windows_options)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert windows_out.read_bytes() == linux_out.read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["linux.exe", "windows.exe"]  # no .partial left

def test_list_verify_and_extract_of_its_own_launcher(folders, wine, tmp_path):
    launcher = tmp_path / "app.exe"
    result = run_windows_pack(wine, windows_path(folders["non-ascii"]), "App.exe", "-o", windows_path(launcher))
    assert result.returncode == 0, result.stderr

    listed = run_windows_pack(wine, "--list", windows_path(launcher))
    assert listed.returncode == 0, listed.stderr
    lines = listed.stdout.decode().splitlines()
    assert lines[-1] == "launch target: .\\App.exe"
    assert ".\\\u00dcn\u00efc\u00f6d\u00e9 \u2713\\\u65e5\u672c\u8a9e.bin" in listed.stdout.decode()

    verified = run_windows_pack(wine, "--verify", windows_path(launcher))
    assert (verified.returncode, verified.stdout.decode().strip()) == (0, "5 entries, 0 faults")

    out = tmp_path / "extracted"
    extracted = run_windows_pack(wine, "--extract", windows_path(out), windows_path(launcher))
    assert extracted.returncode == 0, extracted.stderr
    found = {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}
    assert found == folders["files"]

@pytest.mark.parametrize("kind, json_first", [("launcher", False), ("image", False), ("launcher", True)])
def test_list_json_is_the_linux_packers_document(kind, json_first, wine, tmp_path):
    path = list_json_files(tmp_path)[kind]
    args = ["--json", windows_path(path)] if json_first else [windows_path(path), "--json"]
    listed = run_windows_pack(wine, "--list", *args)
    assert listed.returncode == 0, listed.stderr
    # The same bytes: lines end in LF on both systems, as docs/list-json.md says.
    assert listed.stdout == subprocess.run([str(PACK), "--list", str(path), "--json"], capture_output=True,
                                           check=True).stdout

def test_a_name_that_changes_the_launchers_mode_is_noted(wine, tmp_path):
    result = run_windows_pack(wine, windows_path(DEMO_APP), "vantoria.exe", "-o",
                              windows_path(tmp_path / "MyApp Install.EXE"))
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode().count("starts in installer mode") == 1, result.stderr

@pytest.mark.parametrize("args, message", [
    (["{root}\\missing", "app.exe", "-o", "{root}\\x.exe"], "not a folder"),
    (["{app}", "other.exe", "-o", "{root}\\x.exe"], "names no file in"),
    (["{app}", "C:\\App.exe", "-o", "{root}\\x.exe"], "the launch target"),
    (["{app}", "App.exe", "-o", "{root}\\x.exe", "--icon", "{app}\\readme.txt"], "neither an icon file"),
    (["{root}\\outside", "App.exe", "-o", "{root}\\x.exe"], "leads outside the folder"),
])
def test_refusals_name_the_fault_and_write_nothing(args, message, folders, wine):
    root, app = windows_path(folders["root"]), windows_path(folders["non-ascii"])
    result = run_windows_pack(wine, *[a.replace("{root}", root).replace("{app}", app) for a in args])
    assert result.returncode == 1, result.stderr
    assert message in result.stderr.decode(errors="replace")
    assert not (folders["root"] / "x.exe").exists() and not (folders["root"] / "x.exe.partial").exists()


def test_the_spill_file_holds_streams_and_goes_away(wine, tmp_path):
    """Streams beyond the memory budget, written from several threads, read back unchanged;
    the scratch file is gone with its store (the packer holds at most 192 MiB before it
    spills, too much to reach in a test run)."""
    probe = WINDOWS_PACK.parent / "tests" / "spill_probe.exe"
    result = wine.run_program(probe, windows_path(tmp_path))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    spilled = int(result.stdout.decode().split()[1])
    assert spilled > 2_000_000
    assert list(tmp_path.iterdir()) == []


@pytest.fixture(scope="module")
def slow_app(tmp_path_factory):
    """A folder whose pack at the highest quality takes far longer than the test waits."""
    root = tmp_path_factory.mktemp("slow") / "app"
    root.mkdir()
    (root / "App.exe").write_bytes((DEMO_APP / "vantoria.exe").read_bytes())
    (root / "noise.bin").write_bytes(os.urandom(8 << 20))
    return root


@pytest.mark.parametrize("earlier", [b"the earlier launcher", None], ids=["replacing", "new"])
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=lambda s: s.name)
def test_a_killed_pack_leaves_nothing(slow_app, wine, tmp_path, sig, earlier):
    """Ended from outside while its output is open: Windows removes the unfinished file, and an
    earlier output stays as it was."""
    out = tmp_path / "app.exe"
    if earlier is not None:
        out.write_bytes(earlier)
    expected = [] if earlier is None else ["app.exe"]
    p = subprocess.Popen(["wine", str(WINDOWS_PACK), windows_path(slow_app), "App.exe", "-o", windows_path(out),
                          "--quality", "11"], env=wine.env, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while sorted(os.listdir(tmp_path)) == expected:
        assert p.poll() is None and time.monotonic() < deadline, "no unfinished output appeared"
        time.sleep(0.05)
    time.sleep(0.3)
    assert p.poll() is None, "the pack ended before it could be stopped"
    p.send_signal(sig)
    p.wait(timeout=60)
    # The Wine server closes the dead process's handles a moment after it has gone.
    deadline = time.monotonic() + 10
    while sorted(os.listdir(tmp_path)) != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    assert sorted(os.listdir(tmp_path)) == expected
    if earlier is not None:
        assert out.read_bytes() == earlier


def deep(folder, units):
    """`folder` / enough nested folders to make a path of more than `units` characters."""
    path, n = folder, 0
    while len(str(path)) <= units:
        n += 1
        path = path / f"level {n:02d} of a deep tree"
    return path


# (id, the folder below a path of more than 260 units, given in the extended-length form,
#  launch target, a message or None)
DEEP = [
    ("files deep below the folder", False, False, "App.exe", None),
    ("given in the extended-length form", False, True, "App.exe", None),
    ("the folder itself deep", True, False, "App.exe", None),
    ("a deep launch target that is no program", False, False, "{deep}\\readme.txt",
     "the launch target {app}{deep}\\readme.txt: it is not a Windows program"),
    ("the same, given in the extended-length form", True, True, "{deep}\\readme.txt",
     "the launch target \\\\?\\{app}{deep}\\readme.txt: it is not a Windows program"),
]


@pytest.mark.parametrize("folder_deep, extended, target, message", [d[1:] for d in DEEP], ids=[d[0] for d in DEEP])
def test_folders_deeper_than_260_units(wine, tmp_path, folder_deep, extended, target, message):
    app = deep(tmp_path, 300) / "app" if folder_deep else tmp_path / "app"
    inner = deep(app, len(str(app)) + 300)
    (inner / "sub").mkdir(parents=True)
    (app / "App.exe").write_bytes((DEMO_APP / "vantoria.exe").read_bytes())
    (inner / "readme.txt").write_bytes(b"deep\n" * 100)
    (inner / "sub" / "data.bin").write_bytes(bytes(range(256)) * 50)
    relative = "\\" + str(inner.relative_to(app)).replace("/", "\\")
    given = ("\\\\?\\" if extended else "") + windows_path(app)
    out = tmp_path / "out.exe"
    result = run_windows_pack(wine, given, target.replace("{deep}", relative[1:]), "-o", windows_path(out))
    if message:
        assert result.returncode == 1
        expected = message.format(app=windows_path(app), deep=relative)
        assert result.stderr.decode(errors="replace").startswith("vantoria-pack: " + expected), result.stderr
        assert not out.exists()
        return
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    linux_out = tmp_path / "linux.exe"
    subprocess.run([str(PACK), str(app), "App.exe", "-o", str(linux_out)], check=True, capture_output=True)
    assert out.read_bytes() == linux_out.read_bytes()
    listed = run_windows_pack(wine, "--list", windows_path(out))
    assert listed.returncode == 0, listed.stderr
    names = [line.split(None, 3)[3] for line in listed.stdout.decode().splitlines()[:-1]]
    assert names == [".\\App.exe", "." + relative + "\\readme.txt", "." + relative + "\\sub\\data.bin"]


def windows_pack_command_line(*args):
    """The exact command line of the Windows packer with `args` (lone surrogates allowed)."""
    return " ".join(['"' + windows_path(WINDOWS_PACK) + '"'] + [encode_argument(a) for a in args])


# (id, the arguments after the app folder and target, the position and form of the one at
#  fault, its surrogate)
SURROGATES = [
    ("output", ["-o", "{tmp}\\x\ud800y.exe"], 4, "{tmp}\\x\\uD800y.exe", "D800"),
    ("install name", ["-o", "{tmp}\\out.exe", "--install-name", "Tool\udc00"], 6, "Tool\\uDC00", "DC00"),
    ("option and value in one", ["-o", "{tmp}\\out.exe", "--product-name=\ud83d\ude00\udbff"], 5,
     "--product-name=\U0001F600\\uDBFF", "DBFF"),
]


@pytest.mark.parametrize("args, position, shown, unit", [s[1:] for s in SURROGATES], ids=[s[0] for s in SURROGATES])
def test_an_argument_that_is_not_valid_utf16_is_refused(args, position, shown, unit, wine, tmp_path):
    """A lone surrogate made U+FFFD would name another file: nothing is written, not even over
    a file of that other name."""
    other = tmp_path / "x\ufffdy.exe"
    other.write_bytes(b"someone else's")
    tmp = windows_path(tmp_path)
    run = wine.run(WINDOWS_PACK, cmdline=windows_pack_command_line(
        windows_path(DEMO_APP), "vantoria.exe", *[a.replace("{tmp}", tmp) for a in args]), timeout=120)
    assert run.status == 2, run.err
    assert f'vantoria-pack: argument {position} "{shown.replace("{tmp}", tmp)}" is not valid UTF-16: ' \
           f"it holds the unpaired surrogate U+{unit}" in run.err.splitlines(), run.err
    assert sorted(p.name for p in tmp_path.iterdir()) == [other.name]
    assert other.read_bytes() == b"someone else's"


@pytest.fixture
def ports_at_files(wine, tmp_path):
    """Points the prefix's serial and printer ports at files of the test: a port opened by
    mistake is then a file, not a terminal that may keep the run waiting."""
    dosdevices = wine.prefix / "dosdevices"
    saved = {}
    for name in ("com1", "com9", "lpt1"):
        link = dosdevices / name
        saved[name] = os.readlink(link) if link.is_symlink() else None
        if link.is_symlink():
            link.unlink()
        (tmp_path / f"{name}.port").write_bytes(b"")
        os.symlink(tmp_path / f"{name}.port", link)
    try:
        yield [tmp_path / f"{name}.port" for name in saved]
    finally:
        for name, target in saved.items():
            (dosdevices / name).unlink()
            if target is not None:
                os.symlink(target, dosdevices / name)


@pytest.mark.parametrize("name, embed", [
    ("con.exe", False), ("CoM1.ExE", False), ("aux.exe. .", False), ("lpt1 .exe", False), ("Nul", False),
    ("com9.exe", True),
])
def test_an_output_named_as_a_device_is_refused(name, embed, ports_at_files, wine, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    if embed:
        image = tmp_path / "image.bin"
        subprocess.run([str(PACK), str(DEMO_APP), "vantoria.exe", "-o", str(image), "--image-only", "-q"],
                       check=True)
        args = ["--embed", windows_path(image)]
    else:
        args = [windows_path(DEMO_APP), "vantoria.exe"]
    run = wine.run(WINDOWS_PACK, [*args, "-o", windows_path(out) + "\\" + name], timeout=60)
    assert run.status == 1, run.err
    assert f'the name "{name}" is a device to Windows, which would open the device instead of a file; ' \
           "give the output another name" in run.err, run.err
    assert list(out.iterdir()) == []
    assert all(port.read_bytes() == b"" for port in ports_at_files)


@pytest.mark.parametrize("into", ["/dev/full", "a closed pipe"])
def test_output_that_cannot_be_written(into, wine):
    """A full device is named as the fault; a reader that went away ends the run quietly."""
    if into == "/dev/full":
        with open("/dev/full", "wb") as full:
            r = subprocess.run(["wine", str(WINDOWS_PACK), "--help"], env=wine.env, stdout=full,
                               stderr=subprocess.PIPE, timeout=120)
        assert r.returncode == 1
        assert r.stderr.decode().startswith("vantoria-pack: cannot write standard output: "), r.stderr
        return
    read_end, write_end = os.pipe()
    os.close(read_end)
    r = subprocess.run(["wine", str(WINDOWS_PACK), "--help"], env=wine.env, stdout=write_end,
                       stderr=subprocess.PIPE, timeout=120,
                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    os.close(write_end)
    assert (r.returncode, r.stderr) == (1, b"")


@pytest.mark.parametrize("output", ["{parent}\\APP\\APP.EXE", "{parent}\\app.\\App.exe", "\\\\?\\{parent}\\app\\App.exe",
                                    "{parent}\\App\\sub\\new.exe"])
def test_an_output_inside_the_folder_in_any_spelling_is_refused(output, wine, tmp_path):
    """Letter case, a trailing dot and the extended-length form all reach the folder; what
    counts is the folder's identity."""
    app = tmp_path / "app"
    (app / "sub").mkdir(parents=True)
    (app / "App.exe").write_bytes((DEMO_APP / "vantoria.exe").read_bytes())
    (app / "sub" / "data.txt").write_bytes(b"data\n")
    before = {p: p.read_bytes() for p in app.rglob("*") if p.is_file()}
    given = output.format(parent=windows_path(tmp_path))
    result = run_windows_pack(wine, windows_path(app), "App.exe", "-o", given)
    assert result.returncode == 1, result.stderr
    assert result.stderr.decode(errors="replace").startswith(
        f"vantoria-pack: refusing to write {given}: it lies inside the folder being packed"), result.stderr
    assert {p: p.read_bytes() for p in app.rglob("*") if p.is_file()} == before


def test_a_config_file_packs_the_bytes_of_the_linux_packer(folders, wine, tmp_path):
    # Paths in the file are below the file's folder, as on Linux; the folder is given with
    # Windows' separators.
    (tmp_path / "pack.toml").write_text(f"source = '{windows_path(folders['non-ascii'])}'\ntarget = 'App.exe'\n"
                                        "output = 'windows.exe'\ninstall-name = 'MyApp'\nconsole = true\n"
                                        "icon = 'icon.png'\n")
    (tmp_path / "icon.png").write_bytes((folders["root"] / "icon.png").read_bytes())
    linux_out = tmp_path / "linux.exe"
    subprocess.run([str(PACK), str(folders["non-ascii"]), "App.exe", "-o", str(linux_out), "--install-name=MyApp",
                    "--console", f"--icon={folders['root'] / 'icon.png'}"], check=True, capture_output=True)
    result = run_windows_pack(wine, "--config", windows_path(tmp_path / "pack.toml"))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert (tmp_path / "windows.exe").read_bytes() == linux_out.read_bytes()
    # A fault names the file's key and line there too.
    (tmp_path / "pack.toml").write_text("console = 1\n")
    result = run_windows_pack(wine, "--config", windows_path(tmp_path / "pack.toml"))
    assert result.returncode == 2
    assert "pack.toml:1: 'console' must be true or false, not a whole number" in result.stderr.decode(errors="replace")
