"""Images whose names would lead outside the install folder are refused before any write."""
import re
import subprocess

from conftest import PACK, STATUS_FATAL, image_of

REPORT = re.compile(r"thread 'main' stopped with '(?P<message>.*)' at libs/payload/bin_reader\.cpp:\d+:\d+\n"
                    r"note: [^\n]+\n$")
DIGEST = "d41d8cd98f00b204e9800998ecf8427e"  # MD5 of the empty content
EMPTY_BROTLI = bytes([0x3F])  # a Brotli stream that decodes to nothing


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.is_dir() or p.read_bytes()) for p in root.rglob("*"))


def assert_refused(wine, run, subject, before):
    """The run ended with the report on an unsafe name, before anything was printed or written."""
    assert run.status == STATUS_FATAL, (subject, run)
    m = REPORT.match(run.err)
    assert m, run.err
    assert m.group("message") == subject + " is not a relative path inside the install directory"
    assert run.stdout == b""
    assert not wine.install_dir.exists()
    assert snapshot(wine.local_app_data) == before


def test_escaping_names_and_targets_end_the_run_before_anything_is_written(wine, make_launcher, tmp_path):
    cases = [
        ([(".\\ok.txt", EMPTY_BROTLI, DIGEST), ("..\\..\\evil.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe",
         'payload entry name "..\\\\..\\\\evil.txt"'),
        ([("C:\\x", EMPTY_BROTLI, DIGEST)], ".\\ok.exe", 'payload entry name "C:\\\\x"'),
        ([(".\\ok.txt:hidden", EMPTY_BROTLI, DIGEST)], ".\\ok.exe", 'payload entry name ".\\\\ok.txt:hidden"'),
        ([(".\\ok.txt", EMPTY_BROTLI, DIGEST)], "..\\outside.exe", 'payload launch target "..\\\\outside.exe"'),
    ]
    before = snapshot(wine.local_app_data)
    for entries, target, subject in cases:
        # Started from a folder of its own, as a downloaded file would be.
        run = wine.run(make_launcher(image_of(entries, target), f"dl{len(entries)}/launcher.exe"))
        assert_refused(wine, run, subject, before)
        assert not list(wine.profile.parent.rglob("evil.txt"))


DEVICE_NAMES = [".\\AUX", ".\\COM1", ".\\aux.tar.gz", ".\\CON", ".\\CONIN$", ".\\conout$.txt", ".\\NUL",
                ".\\bin\\Lpt1.dll", ".\\com\u00b9", ".\\nul .txt", ".\\Prn.\\x.txt"]


def test_names_windows_opens_as_devices_end_the_run_before_anything_is_written(wine, make_launcher):
    before = snapshot(wine.local_app_data)
    cases = [([(".\\ok.txt", EMPTY_BROTLI, DIGEST), (name, EMPTY_BROTLI, DIGEST)], ".\\ok.exe",
              "payload entry name " + quoted(name)) for name in DEVICE_NAMES]
    cases.append(([(".\\ok.txt", EMPTY_BROTLI, DIGEST)], ".\\CON.exe", "payload launch target " + quoted(".\\CON.exe")))
    for number, (entries, target, subject) in enumerate(cases):
        # A device that did get opened could block for ever (a serial port): the run is
        # ended after a while, which shows as a failure here.
        run = wine.run(make_launcher(image_of(entries, target), f"dev{number}/launcher.exe"), kill_after_ms=60000)
        assert not run.killed, subject
        assert_refused(wine, run, subject, before)


def quoted(name):
    return '"' + name.replace("\\", "\\\\") + '"'


def debug_quoted(name):
    return quoted(name).replace("\0", "\\0").replace("\x01", "\\u{1}")


# Every system call stops at the first NUL, so each of these once reached the file system or
# the start as a shorter name than the checks had looked at: a serial port or the console
# that never answers, the null device taking the "written" file, cmd.exe past the batch-file
# refusal, a program started without the user's arguments.
NUL_CASES = [
    ([(".\\ok.txt", EMPTY_BROTLI, DIGEST), (".\\AUX\0.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe",
     "payload entry name " + debug_quoted(".\\AUX\0.txt")),
    ([(".\\COM1\0.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe", "payload entry name " + debug_quoted(".\\COM1\0.txt")),
    ([(".\\NUL\0.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe", "payload entry name " + debug_quoted(".\\NUL\0.txt")),
    ([(".\\run.bat", EMPTY_BROTLI, DIGEST)], ".\\run.bat\0.exe",
     "payload launch target " + debug_quoted(".\\run.bat\0.exe")),
    ([(".\\app.exe", EMPTY_BROTLI, DIGEST)], ".\\app.exe\0", "payload launch target " + debug_quoted(".\\app.exe\0")),
    ([(".\\ok\x01.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe", "payload entry name " + debug_quoted(".\\ok\x01.txt")),
]


def test_a_control_character_in_a_name_or_the_target_ends_the_run_before_anything_is_written(wine,
                                                                                           make_launcher):
    before = snapshot(wine.local_app_data)
    for number, (entries, target, subject) in enumerate(NUL_CASES):
        run = wine.run(make_launcher(image_of(entries, target), f"nul{number}/launcher.exe"), args=["user arg"],
                       kill_after_ms=20000)
        assert not run.killed, subject
        assert_refused(wine, run, subject, before)


def test_extraction_refuses_a_name_that_a_nul_would_cut_short(tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(image_of([(".\\..\0a\\..\0b\\evil.txt", EMPTY_BROTLI, DIGEST)], ".\\ok.exe"))
    into = tmp_path / "one" / "two" / "out"
    into.mkdir(parents=True)
    done = subprocess.run([str(PACK), "--extract", str(into), str(image)], capture_output=True, timeout=60)
    assert done.returncode == 1
    assert b"is not a relative path inside the install directory" in done.stderr
    assert not list(tmp_path.rglob("evil.txt"))
    assert list(into.iterdir()) == []
