"""Launch settings chosen at pack time (--working-dir, --arg, --env) as the started program
sees them, and the values the packer refuses.

The packed application is tests/win/probe.exe, which writes down what it was started with."""
import json
import shutil
import subprocess

import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, image_of, windows_path
from test_extraction import entry
from test_launch import ProbeRecord, as_desktop_program


@pytest.fixture(scope="module")
def app(tmp_path_factory):
    folder = tmp_path_factory.mktemp("settings-app")
    shutil.copyfile(WINDOWS_BUILD / "tests" / "probe.exe", folder / "app.exe")
    as_desktop_program(folder / "app.exe")
    (folder / "data" / "Deep").mkdir(parents=True)
    (folder / "data" / "Deep" / "one.txt").write_text("one\n")
    return folder


def packed(app, out, *options):
    return subprocess.run([str(PACK), str(app), "app.exe", "-o", str(out), "-q", *options],
                          capture_output=True, text=True)


def install_dir(wine):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria"


# (id, pack options, the user's arguments, the launcher's own variables,
#  then what the program sees: its arguments after argv[0], its working folder ("{install_dir}"
#  and "{launcher_dir}" stand for those folders, "{cwd}" for the launcher's own working
#  folder), and variables it holds)
CASES = [
    ("no-settings", [], ["u"], {}, ["u"], "{cwd}", {}),
    ("args-first", ["--arg", "--portable", "--arg", "two words", "--arg", "", "--arg", 'say"hi'],
     ["u 1", "u2"], {}, ["--portable", "two words", "", 'say"hi', "u 1", "u2"], "{cwd}", {}),
    ("args-placeholders", ["--arg", "--data={app_dir}\\data", "--arg", "{launcher_dir}", "--arg", "{{x}}",
                           "--arg", "{env:VANTORIA_TEST_IN}"],
     [], {"VANTORIA_TEST_IN": "from the launcher"},
     ["--data={install_dir}\\data", "{launcher_dir}", "{x}", "from the launcher"], "{cwd}", {}),
    ("working-install", ["--working-dir", "{install_dir}"], [], {}, [], "{install_dir}", {}),
    ("working-below", ["--working-dir", "{app_dir}\\data\\deep"], [], {}, [], "{install_dir}\\data\\deep", {}),
    ("working-launcher", ["--working-dir", "{launcher_dir}"], [], {}, [], "{launcher_dir}", {}),
    ("env", ["--env", "MODE=portable", "--env", "PATH={install_dir}\\bin;{env:PATH}", "--env", "EMPTY=",
             "--env", "BR={{a}}={env:UNSET_HERE}", "--env", "mode=second"],
     [], {"MODE": "user", "PATH": "C:\\tools"},
     [], "{cwd}",
     {"MODE": "second", "PATH": "{install_dir}\\bin;C:\\tools", "EMPTY": "", "BR": "{a}=",
      "VANTORIA_APPNAME": "app.exe"}),
]


