"""Running out of memory ends the run with its own line and the fail-fast status; checking
an existing file takes the same small memory whatever the file's size.

The launcher's memory is bounded from outside (the data limit of the process it runs in),
so that "more than is left" takes some megabytes, not the machine's whole memory."""
import hashlib
import os
import re
import subprocess

import pytest

from conftest import STATUS_FATAL, WINDOWS_BUILD, image_of, windows_path
from test_console import run_on_console

LIMIT = 128 << 20
LARGEST_CHUNK = 4 << 20  # the blocks decoded content is held in


def brotli(content):
    return subprocess.run(["brotli", "-c", "-q", "5", "-"], input=content, capture_output=True,
                          check=True).stdout


def entry(name, content):
    return (name, brotli(content), hashlib.md5(content).hexdigest())


@pytest.fixture(scope="module")
def noop_entry():
    return entry(".\\noop.exe", (WINDOWS_BUILD / "tests" / "noop.exe").read_bytes())


@pytest.fixture(scope="module")
def beyond_memory_image(noop_entry):
    # An entry whose content, held whole once decoded, is twice what the limit allows.
    return image_of([entry(".\\zeros.bin", bytes(2 * LIMIT)), noop_entry], ".\\noop.exe")


def test_a_failed_allocation_reports_its_size_and_fails_fast(wine, make_launcher, beyond_memory_image):
    run = wine.run(make_launcher(beyond_memory_image), memory_limit=LIMIT)
    assert run.status == STATUS_FATAL
    m = re.fullmatch(r"memory allocation of (\d+) bytes failed\n", run.err)
    assert m, run.err
    assert int(m.group(1)) == LARGEST_CHUNK
    assert "executing" not in run.out
    # Decoded whole before its file is opened: nothing of it was written.
    assert not (wine.install_dir / "zeros.bin").exists()


def test_the_allocation_line_reaches_a_console(wine, make_launcher, beyond_memory_image):
    # On a console the line is widened to UTF-16 without allocating, memory being gone.
    shown = run_on_console(wine, windows_path(make_launcher(beyond_memory_image)), memory_limit=LIMIT)
    assert re.search(rb"memory allocation of \d+ bytes failed", shown), shown


def marked_zeros(size):
    """Zeros with a byte set about every MiB, at offsets that fall at another place in each
    piece the file is read in, so that a piece missed, repeated or cut shows in the digest."""
    content = bytearray(size)
    for offset in range(0, size, (1 << 20) + 3):
        content[offset] = offset % 251 + 1
    return bytes(content)


@pytest.mark.parametrize("same", [True, False], ids=["same content", "other content"])
def test_an_existing_file_larger_than_the_memory_left_is_checked(wine, make_launcher, noop_entry, same):
    wine.install_dir.mkdir(parents=True)
    target = wine.install_dir / "data.bin"
    if same:
        # Beyond the limit, and not a whole number of pieces: read to its end and found up
        # to date.
        packed = marked_zeros((5 << 25) + 7)
        target.write_bytes(packed)
    else:
        # Twice the limit, a whole number of pieces: read, found different and rewritten.
        packed = b"the packed content\n"
        with open(target, "wb") as f:
            f.truncate(2 * LIMIT)
    run = wine.run(make_launcher(image_of([entry(".\\data.bin", packed), noop_entry], ".\\noop.exe")),
                   memory_limit=LIMIT)
    assert (run.status, run.err) == (0, "")
    if same:
        assert "skip .\\data.bin\n" in run.out
    else:
        digests = f"{hashlib.md5(packed).hexdigest()} -> {hashlib.md5(bytes(2 * LIMIT)).hexdigest()}"
        assert re.search(rf"writing .*\\data\.bin\n{digests}\n", run.out), run.out
    assert target.read_bytes() == packed
    assert "executing " in run.out
