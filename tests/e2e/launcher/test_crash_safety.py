"""Reruns after a killed first run, and two launchers on one install folder at once.

The payload is large (tens of MB over many files) so that a first run takes long enough to
be stopped in the middle; its program is tests/win/probe.exe, which ends at once."""
import hashlib
import os
import random
import shutil
import time

import pytest

from conftest import WINDOWS_BUILD, Run, build_launcher, pack, windows_path


@pytest.fixture(scope="module")
def large_app(tmp_path_factory):
    """The application folder, its launcher, and every file's content by relative path."""
    root = tmp_path_factory.mktemp("large")
    app = root / "app"
    rng = random.Random(7)
    words = [b"launcher", b"payload", b"entry", b"digest", b"folder", b"stream", b"\r\n"]
    for i in range(600):
        path = app / f"module{i % 30:02d}" / f"part{i:03d}.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b" ".join(rng.choice(words) for _ in range(rng.randrange(50, 3000))))
    # Data that does not compress keeps the decoding quick and the writes long.
    for i in range(8):
        (app / "data").mkdir(exist_ok=True)
        (app / "data" / f"blob{i}.bin").write_bytes(rng.randbytes(4 << 20))
    (app / "data" / "table.txt").write_bytes(b"row of a large table\n" * 400_000)
    shutil.copyfile(WINDOWS_BUILD / "tests" / "probe.exe", app / "app.exe")
    files = {p.relative_to(app).as_posix(): p.read_bytes() for p in app.rglob("*") if p.is_file()}
    assert sum(map(len, files.values())) > 40 << 20
    image = pack(app, "app.exe", root / "large.bin", "--quality", "1")
    return build_launcher(image, root / "downloads" / "large.exe"), files


def digests(root, skip=None):
    """Relative path -> MD5 of every file below root (folders as None), `skip` left out."""
    out = {}
    for path in root.rglob("*"):
        if skip is not None and (path == skip or skip in path.parents):
            continue
        out[path.relative_to(root).as_posix()] = (None if path.is_dir() else
                                                  hashlib.md5(path.read_bytes()).hexdigest())
    return out


def wrong_files(wine, files):
    """The packed files that are missing or differ in the install folder."""
    wrong = []
    for name, content in files.items():
        path = wine.install_dir / name
        if not path.is_file() or path.read_bytes() != content:
            wrong.append(name)
    return wrong


def outside_state(wine, exe):
    return digests(wine.profile, skip=wine.install_dir), digests(exe.parent)


def assert_normal_run(run):
    assert run.status == 0, (hex(run.status), run.err)
    assert run.err == ""
    assert run.out.splitlines()[-1].startswith("executing "), run.out[-300:]


def test_a_killed_first_run_is_mended_by_the_next(wine, large_app):
    exe, files = large_app
    before = outside_state(wine, exe)
    started = time.monotonic()
    assert_normal_run(wine.run(exe))
    full = time.monotonic() - started
    assert wrong_files(wine, files) == []

    interrupted = 0
    for fraction in (0.05, 0.2, 0.4, 0.6, 0.8):
        shutil.rmtree(wine.install_dir)
        killed = wine.run(exe, kill_after_ms=int(full * fraction * 1000))
        if killed.killed and wrong_files(wine, files):
            interrupted += 1
        rerun = wine.run(exe)
        assert_normal_run(rerun)
        assert wrong_files(wine, files) == [], fraction
        assert outside_state(wine, exe) == before, fraction
    # Otherwise every kill came too late (or too early) and nothing above was tested.
    assert interrupted >= 2, f"only {interrupted} kills stopped the extraction (full run {full:.2f} s)"


def side_by_side(wine, exes, out_dir):
    """Runs the launchers at the same moment; a Run for each, in order."""
    out_dir.mkdir(parents=True, exist_ok=True)
    prefix = out_dir / "run"
    done = wine.run_program(WINDOWS_BUILD / "tests" / "side_by_side.exe", windows_path(prefix),
                            *map(windows_path, exes))
    assert done.returncode == 0, done.stderr
    return [Run(prefix.with_name(f"run{n}.out").read_bytes(), prefix.with_name(f"run{n}.err").read_bytes(),
                int(prefix.with_name(f"run{n}.status").read_text(), 16)) for n in range(1, len(exes) + 1)]


def test_two_launchers_at_once_both_succeed_and_leave_every_file_right(wine, large_app, tmp_path):
    exe, files = large_app
    second_copy = exe.parent.parent / "other-downloads" / exe.name
    second_copy.parent.mkdir(exist_ok=True)
    shutil.copyfile(exe, second_copy)
    before = outside_state(wine, exe)
    overlapped = 0
    for attempt in range(8):
        if wine.install_dir.exists():
            shutil.rmtree(wine.install_dir)
        runs = side_by_side(wine, [exe, second_copy], tmp_path / str(attempt))
        for run in runs:
            assert_normal_run(run)
        assert wrong_files(wine, files) == [], attempt
        third = wine.run(exe)
        assert_normal_run(third)
        lines = third.out.splitlines()
        assert all(line.startswith("skip ") for line in lines[:-1]), [l for l in lines if not l.startswith("skip ")]
        assert len(lines) == len(files) + 1
        assert outside_state(wine, exe) == before
        # When one found some files, not all, already written by the other, they overlapped;
        # even started together, one sometimes finishes before the other begins.
        overlapped += any(0 < run.out.count("skip ") < len(files) for run in runs)
        if overlapped == 3:
            break
    assert overlapped >= 2, f"the launchers overlapped in only {overlapped} of {attempt + 1} attempts"
