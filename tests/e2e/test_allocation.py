"""Running out of memory ends the run with its own line and the fail-fast status."""
import os
import re

from conftest import STATUS_FATAL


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
