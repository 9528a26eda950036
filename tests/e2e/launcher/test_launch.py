"""Starting the unpacked program: its arguments, environment, working directory and
standard handles, the launcher's status, and whole runs from end to end.

The packed application is tests/win/probe.exe, which writes down what it was started with."""
import hashlib
import shutil
import subprocess

import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, image_of, pack, windows_path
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
        self.args, self.env_names, self.env, fields = [], [], {}, {}
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key == "arg":
                self.args.append(decode_units(value))
            elif key == "envname":
                self.env_names.append(decode_units(value))
            elif key == "envvar":
                name, _, text = decode_units(value)[1:].partition("=")
                self.env[(decode_units(value)[0] + name).upper()] = text
            elif key in ("cmdline", "appname", "cwd", "linktitle"):
                fields[key] = decode_units(value)
            else:
                fields[key] = value
        self.cmdline = fields["cmdline"]
        self.appname = fields.get("appname")  # None when unset
        self.cwd = fields["cwd"]
        self.handles = {name: fields[name] == "1" for name in ("stdin", "stdout", "stderr")}
        self.use_std_handles = fields["usestdhandles"] == "1"
        self.show_window = None if fields["showwindow"] == "-" else int(fields["showwindow"])
        self.link_title = fields.get("linktitle")  # None when the flag was not set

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


SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE = 3, 7


@pytest.mark.parametrize("kind", ["windowed", "console"])
def test_the_shortcuts_window_state_and_name_reach_the_program(wine, probe_image, tmp_path, kind):
    """A shortcut's "Run" setting and the shortcut's own path are the user's choice for the
    program; without them the program gets neither flag."""
    exe = tmp_path / f"{kind}.exe"
    subprocess.run([str(PACK), "--embed", str(probe_image), "-o", str(exe)] + (["--console"] if kind == "console" else []),
                   check=True, capture_output=True)
    record_file = tmp_path / "record.txt"
    link = "C:\\users\\Public\\Desktop\\My App ✓.lnk"
    for options, show, title in (({}, None, None),
                                 ({"show_window": SW_SHOWMAXIMIZED}, SW_SHOWMAXIMIZED, None),
                                 ({"show_window": SW_SHOWMINNOACTIVE, "link_title": link}, SW_SHOWMINNOACTIVE, link)):
        record_file.unlink(missing_ok=True)
        run = wine.run(exe, env={"VANTORIA_PROBE_OUT": windows_path(record_file)}, **options)
        assert run.status == 0, run.err
        record = ProbeRecord(record_file.read_text())
        assert (record.show_window, record.link_title) == (show, title), options
        assert record.use_std_handles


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
    assert m.group("file") == "libs/launcher/launch_win.cpp"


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



def brotli(content):
    return subprocess.run(["brotli", "-c", "-q", "9", "-"], input=content, capture_output=True,
                          check=True).stdout


def batch_entry(name):
    """A batch file that writes down its arguments beside itself."""
    content = b'@echo off\r\necho [%~1] [%~2]> "%~dp0args.txt"\r\n'
    return (name, brotli(content), hashlib.md5(content).hexdigest())


@pytest.mark.parametrize("target", [".\\run.bat", ".\\Run.CMD"])
def test_a_batch_target_runs_with_plain_arguments_and_refuses_ones_cmd_would_run(wine, make_launcher, tmp_path,
                                                                                 target):
    exe = make_launcher(image_of([batch_entry(target)], target), "Tool.exe")
    start = tmp_path / "start"
    start.mkdir()
    plain = wine.run(exe, args=["plain words", "x.y-z"], cwd=start)
    assert plain.status == 0, plain.err
    assert (wine.install_dir / "args.txt").read_text().strip() == "[plain words] [x.y-z]"
    (wine.install_dir / "args.txt").unlink()
    for arg in ["x&echo>pwned.txt", "a|echo>pwned.txt", "%PATH%", "(x)", "a^b", 'say "hi"', "two\nlines"]:
        run = wine.run(exe, args=["ok", arg], cwd=start)
        assert run.out == f"skip {target}\nexecuting {launch_path(wine, target)}\n"
        assert run.status == STATUS_FATAL, arg
        m = REPORT.match(run.err)
        assert m, run.err
        assert m.group("message").startswith(
            'failed to execute "Tool.exe": the program is a batch file, and its argument '), m.group("message")
        assert m.group("message").endswith("which cmd.exe could take as part of a command")
        assert not (wine.install_dir / "args.txt").exists()  # nothing was started
        assert list(start.iterdir()) == [] and not (wine.install_dir / "pwned.txt").exists()


def test_a_command_line_windows_cannot_hold_is_refused_and_one_that_fits_is_passed_whole(probe, wine):
    path = launch_path(wine)
    room = 32766 - len(f'"{path}" ')  # what the child's line has left for one plain argument
    # The launcher's own line ("l" and the argument) is shorter than the child's would be.
    fits, record = probe(cmdline="l " + "a" * room)
    assert fits.status == 0, fits.err
    assert [len(a) for a in record.args] == [len(path), room]
    assert record.args == [path, "a" * room]
    too_long, record = probe(cmdline="l " + "a" * (room + 1))
    assert record is None
    assert too_long.out.splitlines()[-1] == "executing " + path
    assert too_long.status == STATUS_FATAL
    m = REPORT.match(too_long.err)
    assert m, too_long.err
    assert m.group("message") == ('failed to execute "launcher.exe": its command line would be 32767 characters '
                                  'long, more than the 32766 Windows can hold')


def test_a_system_message_names_the_program_it_is_about(wine, make_launcher):
    # "Bad EXE format for %1." is about the program that could not be started.
    exe = make_launcher(image_of([batch_entry(".\\app.exe")], ".\\app.exe"))
    run = wine.run(exe)
    assert run.status == STATUS_FATAL
    m = REPORT.match(run.err)
    assert m, run.err
    message = m.group("message")
    assert "%1" not in message
    assert message.startswith('failed to execute "launcher.exe": ')
    assert message.endswith(" " + launch_path(wine, ".\\app.exe") + ". (Windows error 193)"), message


def deep_target(wine, units):
    """A launch target whose launch path is `units` UTF-16 units long."""
    room = units - len(launch_path(wine, ".\\")) - len("app.exe")
    folders = []
    while room > 0:
        take = min(room, 100)
        if room - take == 1:  # every folder takes its name and a separator
            take -= 1
        folders.append("d" * (take - 1))
        room -= take
    target = ".\\" + "".join(f + "\\" for f in folders) + "app.exe"
    assert len(launch_path(wine, target)) == units
    return target


@pytest.mark.parametrize("units", [258, 259])
def test_a_launch_path_just_below_the_classic_limit_is_started_as_it_is(wine, make_launcher, tmp_path, units):
    target = deep_target(wine, units)
    probe = (WINDOWS_BUILD / "tests" / "probe.exe").read_bytes()
    exe = make_launcher(image_of([(target, brotli(probe), hashlib.md5(probe).hexdigest())], target))
    record = tmp_path / "record.txt"
    run = wine.run(exe, args=["x"], env={"VANTORIA_PROBE_OUT": windows_path(record)})
    assert run.status == 0, run.err
    assert run.out == "executing " + launch_path(wine, target) + "\n"
    assert record.exists()
