"""A launcher packed with --threads does what the launcher of the same image without it
does: the same lines, the same files, the same exit status and the same fatal report.

Each case prepares the install folder (and what stands in the way), then runs the plain
launcher and the threaded ones in turn from the same starting state."""
import contextlib
import hashlib
import random
import re

import pytest

from conftest import PACK, STATUS_FATAL, image_of, run_pack, windows_path
from test_allocation import LIMIT
from test_extraction import BIG, OLD, Held, brotli, entry, full_disk, local, md5
from test_foundation import REPORT

THREADS = ["1", "3", "auto"]
# Less than the content a thread may hold ahead (64 MiB) beside what Wine takes itself, and
# enough for the entries before zeros.bin.
SMALL_LIMIT = 40 << 20


@pytest.fixture(scope="module")
def app_entry():
    from conftest import WINDOWS_BUILD
    return entry(".\\app.exe", (WINDOWS_BUILD / "tests" / "noop.exe").read_bytes())


def many_files(seed, count=40):
    """Files of many sizes, a few above the largest block content is held in (4 MiB), so that
    decoding runs ahead over several blocks while earlier files are written."""
    rng = random.Random(seed)
    files = []
    for i in range(count):
        size = rng.choice([0, 1, 100, 5000, 70_000, 300_000, (4 << 20) + 11 if i % 13 == 5 else 9000])
        chunk = bytes(rng.randrange(256) for _ in range(min(size, 4096))) or b""
        content = (chunk * (size // max(len(chunk), 1) + 1))[:size]
        folder = ["", "bin\\", "data\\deep\\"][i % 3]
        files.append((f".\\{folder}f{i:02d}.dat", content))
    return files


MANY = many_files(31)


def snapshot(wine):
    """Every file below the install folder: its relative path and the MD5 of its content."""
    if not wine.install_dir.exists():
        return None
    return {str(p.relative_to(wine.install_dir)): hashlib.md5(p.read_bytes()).hexdigest()
            for p in sorted(wine.install_dir.rglob("*")) if p.is_file()}


def outcome(wine, run):
    return {"status": run.status, "out": run.out.splitlines(), "err": run.err, "files": snapshot(wine)}


# Each case: the entries (before the launched program), and what to do before a run, given
# the plain launcher: it returns a context manager that the run happens in.
def nothing(wine, plain, tmp_path):
    return contextlib.nullcontext()


def first_run(wine, plain):
    """The plain launcher's first run, its report shown when it fails."""
    run = wine.run(plain)
    assert run.status == 0, (run.status, run.out, run.err)


def after_a_first_run(wine, plain, tmp_path):
    first_run(wine, plain)
    return contextlib.nullcontext()


def some_files_changed(wine, plain, tmp_path):
    first_run(wine, plain)
    for i, (name, _) in enumerate(MANY):
        if i % 3 == 0:
            local(wine, name).write_bytes(b"edited\n")
        elif i % 7 == 1:
            local(wine, name).unlink()
    return contextlib.nullcontext()


def files_there(wine, plain, tmp_path):
    """MANY's files, every third one with other content, put there by hand."""
    for i, (name, content) in enumerate(MANY):
        local(wine, name).parent.mkdir(parents=True, exist_ok=True)
        local(wine, name).write_bytes(b"edited\n" if i % 3 == 0 else content)
    return contextlib.nullcontext()


def held(share):
    def prepare(wine, plain, tmp_path):
        first_run(wine, plain)
        local(wine, ".\\b.txt").write_bytes(OLD)
        return Held(wine, local(wine, ".\\b.txt"), share, tmp_path)
    return prepare


def old_files_on_a_full_disk(wine, plain, tmp_path):
    @contextlib.contextmanager
    def disk():
        with full_disk(wine):
            local(wine, ".\\a.txt").write_bytes(OLD)
            yield
    return disk()


def damaged(stream):
    return stream[:8] + bytes(b ^ 0x5A for b in stream[8:40]) + stream[40:]


def around(middle):
    """Files before and after `middle`, so that later entries are decoded ahead of it."""
    return [entry(name, content) for name, content in MANY[:12]] + middle + \
        [entry(name, content) for name, content in MANY[12:]]


CASES = [
    pytest.param(nothing, [entry(n, c) for n, c in MANY], 0, id="first-run"),
    pytest.param(after_a_first_run, [entry(n, c) for n, c in MANY], 0, id="unchanged"),
    pytest.param(some_files_changed, [entry(n, c) for n, c in MANY], 0, id="changed"),
    pytest.param(files_there, around([(".\\broken.bin", damaged(brotli(b"x" * 100_000)), md5(b"x" * 100_000))]),
                 STATUS_FATAL, id="damaged-stream-in-the-middle"),
    pytest.param(files_there, around([(".\\other.bin", brotli(b"what it holds\n"), md5(b"what it says\n"))]),
                 STATUS_FATAL, id="content-not-its-digest"),
    pytest.param(held("r"), [entry(".\\a.txt", b"a\n"), entry(".\\b.txt", b"new\n"), entry(".\\c.txt", b"c\n")],
                 0, id="held-without-write-sharing"),
    pytest.param(held("w"), [entry(".\\a.txt", b"a\n"), entry(".\\b.txt", b"new\n"), entry(".\\c.txt", b"c\n")],
                 STATUS_FATAL, id="held-without-read-sharing"),
    # One file under two names: the second name finds what the first wrote, whichever thread
    # looked at it first.
    pytest.param(nothing, [entry(".\\one.txt", b"first\n"), entry(".\\x.txt", b"x\n"),
                           entry(".\\ONE.TXT", b"second\n"), entry(".\\One.txt", b"second\n")],
                 0, id="two-names-first-run"),
    pytest.param(after_a_first_run, [entry(".\\one.txt", b"first\n"), entry(".\\x.txt", b"x\n"),
                                     entry(".\\ONE.TXT", b"second\n"), entry(".\\One.txt", b"second\n")],
                 0, id="two-names-second-run"),
    pytest.param(old_files_on_a_full_disk, [entry(".\\a.txt", b"a\n"), entry(".\\big.bin", BIG),
                                            entry(".\\c.txt", b"c\n")], STATUS_FATAL, id="full-disk"),
]


@pytest.mark.parametrize("prepare, entries, status", CASES)
def test_a_threaded_run_is_the_plain_run(wine, app_entry, tmp_path, prepare, entries, status):
    image = tmp_path / "image.bin"
    image.write_bytes(image_of(entries + [app_entry], ".\\app.exe"))
    plain = tmp_path / "plain.exe"
    assert run_pack("--embed", image, "-o", plain).returncode == 0
    results = {}
    for threads in [None] + THREADS:
        exe = plain
        if threads:
            exe = tmp_path / f"threads-{threads}.exe"
            made = run_pack("--embed", image, "-o", exe, "--threads", threads)
            assert made.returncode == 0, made.stderr
        wine.clear()
        own = tmp_path / f"run-{threads}"
        own.mkdir()
        with prepare(wine, plain, own):
            results[threads] = outcome(wine, wine.run(exe))
    expected = results[None]
    assert expected["status"] == status, expected["err"]
    if status == STATUS_FATAL:
        assert REPORT.match(expected["err"]), expected["err"]
    else:
        assert expected["err"] == "" and expected["out"][-1].startswith("executing ")
    for threads in THREADS:
        assert results[threads] == expected, f"--threads {threads}"


def test_a_failed_allocation_in_a_thread_is_reported_at_its_entrys_turn(wine, app_entry, tmp_path):
    # The thread runs out of memory decoding zeros.bin while the main thread is still busy
    # with the entries before it: it hashes big.bin again itself, since the thread looked at
    # it before the new files were written. The run goes on to zeros.bin's turn all the same, and
    # nothing after it is written.
    big = b"up to date\n" * (24 << 20)
    new = [entry(f".\\new-{i}.txt", b"new\n") for i in range(6)]
    entries = new + [entry(".\\big.bin", big), entry(".\\zeros.bin", bytes(2 * LIMIT))]
    entries += [entry(n, c) for n, c in MANY[:5]] + [app_entry]
    image = tmp_path / "image.bin"
    image.write_bytes(image_of(entries, ".\\app.exe"))
    results = {}
    for threads in [None, "1"]:
        exe = tmp_path / f"launcher-{threads}.exe"
        assert run_pack("--embed", image, "-o", exe, *(["--threads", threads] if threads else [])).returncode == 0
        wine.clear()
        wine.install_dir.mkdir(parents=True)
        local(wine, ".\\big.bin").write_bytes(big)
        results[threads] = outcome(wine, wine.run(exe, memory_limit=SMALL_LIMIT))
    assert results[None]["status"] == STATUS_FATAL
    assert results[None]["out"] == ["skip .\\big.bin"]
    assert results[None]["files"] == {"big.bin": md5(big), **{f"new-{i}.txt": md5(b"new\n") for i in range(6)}}
    # The size in the line is that of the allocation that failed, which with a thread's
    # decoder and reading beside the main thread's may be another one.
    for result in results.values():
        assert re.fullmatch(r"memory allocation of \d+ bytes failed\n", result["err"]), result["err"]
        result["err"] = None
    assert results["1"] == results[None]


def test_with_the_fast_start_the_threads_skip_what_the_record_trusts(wine, app_entry, tmp_path):
    # Three runs in a row: the first writes, the second checks every file and writes the
    # record, the third trusts the record except for the file edited since.
    image = tmp_path / "image.bin"
    image.write_bytes(image_of([entry(n, c) for n, c in MANY] + [app_entry], ".\\app.exe"))
    runs = {}
    for threads in [None, "3"]:
        exe = tmp_path / f"fast-{threads}.exe"
        assert run_pack("--embed", image, "-o", exe, "--fast-start", *(["--threads", threads] if threads else [])
                        ).returncode == 0
        wine.clear()
        results = [outcome(wine, wine.run(exe)), outcome(wine, wine.run(exe))]
        local(wine, MANY[7][0]).write_bytes(b"edited\n")
        results.append(outcome(wine, wine.run(exe)))
        for result in results:  # the record holds file IDs and times: whether it is there is what counts
            if ".vantoria-state" in result["files"]:
                result["files"][".vantoria-state"] = "there"
        runs[threads] = results
    assert [r["status"] for r in runs[None]] == [0, 0, 0]
    assert "writing " + f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria\\{MANY[7][0]}" in runs[None][2]["out"]
    assert runs["3"] == runs[None]
