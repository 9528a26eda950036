"""Starting the unpacked program: its arguments, environment, working directory and
standard handles, the launcher's status, and whole runs from end to end.

The packed application is tests/win/probe.exe, which writes down what it was started with."""
import shutil

import pytest

from conftest import STATUS_FATAL, WINDOWS_BUILD, image_of, pack, windows_path
from test_foundation import REPORT

# Arguments that only survive an exact encoding.
HARD_ARGUMENTS = [
    "",
    "two words",
    "tab\there",
    " ",
    'say"hi',
    '"',
    '""',
    'a\\"b',
    'a\\\\"b',
    "C:\\dir\\",
    "C:\\my dir\\",
    "ends with two \\\\",
    "back\\slash",
    '"quoted words"',
    "--silent-install",
    "café ☕ 😀",
    "-",
]


def decode_units(hexed):
    if hexed == "-":
        return ""
    return bytes.fromhex(hexed).decode("utf-16-be", "surrogatepass")


class ProbeRecord:
    def __init__(self, text):
        self.args, self.env_names, fields = [], [], {}
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key == "arg":
                self.args.append(decode_units(value))
            elif key == "envname":
                self.env_names.append(decode_units(value))
            elif key in ("cmdline", "appname", "cwd"):
                fields[key] = decode_units(value)
            else:
                fields[key] = value
        self.cmdline = fields["cmdline"]
        self.appname = fields.get("appname")  # None when unset
        self.cwd = fields["cwd"]
        self.handles = {name: fields[name] == "1" for name in ("stdin", "stdout", "stderr")}
        self.use_std_handles = fields["usestdhandles"] == "1"

    def appname_count(self):
        return sum(name.upper() == "VANTORIA_APPNAME" for name in self.env_names)

    def appname_in_order(self):
        """Whether VANTORIA_APPNAME stands between its neighbours by name, letter case
        aside. (Wine appends variables of its own to every child's block, so only the
        neighbours can be judged, not the whole block.)"""
        names = [n.upper() for n in self.env_names]
        at = names.index("VANTORIA_APPNAME")
        return (at == 0 or names[at - 1] < names[at]) and (at + 1 == len(names) or names[at] < names[at + 1])


def as_desktop_program(exe):
    """Marks a program for the Windows GUI subsystem, as a packed desktop application is,
    so that Windows gives it no console (and no console handles) of its own."""
    data = bytearray(exe.read_bytes())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    assert data[pe:pe + 4] == b"PE\0\0"
    subsystem = pe + 4 + 20 + 68  # PE signature, file header, then the field in the optional header
    data[subsystem:subsystem + 2] = (2).to_bytes(2, "little")  # IMAGE_SUBSYSTEM_WINDOWS_GUI
    exe.write_bytes(data)


@pytest.fixture(scope="module")
def probe_image(tmp_path_factory):
    """A packed application: the probe as vantoria.exe, with two data files around it."""
    app = tmp_path_factory.mktemp("probe-app")
    shutil.copyfile(WINDOWS_BUILD / "tests" / "probe.exe", app / "vantoria.exe")
    as_desktop_program(app / "vantoria.exe")
    (app / "readme.txt").write_text("the probe\n")
    (app / "data").mkdir()
    (app / "data" / "one.txt").write_text("one\n")
    return pack(app, "vantoria.exe", tmp_path_factory.mktemp("probe-image") / "payload.bin")


@pytest.fixture
def probe(wine, make_launcher, probe_image, tmp_path):
    """Runs a launcher carrying the probe; returns (run, record or None)."""
    record_file = tmp_path / "probe-record.txt"

    def run(name="launcher.exe", args=(), env=None, exit_code=None, say=None, **options):
        exe = make_launcher(probe_image, name)
        variables = {"VANTORIA_PROBE_OUT": windows_path(record_file)}
        if exit_code is not None:
            variables["VANTORIA_PROBE_EXIT"] = str(exit_code)
        if say is not None:
            variables["VANTORIA_PROBE_SAY"] = say
        variables.update(env or {})
        if record_file.exists():
            record_file.unlink()
        result = wine.run(exe, args=args, env=variables, **options)
        record = ProbeRecord(record_file.read_text()) if record_file.exists() else None
        return result, record

    return run


def install_dir_windows(wine):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria"


def launch_path(wine, target=".\\vantoria.exe"):
    return install_dir_windows(wine) + "\\" + target


def entry_names(image):
    """The entry names of a payload image, in image order."""
    data = image.read_bytes()
    names, at = [], 8
    while data[at:at + 8] != b"vantoria":  # the magic again, before the launch target
        n = int.from_bytes(data[at:at + 4], "big")
        names.append(data[at + 4:at + 4 + n].decode())
        at += 4 + n
        n = int.from_bytes(data[at:at + 4], "big")
        at += 4 + n + 32
    return names


