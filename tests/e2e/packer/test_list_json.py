"""--list --json: one document that parses, holds what --list shows (entries in image
order, sizes, digests, target, a launcher's settings), and names as the launcher sees them."""
import hashlib
import json
import subprocess

import pytest

from conftest import PACK, image_of
from test_pack import brotli, run_pack

# (stored name, what the launcher sees, content; None for a stream that cannot be decoded)
ENTRIES = [
    ("d\u00e4t\u00e4/\u65e5\u672c\u8a9e.txt", "d\u00e4t\u00e4/\u65e5\u672c\u8a9e.txt", b"non-ASCII\n" * 50),
    ('say "hi".txt', 'say "hi".txt', b"quoted"),
    ("dir\\file.txt", "dir\\file.txt", b""),
    (b"bad\xff\xc3.bin", "bad\ufffd\ufffd.bin", bytes(range(256))),
    ("damaged.bin", "damaged.bin", None),
    ("app.exe", "app.exe", b"MZ program"),
]


def files(folder):
    """A bare image of ENTRIES and a launcher around it packed with settings."""
    entries = [(stored, brotli(content) if content is not None else b"\x1b\x03\x00",
                hashlib.md5(content or b"").hexdigest()) for stored, _, content in ENTRIES]
    image = folder / "image.bin"
    image.write_bytes(image_of(entries, "app.exe"))
    launcher = folder / "tool.exe"
    made = run_pack("--embed", image, "-o", launcher, "--install-name", "T\u00f6ol", "--console", "--fast-start", "--side-by-side",
                   "--working-dir", "{launcher_dir}", "--arg", "-x", "--arg", "{{two}} words", "--env", "A=b")
    assert made.returncode == 0, made.stderr
    windowed = folder / "windowed.exe"
    made = run_pack("--embed", image, "-o", windowed, "--install-name", "Win", "--progress-window")
    assert made.returncode == 0, made.stderr
    return {"image": image, "launcher": launcher, "windowed": windowed}


def text_listing(stdout):
    """(entries as (digest, packed, size or None, name), settings or None, target) of --list."""
    lines = stdout.decode().splitlines()
    target = lines.pop().removeprefix("launch target: ")
    settings = None
    launch = {"working_dir": None, "args": [], "env": {}}
    while lines and lines[-1].startswith(("working folder: ", "argument: ", "variable: ")):
        key, _, value = lines.pop().partition(": ")
        if key == "working folder":
            launch["working_dir"] = value
        elif key == "argument":
            launch["args"].insert(0, value)
        else:
            name, _, text = value.partition("=")
            launch["env"] = {name: text, **launch["env"]}
    progress_window = bool(lines) and lines[-1] == "progress window: yes"
    if progress_window:
        lines.pop()
    side_by_side = bool(lines) and lines[-1] == "side by side: yes"
    if side_by_side:
        lines.pop()
    fast_start = bool(lines) and lines[-1] == "fast start: yes"
    if fast_start:
        lines.pop()
    if lines and lines[-1].startswith("subsystem: "):
        settings = {"subsystem": lines.pop().removeprefix("subsystem: "),
                    "install_folder": lines.pop().removeprefix("install folder: "), "fast_start": fast_start,
                    "side_by_side": side_by_side, "progress_window": progress_window, **launch}
    entries = []
    for line in lines:
        digest, packed, size, name = line.split(None, 3)
        entries.append((digest, int(packed), None if size == "damaged" else int(size), name))
    return entries, settings, target


