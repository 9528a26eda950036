"""On a console the launcher's lines read right whatever the console's code page."""
import os
import pty
import select
import subprocess

from conftest import data_limit, pack, windows_path

NAME = "données\\été €.txt"


def run_on_console(wine, command, timeout=60, memory_limit=None):
    """Runs a command line through cmd.exe on a Wine console backed by a pseudo-terminal,
    after switching the console to code page 437, and returns what the terminal showed.
    memory_limit: the data limit (bytes) of cmd.exe and so of what it starts."""
    master, slave = pty.openpty()
    env = dict(wine.env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    process = subprocess.Popen(["wine", "cmd", "/c", f"chcp 437 & {command}"], stdin=slave, stdout=slave,
                               stderr=slave, env=env, preexec_fn=data_limit(memory_limit) if memory_limit else None)
    os.close(slave)
    shown = b""
    try:
        while select.select([master], [], [], timeout)[0]:
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal is gone once every writer has ended
                break
            if not data:
                break
            shown += data
    finally:
        os.close(master)
        process.wait(timeout=timeout)
    return shown


def test_non_ascii_names_are_shown_correctly_on_a_console(wine, make_launcher, tmp_path, test_program):
    app = tmp_path / "app"
    (app / "données").mkdir(parents=True)
    (app / "app.exe").write_bytes(test_program("noop").read_bytes())
    (app / "données" / "été €.txt").write_text("hi\n")
    launcher = make_launcher(pack(app, "app.exe", tmp_path / "image.bin"))
    assert wine.run(launcher).status == 0  # unpacks, so the next run prints skip lines

    shown = run_on_console(wine, windows_path(launcher))
    assert b"Active code page: 437" in shown
    assert ("skip .\\" + NAME).encode() in shown, shown

    # The same UTF-8 text written as plain bytes does come out garbled on that console,
    # so the check above really depends on how the launcher writes.
    raw = tmp_path / "utf8.txt"
    raw.write_bytes(NAME.encode() + b"\r\n")
    garbled = run_on_console(wine, "type " + windows_path(raw))
    assert b"Active code page: 437" in garbled
    assert NAME.encode() not in garbled
