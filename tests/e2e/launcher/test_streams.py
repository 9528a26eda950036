"""What the launcher's standard output looks like when it is a file, and what happens when
it is a pipe nobody reads."""
import hashlib
import re
import shutil

from conftest import STATUS_FATAL, WINDOWS_BUILD, pack
from test_foundation import REPORT


def install_path(wine, name):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria\\{name}"


def test_redirected_stdout_holds_utf8_lines_with_bare_lf_in_order(wine, make_launcher, tmp_path):
    app = tmp_path / "app"
    shutil.copytree(WINDOWS_BUILD / "demo-app", app)
    (app / "donn\u00e9es").mkdir()
    (app / "donn\u00e9es" / "r\u00e9sum\u00e9 \u20ac.txt").write_text("non-ASCII names\n")
    launcher = make_launcher(pack(app, "vantoria.exe", tmp_path / "image.bin"))

    assert wine.run(launcher).status == 0
    readme = wine.install_dir / "readme.txt"
    packed_digest = hashlib.md5(readme.read_bytes()).hexdigest()
    readme.write_bytes(b"changed on disk\n")

    out_file = tmp_path / "stdout.txt"
    with open(out_file, "wb") as out:
        run = wine.run(launcher, stdout=out)
    assert run.status == 0, run.err
    data = out_file.read_bytes()
    assert not data.startswith(b"\xef\xbb\xbf")
    launcher_part, child_part = data.split(b"hello from the packed application", 1)
    assert b"\r" not in launcher_part
    assert launcher_part.decode("utf-8").split("\n") == [
        "skip .\\data\\greeting.txt",
        "skip .\\donn\u00e9es\\r\u00e9sum\u00e9 \u20ac.txt",
        "writing " + install_path(wine, ".\\readme.txt"),
        packed_digest + " -> " + hashlib.md5(b"changed on disk\n").hexdigest(),
        "skip .\\vantoria.exe",
        "executing " + install_path(wine, ".\\vantoria.exe"),
        "",
    ]
    assert b"started by: launcher.exe" in child_part  # the child ran, after the launcher's lines
    assert run.stderr == b""


def test_a_pipe_without_reader_ends_the_run_at_the_first_line(wine, make_launcher, demo_image):
    launcher = make_launcher(demo_image)
    assert wine.run(launcher).status == 0  # first run: every file is written
    # Were the run to go on past the failed "skip" of the first entry, it would write this
    # file again and start the program.
    (wine.install_dir / "vantoria.exe").unlink()
    (wine.install_dir / "readme.txt").write_bytes(b"changed")

    run = wine.run(launcher, closed_stdout=True)
    assert run.status == STATUS_FATAL
    m = REPORT.match(run.err)
    assert m, run.err
    # The description carries the pipe error's code (232 on Windows, 233 under some Wines).
    assert re.fullmatch(r"failed printing to stdout: .*\b(109|232|233)\b.*", m.group("message")), m.group("message")
    assert not (wine.install_dir / "vantoria.exe").exists()
    assert (wine.install_dir / "readme.txt").read_bytes() == b"changed"