@pytest.mark.parametrize("options, args, env, seen_args, seen_cwd, seen_env",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_program_receives_the_launch_settings(wine, app, tmp_path, options, args, env, seen_args, seen_cwd,
                                                   seen_env):
    (tmp_path / "out").mkdir()
    exe = tmp_path / "out" / "app.exe"
    done = packed(app, exe, *options)
    assert done.returncode == 0, done.stderr
    record_file = tmp_path / "record.txt"
    run = wine.run(exe, args=args, env={"VANTORIA_PROBE_OUT": windows_path(record_file), **env}, cwd=tmp_path)
    assert (run.status, run.err) == (0, "")
    record = ProbeRecord(record_file.read_text())

    def filled(text):
        return (text.replace("{install_dir}", install_dir(wine)).replace("{launcher_dir}", windows_path(exe.parent))
                .replace("{cwd}", windows_path(tmp_path)))
    assert record.args[1:] == [filled(a) for a in seen_args]
    assert record.cwd.rstrip("\\").lower() == filled(seen_cwd).lower()
    for name, value in seen_env.items():
        assert record.env.get(name.upper()) == filled(value), name
    assert record.appname_count() == 1


def test_packed_arguments_go_before_the_install_mode(wine, app, tmp_path):
    exe = tmp_path / "app install.exe"
    assert packed(app, exe, "--arg", "--portable").returncode == 0
    record_file = tmp_path / "record.txt"
    run = wine.run(exe, env={"VANTORIA_PROBE_OUT": windows_path(record_file)})
    assert run.status == 0, run.err
    assert ProbeRecord(record_file.read_text()).args[1:] == ["--portable", "--install"]


def test_a_working_folder_missing_at_launch_is_a_fatal_failure_naming_it(wine, app, tmp_path):
    exe = tmp_path / "app.exe"
    assert packed(app, exe, "--working-dir", "{launcher_dir}\\gone").returncode == 0
    record_file = tmp_path / "record.txt"
    run = wine.run(exe, env={"VANTORIA_PROBE_OUT": windows_path(record_file)})
    assert run.status == STATUS_FATAL
    assert f"failed to execute \"app.exe\": {windows_path(tmp_path)}\\gone: " in run.err
    assert not record_file.exists()
    # A file where the folder should be is no working folder either.
    (tmp_path / "gone").write_text("a file\n")
    run = wine.run(exe, env={"VANTORIA_PROBE_OUT": windows_path(record_file)})
    assert run.status == STATUS_FATAL
    assert f"failed to execute \"app.exe\": {windows_path(tmp_path)}\\gone: " in run.err
    assert not record_file.exists()


@pytest.mark.parametrize("options, says", [
    (["--working-dir", "{install_dir}\\missing"], "the image holds no folder .\\missing"),
    (["--working-dir", "{app_dir}\\data\\one"], "the image holds no folder .\\data\\one"),
    (["--working-dir", "{install_dir}\\data\\Deep\\one.txt"], "holds no folder"),  # a file, not a folder
    (["--working-dir", "C:\\apps"], "does not begin with {install_dir}, {app_dir} or {launcher_dir}"),
    (["--working-dir", "{install_dir}\\..\\x"], "dots only"),
    (["--arg", "{home}"], "holds {home}, which the launcher does not fill in"),
    (["--arg", "a{b"], "lone \"{\""),
    (["--arg", "a}b"], "lone \"}\""),
    (["--env", "MODE"], "--env takes NAME=VALUE"),
    (["--env", "=C:=x"], "a variable's name is empty"),
    (["--env", "MY VAR=x"], "is not a name Windows sets for a program"),
    (["--env", "vantoria_appname=x"], "is the launcher's own"),
    (["--env", "A={env:}"], "holds {env:}"),
    (["--image-only", "--arg", "x"], "need a launcher to write"),
], ids=lambda v: v if isinstance(v, str) else " ".join(v))
def test_launch_settings_the_launcher_cannot_use_are_refused_at_pack_time(app, tmp_path, options, says):
    out = tmp_path / "out.exe"
    done = packed(app, out, *options)
    assert done.returncode == 2
    assert says in done.stderr
    assert not out.exists()


def test_embed_takes_the_settings_and_checks_the_working_folder_against_the_image(app, tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(image_of([entry(".\\bin\\tool.exe", b"MZ")], ".\\bin\\tool.exe"))
    out = tmp_path / "out.exe"

    def embedded(*options):
        return subprocess.run([str(PACK), "--embed", str(image), "-o", str(out), "-q", *options],
                              capture_output=True, text=True)
    refused = embedded("--working-dir", "{install_dir}\\lib")
    assert refused.returncode == 2 and "the image holds no folder .\\lib" in refused.stderr
    assert not out.exists()
    done = embedded("--working-dir", "{install_dir}\\BIN", "--arg", "-x", "--env", "A=1")
    assert done.returncode == 0, done.stderr
    settings = json.loads(subprocess.run([str(PACK), "--list", str(out), "--json"], capture_output=True,
                                         text=True, check=True).stdout)["settings"]
    assert (settings["working_dir"], settings["args"], settings["env"]) == ("{install_dir}\\BIN", ["-x"], {"A": "1"})


def test_list_and_verify_show_and_check_the_settings(app, tmp_path):
    exe = tmp_path / "app.exe"
    options = ["--working-dir", "{install_dir}\\data", "--arg", "--one", "--arg", "two words",
               "--env", "MODE=portable", "--env", "PATH={install_dir};{env:PATH}"]
    assert packed(app, exe, *options).returncode == 0
    listed = subprocess.run([str(PACK), "--list", str(exe)], capture_output=True, text=True, check=True).stdout
    assert ("install folder: vantoria\nsubsystem: windows\nworking folder: {install_dir}\\data\n"
            "argument: --one\nargument: two words\nvariable: MODE=portable\n"
            "variable: PATH={install_dir};{env:PATH}\nlaunch target: .\\app.exe\n") in listed
    settings = json.loads(subprocess.run([str(PACK), "--list", str(exe), "--json"], capture_output=True, text=True,
                                         check=True).stdout)["settings"]
    assert settings == {"install_folder": "vantoria", "subsystem": "windows", "fast_start": False,
                        "side_by_side": False, "progress_window": False, "working_dir": "{install_dir}\\data",
                        "args": ["--one", "two words"],
                        "env": {"MODE": "portable", "PATH": "{install_dir};{env:PATH}"}}
    assert subprocess.run([str(PACK), "--verify", str(exe)], capture_output=True).returncode == 0

    # A section edited by hand to hold a placeholder the packer refuses is damaged to both.
    data = bytearray(exe.read_bytes())
    at = data.index(b"{env:PATH}")
    data[at:at + 10] = b"{env PATH}"
    exe.write_bytes(data)
    for command in (["--list"], ["--verify"]):
        done = subprocess.run([str(PACK), *command, str(exe)], capture_output=True, text=True)
        assert done.returncode != 0
        assert "the launcher's settings are damaged" in done.stderr and "{env PATH}" in done.stderr