def test_arguments_arrive_unchanged_and_in_order(probe, wine):
    run, record = probe(args=HARD_ARGUMENTS)
    assert run.status == 0, run.err
    assert record.args == [launch_path(wine)] + HARD_ARGUMENTS
    # The raw line: the quoted launch path, then each argument quoted only where needed.
    assert record.cmdline.startswith('"' + launch_path(wine) + '" "" "two words" "tab\there" " " say\\"hi \\" ')


@pytest.mark.parametrize("name, args, expected", [
    ("MyApp Install.EXE", [], ["--install"]),
    ("setup-install.exe", [], ["--install"]),
    ("tool-QS.exe", [], ["--quick_support"]),
    ("setup-install.exe", ["--x"], ["--x"]),  # with arguments the name plays no part
    ("launcher.exe", [], []),
])
def test_launch_names_choose_what_the_program_receives(probe, wine, name, args, expected):
    run, record = probe(name=name, args=args)
    assert run.status == 0, run.err
    assert record.args == [launch_path(wine)] + expected


def test_appname_is_the_launchers_file_name_and_replaces_an_existing_value(probe):
    run, record = probe(name="Tool-2 Été.exe")
    assert run.status == 0, run.err
    assert record.appname == "Tool-2 Été.exe"
    assert record.appname_count() == 1
    assert record.appname_in_order()
    for spelling in ("VANTORIA_APPNAME", "vantoria_appname", "Vantoria_AppName"):
        run, record = probe(name="Renamed.EXE", env={spelling: "old.exe"})
        assert run.status == 0, run.err
        assert (record.appname, record.appname_count()) == ("Renamed.EXE", 1), spelling
        assert record.appname_in_order()


def test_working_directory_is_the_launchers(probe, tmp_path):
    start = tmp_path / "start here"
    start.mkdir()
    run, record = probe(cwd=start)
    assert run.status == 0, run.err
    assert record.cwd.rstrip("\\").lower() == windows_path(start).lower()


def test_standard_handles_are_the_launchers_or_none(probe):
    run, record = probe()
    assert record.handles["stdout"] and record.handles["stderr"]
    assert record.use_std_handles
    run, record = probe(no_handles=True)
    assert run.status == 0 and run.stdout == b"" and run.stderr == b""
    assert record.handles == {"stdin": False, "stdout": False, "stderr": False}
    assert not record.use_std_handles


def test_redirected_stdout_holds_the_launchers_lines_then_the_programs(probe, wine, probe_image, tmp_path):
    probe()  # unpack
    out_file = tmp_path / "out.txt"
    with open(out_file, "wb") as out:
        run, record = probe(say="the probe speaks ✓", stdout=out)
    assert run.status == 0, run.err
    expected = "".join(f"skip {name}\n" for name in entry_names(probe_image))
    expected += f"executing {launch_path(wine)}\n" + "the probe speaks ✓\n"
    assert out_file.read_bytes() == expected.encode()


@pytest.mark.parametrize("code", [3, 1, 0xC0000005, 0xFFFFFFFF])
def test_the_programs_exit_code_is_not_passed_on(probe, code):
    run, record = probe(exit_code=code)
    assert record is not None
    assert run.status == 0


def test_a_missing_launch_target_is_a_fatal_error_naming_the_launcher(wine, make_launcher):
    wine.install_dir.mkdir(parents=True)
    exe = make_launcher(image_of([], ".\\missing.exe"), "Lanceur Ä.exe")
    run = wine.run(exe)
    assert run.out == "executing " + launch_path(wine, ".\\missing.exe") + "\n"
    assert run.status == STATUS_FATAL
    m = REPORT.match(run.err)
    assert m, run.err
    message = m.group("message")
    assert message.startswith('failed to execute "Lanceur Ä.exe": ') and message.endswith("(Windows error 2)"), message
    assert m.group("file") == "libs/portable/src/launch_win.cpp"


def test_the_second_run_of_the_overview(probe, wine, probe_image):
    """Every file already unpacked and unchanged, no arguments: one skip line per entry in
    image order, the executing line, the program started with no arguments, status 0."""
    first, _ = probe()
    assert first.status == 0, first.err
    run, record = probe()
    names = entry_names(probe_image)
    assert len(names) == 3
    assert run.out.splitlines(keepends=True) == [f"skip {n}\n" for n in names] + [f"executing {launch_path(wine)}\n"]
    assert run.stderr == b""
    assert run.status == 0
    assert record.args == [launch_path(wine)]
    assert record.appname == "launcher.exe"
    # Started from the desktop: the same run, with nothing printed anywhere.
    quiet, record = probe(no_handles=True)
    assert (quiet.stdout, quiet.stderr, quiet.status) == (b"", b"", 0)
    assert record.args == [launch_path(wine)]

