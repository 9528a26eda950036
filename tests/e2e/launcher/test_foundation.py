"""The launcher's frame: payload checks, fatal report, exit status, message streams."""
import re

from conftest import STATUS_FATAL

REPORT = re.compile(
    r"thread 'main' stopped with '(?P<message>.*)' at (?P<file>libs/(?:launcher|payload)/[a-z_]+\.cpp):\d+:\d+\n"
    r"note: [^\n]+\n$")


def assert_fatal(run, message):
    assert run.status == STATUS_FATAL
    m = REPORT.match(run.err)
    assert m, run.err
    assert m.group("message") == message
    return m


def test_malformed_images_end_with_the_report_and_touch_nothing(wine, make_launcher):
    cases = [
        (b"VANTORIAvantoria", "bin file is not valid!"),
        (b"vantoria" + (7).to_bytes(4, "big") + b"abcdef", "range end index 19 out of range for slice of length 18"),
        (b"vantoria" + (4).to_bytes(4, "big") + b"abcd", "index out of bounds: the len is 16 but the index is 16"),
    ]
    for image, message in cases:
        run = wine.run(make_launcher(image))
        assert_fatal(run, message)
        assert run.stdout == b""
        assert not wine.install_dir.exists()


def test_the_report_names_a_source_location_inside_the_repository(wine, make_launcher):
    run = wine.run(make_launcher(b"nope"))
    m = assert_fatal(run, "bin file is not valid!")
    assert m.group("file") == "libs/payload/bin_reader.cpp"
    assert b"/work" not in run.stderr and b"\\" not in run.stderr


def test_without_standard_handles_nothing_is_printed_and_nothing_fails(wine, make_launcher, demo_image):
    bad = wine.run(make_launcher(b"bad image!"), no_handles=True)
    assert bad.status == STATUS_FATAL  # the report has nowhere to go, the status stays
    assert bad.stdout == b"" and bad.stderr == b""
    launcher = make_launcher(demo_image)
    for _ in range(2):  # the second run would print a line per file and the launch
        ok = wine.run(launcher, no_handles=True)
        assert ok.status == 0
        assert ok.stdout == b"" and ok.stderr == b""
    assert (wine.install_dir / "vantoria.exe").is_file()
