"""Running out of memory ends the run with its own line and the fail-fast status."""
import os
import re

from conftest import STATUS_FATAL, windows_path
from test_console import run_on_console


def test_a_failed_allocation_reports_its_size_and_fails_fast(wine, make_launcher, demo_image):
    # An existing file is read whole before it is digested; a sparse file of 8 TiB makes
    # that allocation fail without using any disk.
    wine.install_dir.mkdir(parents=True)
    huge = wine.install_dir / "readme.txt"
    with open(huge, "wb") as f:
        f.truncate(8 << 40)
    run = wine.run(make_launcher(demo_image))
    assert run.status == STATUS_FATAL
    m = re.fullmatch(r"memory allocation of (\d+) bytes failed\n", run.err)
    assert m, run.err
    assert int(m.group(1)) >= 8 << 40
    assert "executing" not in run.out
    assert os.path.getsize(huge) == 8 << 40


def test_the_allocation_line_reaches_a_console(wine, make_launcher, demo_image):
    # On a console the line is widened to UTF-16 without allocating, memory being gone.
    wine.install_dir.mkdir(parents=True)
    with open(wine.install_dir / "readme.txt", "wb") as f:
        f.truncate(8 << 40)
    shown = run_on_console(wine, windows_path(make_launcher(demo_image)))
    assert re.search(rb"memory allocation of \d+ bytes failed", shown), shown