@pytest.mark.parametrize("kind, settings", [
    ("launcher", {"install_folder": "T\u00f6ol", "subsystem": "console", "fast_start": True, "side_by_side": True,
                  "progress_window": False, "working_dir": "{launcher_dir}", "args": ["-x", "{{two}} words"],
                  "env": {"A": "b"}}),
    ("windowed", {"install_folder": "Win", "subsystem": "windows", "fast_start": False, "side_by_side": False,
                  "progress_window": True, "working_dir": None, "args": [], "env": {}}),
    ("image", None),
])
def test_the_document_matches_the_text_listing(kind, settings, tmp_path):
    path = files(tmp_path)[kind]
    listed = run_pack("--list", path, "--json")
    assert listed.returncode == 0, listed.stderr
    doc = json.loads(listed.stdout.decode("utf-8"))
    assert sorted(doc) == ["entries", "kind", "launch_target", "settings"]
    assert (doc["kind"], doc["settings"], doc["launch_target"]) == (kind.replace("windowed", "launcher"), settings,
                                                                    "app.exe")
    assert [e["name"] for e in doc["entries"]] == [seen for _, seen, _ in ENTRIES]
    assert [e["size"] for e in doc["entries"]] == [None if c is None else len(c) for _, _, c in ENTRIES]
    assert [e["digest"] for e in doc["entries"]] == [hashlib.md5(c or b"").hexdigest() for _, _, c in ENTRIES]

    text_entries, text_settings, text_target = text_listing(run_pack("--list", path).stdout)
    assert [(e["digest"], e["packed_size"], e["size"], e["name"]) for e in doc["entries"]] == text_entries
    assert text_target == doc["launch_target"]
    if kind != "image":
        assert text_settings == doc["settings"]


def test_a_plain_launcher_shows_its_default_settings(tmp_path):
    image = files(tmp_path)["image"]
    launcher = tmp_path / "plain.exe"
    assert run_pack("--embed", image, "-o", launcher).returncode == 0
    doc = json.loads(run_pack("--list", launcher, "--json").stdout)
    assert (doc["kind"], doc["settings"]) == ("launcher", {"install_folder": "vantoria", "subsystem": "windows",
                                                          "fast_start": False, "side_by_side": False,
                                                          "progress_window": False,
                                                          "working_dir": None,
                                                          "args": [], "env": {}})


def test_json_may_come_before_the_file_in_any_order(tmp_path):
    launcher = files(tmp_path)["launcher"]
    expected = run_pack("--list", launcher, "--json")
    assert expected.returncode == 0, expected.stderr
    for args in (["--list", "--json", launcher], ["--json", "--list", launcher], [launcher, "--list", "--json"]):
        assert run_pack(*args).stdout == expected.stdout, args
    # a file that is named so is still reachable
    (tmp_path / "--json").write_bytes(launcher.read_bytes())
    named = subprocess.run([str(PACK), "--list=--json", "--json"], capture_output=True, cwd=tmp_path)
    assert named.stdout == expected.stdout, named.stderr


@pytest.mark.parametrize("args, message", [(["--list", "--json"], "--list takes one launcher or image to read"),
                                           (["--list", "--json", "{t}/image.bin", "{t}/tool.exe"],
                                            "--list takes one launcher or image to read"),
                                           (["--list", "--json", "{t}/image.bin", "-o", "{t}/x"],
                                            "--list takes one launcher or image to read")])
def test_list_json_without_one_file_is_a_usage_error(args, message, tmp_path):
    files(tmp_path)
    result = run_pack(*[a.format(t=tmp_path) for a in args])
    assert (result.returncode, result.stdout) == (2, b"")
    assert message.encode() in result.stderr, result.stderr


@pytest.mark.parametrize("args", [["--verify", "{t}/image.bin", "--json"],
                                  ["--json", "--extract", "{t}/out", "{t}/image.bin"],
                                  ["{t}", "image.bin", "-o", "{t}/x.exe", "--json"]])
def test_json_with_anything_but_list_is_a_usage_error(args, tmp_path):
    files(tmp_path)
    result = run_pack(*[a.format(t=tmp_path) for a in args])
    assert (result.returncode, result.stdout) == (2, b"")
    assert b"--json is for --list only" in result.stderr
    assert not (tmp_path / "out").exists() and not (tmp_path / "x.exe").exists()


@pytest.mark.parametrize("json_form", [[], ["--json"]])
def test_damaged_settings_print_nothing_but_the_fault(json_form, tmp_path):
    launcher = files(tmp_path)["launcher"]
    data = launcher.read_bytes()
    assert data.count("VSET\0\3\0\5T\u00f6ol\0\0\0\3".encode()) == 1
    launcher.write_bytes(data.replace("VSET\0\3\0\5T\u00f6ol".encode(), b"VSET\0\3\0\5NUL.x"))
    listed = run_pack("--list", launcher, *json_form)
    assert (listed.returncode, listed.stdout) == (1, b"")
    assert b"NUL." in listed.stderr, listed.stderr
