"""The packer's config file: the same bytes as the same options on the command line, the command
line over the file (--no- forms included), vantoria.toml found in the working folder, and faults
named by key and line with status 2."""
import subprocess

import pytest

from conftest import PACK, stub_program
from test_resources import dib, ico

OPTIONS = ["--install-name=MyApp", "--console", "--fast-start", "--quality=5", "--window=18",
           "--product-name=My App", "--file-version=1.2.3.4"]
CONFIG = """\
# A CI job's pack settings.
source = "../app"
target = "bin/tool.exe"
output = "../out/from-config.exe"
icon = "art/app.ico"
install-name = "MyApp"
console = true
fast-start = true
quality = 5
window = 18
product-name = "My App"
file-version = "1.2.3.4"
"""


@pytest.fixture
def project(tmp_path):
    app = tmp_path / "app"
    (app / "bin").mkdir(parents=True)
    (app / "bin" / "tool.exe").write_bytes(stub_program(b"tool" * 1000))
    (app / "readme.txt").write_bytes(b"Hello!\n" * 300)
    ci = tmp_path / "ci"
    (ci / "art").mkdir(parents=True)
    (ci / "art" / "app.ico").write_bytes(ico([(16, dib(16))]))
    (ci / "pack.toml").write_text(CONFIG)
    (tmp_path / "out").mkdir()
    return tmp_path


def pack_in(folder, *args):
    return subprocess.run([str(PACK), *map(str, args)], capture_output=True, cwd=folder)


def by_options(root, name, *options):
    out = root / "out" / name
    result = pack_in(root, "app", "bin/tool.exe", "-o", out, "--icon=ci/art/app.ico", *options)
    assert result.returncode == 0, result.stderr.decode()
    return out.read_bytes()


def test_the_file_packs_the_bytes_of_its_options(project):
    # Run from elsewhere: the file's paths are below its own folder, the target below the source.
    result = pack_in(project / "out", "--config", "../ci/pack.toml", "-q")
    assert result.returncode == 0, result.stderr.decode()
    assert (project / "out" / "from-config.exe").read_bytes() == by_options(project, "same.exe", *OPTIONS)
    # With no operands, vantoria.toml in the working folder is read.
    (project / "ci" / "vantoria.toml").write_text(CONFIG.replace("from-config", "found"))
    assert pack_in(project / "ci", "-q").returncode == 0
    assert (project / "out" / "found.exe").read_bytes() == (project / "out" / "from-config.exe").read_bytes()


def test_the_command_line_wins(project):
    # A single value replaces the file's, a --no- form turns off what the file turns on, and
    # operands and -o replace the file's source, target and output.
    result = pack_in(project, "--config=ci/pack.toml", "--no-console", "--quality=7", "--no-fast-start",
                     "--fast-start", "app", "bin/tool.exe", "-o", "out/over.exe")
    assert result.returncode == 0, result.stderr.decode()
    expected = [o for o in OPTIONS if o not in ("--console", "--quality=5")] + ["--quality=7"]
    over = (project / "out" / "over.exe").read_bytes()
    assert over == by_options(project, "expected.exe", *expected)
    assert over != by_options(project, "file-alone.exe", *OPTIONS)
    assert not (project / "out" / "from-config.exe").exists()


@pytest.mark.parametrize("text, message", [
    ("source = 'app'\ntarget = 'a.exe'\n\ninstal-name = 'X'\n", "pack.toml:4: unknown key 'instal-name'"),
    ("console = 'yes'\n", "pack.toml:1: 'console' must be true or false, not a string"),
    ("quality = 'high'\n", "pack.toml:1: --quality must be a whole number from 0 to 11, not 'high'"),
    ("source = 'app'\noutput = 'o.exe'\n", "pack.toml: 'target' is missing"),
    ("install-name = 'a\\\\b'\n", "pack.toml:1: "),
    ("quality = \n", "pack.toml:1: "),
])
def test_faults_name_the_key_and_its_line(text, message, project):
    (project / "ci" / "pack.toml").write_text(text)
    result = pack_in(project, "--config", "ci/pack.toml")
    assert result.returncode == 2
    assert f"vantoria-pack: ci/{message}" in result.stderr.decode()
    assert sorted(p.name for p in (project / "out").iterdir()) == []


def test_the_progress_window_from_the_file_and_its_refusal_with_a_console(project):
    (project / "ci" / "window.toml").write_text(CONFIG.replace("console = true", "progress-window = true"))
    result = pack_in(project, "--config=ci/window.toml", "-o", "out/window.exe")
    assert result.returncode == 0, result.stderr.decode()
    same = [o for o in OPTIONS if o != "--console"] + ["--progress-window"]
    assert (project / "out" / "window.exe").read_bytes() == by_options(project, "same.exe", *same)
    # With the file's console, the command line's --no-console is the way out.
    (project / "ci" / "both.toml").write_text(CONFIG + "progress-window = true\n")
    refused = pack_in(project, "--config=ci/both.toml")
    assert refused.returncode == 2
    assert "--progress-window is for a windowed launcher" in refused.stderr.decode()
    assert not (project / "out" / "from-config.exe").exists()
    assert pack_in(project, "--config=ci/both.toml", "--no-console", "-q").returncode == 0


def test_a_config_file_that_cannot_be_read(project):
    for args, message in [(["--config", "none.toml"], "cannot read the config file none.toml: no such file"),
                          (["--config", "ci"], "cannot read the config file ci: not a regular file")]:
        result = pack_in(project, *args)
        assert result.returncode == 2
        assert message in result.stderr.decode()
