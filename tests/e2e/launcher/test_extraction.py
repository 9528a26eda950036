"""Bringing the unpacked files up to date: the digest test, decoding and writing.

The packed program is tests/win/probe.exe (as .\\app.exe), so that every run ends with a
real launch; a run whose extraction went on to the end prints its "executing " line last."""
import contextlib
import hashlib
import os
import random
import shutil
import subprocess
import time

import pytest

from conftest import PACK, STATUS_FATAL, WINDOWS_BUILD, deep_tree, image_of, read_below, windows_path
from test_foundation import assert_fatal

FAILED = "an operation the launcher cannot do without failed"
OLD_TIME = 1_000_000_000  # 2001: any write brings the modification time to now


def brotli(content):
    return subprocess.run(["brotli", "-c", "-q", "9", "-"], input=content, capture_output=True,
                          check=True).stdout


def md5(content):
    return hashlib.md5(content).hexdigest()


def entry(name, content, digest=None):
    return (name, brotli(content), md5(content) if digest is None else digest)


@pytest.fixture(scope="module")
def app_entry():
    return entry(".\\app.exe", (WINDOWS_BUILD / "tests" / "probe.exe").read_bytes())


def local(wine, name):
    """The Unix path of an entry's file (names use "\\" and may begin with ".\\")."""
    return wine.install_dir.joinpath(*[part for part in name.split("\\") if part not in ("", ".")])


def windows_target(wine, name):
    return f"C:\\users\\{wine.profile.name}\\AppData\\Local\\vantoria\\{name}"


def executing_line(wine):
    return "executing " + windows_target(wine, ".\\app.exe")


def lines(run):
    return run.out.splitlines()


def assert_ran_to_the_launch(wine, run, expected_lines):
    assert run.status == 0, run.err
    assert run.err == ""
    assert lines(run) == expected_lines + [executing_line(wine)]


FILES = {
    ".\\readme.txt": b"read me\r\n" * 50,
    ".\\bin\\tool.dll": bytes(range(256)) * 300,
    ".\\data\\deep\\er\\still\\leaf.json": b'{"a": [1, 2, 3]}\n',
    ".\\data\\empty.dat": b"",
    ".\\données\\été ☀.txt": "non-ASCII names are stored as UTF-8\n".encode(),
}


def test_first_run_writes_silently_and_second_run_skips_in_image_order(wine, make_launcher, app_entry):
    entries = [entry(name, content) for name, content in FILES.items()] + [app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    wine.install_dir.mkdir(parents=True)
    (wine.install_dir / "not-packed.txt").write_bytes(b"left alone")

    first = wine.run(exe)
    assert_ran_to_the_launch(wine, first, [])
    for name, content in FILES.items():
        assert local(wine, name).read_bytes() == content, name
    for path in wine.install_dir.rglob("*"):
        os.utime(path, (OLD_TIME, OLD_TIME))

    second = wine.run(exe)
    assert_ran_to_the_launch(wine, second, ["skip " + name for name, _, _ in entries])
    for name, content in FILES.items():
        path = local(wine, name)
        assert path.read_bytes() == content and path.stat().st_mtime == OLD_TIME, name
    assert (wine.install_dir / "not-packed.txt").read_bytes() == b"left alone"


def test_edited_and_deleted_files_are_restored(wine, make_launcher, app_entry):
    entries = [entry(".\\a.txt", b"packed a\n"), entry(".\\sub\\b.txt", b"packed b\n"),
               entry(".\\c.txt", b"packed c\n"), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    assert wine.run(exe).status == 0
    local(wine, ".\\a.txt").write_bytes(b"edited by the user\n")
    local(wine, ".\\sub\\b.txt").unlink()

    run = wine.run(exe)
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, ".\\a.txt"),
        md5(b"packed a\n") + " -> " + md5(b"edited by the user\n"),
        "skip .\\c.txt",
        "skip .\\app.exe",
    ])
    assert local(wine, ".\\a.txt").read_bytes() == b"packed a\n"
    assert local(wine, ".\\sub\\b.txt").read_bytes() == b"packed b\n"


def test_a_digest_that_never_matches_rewrites_the_file_every_run(wine, make_launcher, app_entry):
    content = b"upper-case digest\n"
    entries = [entry(".\\upper.txt", content, md5(content).upper()), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    assert_ran_to_the_launch(wine, wine.run(exe), [])
    for _ in range(2):
        os.utime(local(wine, ".\\upper.txt"), (OLD_TIME, OLD_TIME))
        run = wine.run(exe)
        assert_ran_to_the_launch(wine, run, [
            "writing " + windows_target(wine, ".\\upper.txt"),
            md5(content).upper() + " -> " + md5(content),
            "skip .\\app.exe",
        ])
        assert local(wine, ".\\upper.txt").stat().st_mtime > OLD_TIME


def test_two_entries_with_one_name_are_handled_in_order(wine, make_launcher, app_entry):
    entries = [entry(".\\twice.txt", b"first\n"), entry(".\\twice.txt", b"second\n"), app_entry]
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert_ran_to_the_launch(wine, run, [
        "writing " + windows_target(wine, ".\\twice.txt"),
        md5(b"second\n") + " -> " + md5(b"first\n"),
    ])
    assert local(wine, ".\\twice.txt").read_bytes() == b"second\n"


def test_an_empty_name_ends_the_run_with_or_without_an_install_folder(wine, make_launcher, app_entry):
    # First in the image: the install folder does not exist yet, and its name with a
    # separator after it cannot be created as a file.
    first = wine.run(make_launcher(image_of([entry("", b"nameless"), app_entry], ".\\app.exe")))
    assert first.stdout == b""
    assert_fatal(first, f'creating "{escaped(windows_target(wine, ""))}" failed: ' + describe(123))
    assert not local(wine, ".\\app.exe").exists()
    # After another entry the folder exists, and it is what the empty name points at.
    later = wine.run(make_launcher(image_of([app_entry, entry("", b"nameless")], ".\\app.exe")))
    assert later.stdout == b""
    assert_fatal(later, FAILED + ": " + describe(5))


def escaped(path):
    """A path as the launcher quotes it in a message."""
    return path.replace("\\", "\\\\")


def describe(code):
    """The report's error description, as the launcher words it for a Windows error code."""
    return {3: "Path not found.", 5: "Access denied.", 32: "Sharing violation.", 33: "Lock violation.", 112: "Disk full.",
            80: "File exists.", 123: "Invalid name."}[code] + f" (Windows error {code})"


def test_a_folder_in_a_files_place_ends_the_run(wine, make_launcher, app_entry):
    entries = [entry(".\\before.txt", b"before\n"), entry(".\\taken", b"file content\n"),
               entry(".\\after.txt", b"after\n"), app_entry]
    (wine.install_dir / "taken").mkdir(parents=True)
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert run.stdout == b""
    m = assert_fatal(run, FAILED + ": " + describe(5))
    assert m.group("file") == "libs/launcher/write_entry_win.cpp"
    assert local(wine, ".\\before.txt").read_bytes() == b"before\n"
    assert local(wine, ".\\taken").is_dir()
    assert not local(wine, ".\\after.txt").exists()


@pytest.mark.parametrize("stream, why", [
    (lambda s: s[: len(s) // 2], "cut short"),
    (lambda s: s[:8] + bytes(b ^ 0x5A for b in s[8:40]) + s[40:], "damaged"),
])
def test_an_undecodable_stream_ends_the_run_and_leaves_its_target(wine, make_launcher, app_entry, stream, why):
    content = bytes(range(256)) * 40 + b"the end\n"
    entries = [entry(".\\before.txt", b"before\n"),
               (".\\broken.bin", stream(brotli(content)), md5(content)),
               entry(".\\after.txt", b"after\n"), app_entry]
    local(wine, ".\\broken.bin").parent.mkdir(parents=True)
    local(wine, ".\\broken.bin").write_bytes(b"what was there")
    run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert lines(run) == ["writing " + windows_target(wine, ".\\broken.bin"),
                          md5(content) + " -> " + md5(b"what was there")], why
    m = assert_fatal(run, FAILED + ": Invalid Data")
    assert m.group("file") == "libs/launcher/decompress.cpp"
    assert local(wine, ".\\before.txt").read_bytes() == b"before\n"
    assert local(wine, ".\\broken.bin").read_bytes() == b"what was there"
    assert not local(wine, ".\\after.txt").exists()


class Held:
    """A file (or folder) held open by another Windows process with the given share letters
    (r, w, d), and the access letters it asks (reading by default)."""

    def __init__(self, wine, path, share, tmp, access="r"):
        self.ready, self.release = tmp / "ready", tmp / "release"
        self.process = subprocess.Popen(
            ["wine", str(WINDOWS_BUILD / "tests" / "share_holder.exe"), windows_path(path), share,
             windows_path(self.ready), windows_path(self.release), access],
            env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        deadline = time.monotonic() + 60
        while not self.ready.exists():
            assert self.process.poll() is None, f"share_holder ended with {self.process.returncode}"
            assert time.monotonic() < deadline, "share_holder never opened the file"
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.release.write_text("")
        assert self.process.wait(timeout=60) == 0


@contextlib.contextmanager
def read_only(path):
    """Wine shows a file without write permission as FILE_ATTRIBUTE_READONLY, but leaves the
    refusal to the Unix open, which lets root write anyway: as root the file is made
    immutable as well, so that the write fails as it does for a user. A folder gets its
    mode back afterwards."""
    mode = path.stat().st_mode
    path.chmod(0o555 if path.is_dir() else 0o444)
    immutable = os.geteuid() == 0
    if immutable:
        subprocess.run(["chattr", "+i", str(path)], check=True)
    try:
        yield
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", str(path)], check=True)
        if path.is_dir():
            path.chmod(mode)


@contextlib.contextmanager
def full_disk(wine):
    """The install folder on a 1 MiB tmpfs, so that writes inside it fail with a full disk."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    wine.install_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(wine.install_dir)], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", str(wine.install_dir)], check=True)


BIG = bytes(range(251)) * 7968  # 1,999,968 bytes: more than the small disk holds


OLD = b"old\n"


def read_only_old_file(wine, tmp_path):
    local(wine, ".\\target.txt").write_bytes(OLD)
    return read_only(local(wine, ".\\target.txt"))


def held_old_file(wine, tmp_path):
    local(wine, ".\\target.txt").write_bytes(OLD)
    return Held(wine, local(wine, ".\\target.txt"), "r", tmp_path)


@contextlib.contextmanager
def old_file_on_a_mount_point(wine, tmp_path):
    """Another file mounted over the target: it opens for writing, but no rename replaces a
    mount point (Wine says EBUSY as a lock violation)."""
    if os.geteuid() != 0:
        pytest.skip("a bind mount needs root")
    outside = wine.local_app_data / "mounted-over.txt"
    outside.write_bytes(OLD)
    target = local(wine, ".\\target.txt")
    target.write_bytes(b"")
    subprocess.run(["mount", "--bind", str(outside), str(target)], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", str(target)], check=True)
        assert outside.read_bytes() == OLD
        outside.unlink()


def new_file_on_a_full_disk(wine, tmp_path):
    return full_disk(wine)


@contextlib.contextmanager
def old_file_on_a_full_disk(wine, tmp_path):
    with full_disk(wine):
        local(wine, ".\\big.bin").write_bytes(OLD)
        yield


def file_in_a_folders_place(wine, tmp_path):
    (wine.install_dir / "sub").write_bytes(b"a file where a folder belongs\n")
    return contextlib.nullcontext()


# (what is in the target's way, entry name, content, outcome: ("passed over", error code)
# when the old file is left whole and the run goes on, otherwise the fatal report's verb
# and error code)
WRITE_CASES = [
    pytest.param(read_only_old_file, ".\\target.txt", b"new\n", ("passed over", 5), id="read-only"),
    pytest.param(held_old_file, ".\\target.txt", b"new\n", ("passed over", 32), id="held-without-write-sharing"),
    pytest.param(old_file_on_a_mount_point, ".\\target.txt", b"new\n", ("passed over", 33),
                 id="move-refused"),
    pytest.param(new_file_on_a_full_disk, ".\\big.bin", BIG, ("writing", 112), id="full-disk"),
    pytest.param(old_file_on_a_full_disk, ".\\big.bin", BIG, ("writing", 112), id="full-disk-over-an-old-file"),
    pytest.param(file_in_a_folders_place, ".\\sub\\x.txt", b"x\n", ("creating", 3),
                 id="file-in-a-folders-place"),
    pytest.param(lambda wine, tmp_path: contextlib.nullcontext(), ".\\what?.txt", b"x\n", ("creating", 123),
                 id="name-windows-cannot-hold"),
]


@pytest.mark.parametrize("obstacle, name, content, outcome", WRITE_CASES)
def test_a_file_that_cannot_be_replaced_is_passed_over_and_one_that_damages_the_install_is_fatal(
        wine, make_launcher, app_entry, tmp_path, obstacle, name, content, outcome):
    entries = [app_entry, entry(name, content), entry(".\\next.txt", b"next\n")]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    wine.install_dir.mkdir(parents=True, exist_ok=True)
    record = tmp_path / "probe.txt"
    verb, code = outcome
    with obstacle(wine, tmp_path):
        old = local(wine, name).read_bytes() if local(wine, name).is_file() else None
        run = wine.run(exe, env={"VANTORIA_PROBE_OUT": windows_path(record)})
        if verb == "passed over":
            target = windows_target(wine, name)
            assert_ran_to_the_launch(wine, run, [
                "writing " + target, md5(content) + " -> " + md5(OLD), f"passed over {target}: {describe(code)}"])
            assert local(wine, name).read_bytes() == OLD  # whole, as it was
            assert local(wine, ".\\next.txt").read_bytes() == b"next\n"
            assert record.is_file()  # the program was started
        else:
            assert lines(run) == ([] if old is None else ["writing " + windows_target(wine, name),
                                                          md5(content) + " -> " + md5(old)])
            m = assert_fatal(run, f'{verb} "{escaped(windows_target(wine, name))}" failed: ' + describe(code))
            assert m.group("file") == "libs/launcher/write_entry_win.cpp"
            assert local(wine, ".\\app.exe").is_file()  # the entry before it stays
            if verb == "writing" and old is None:
                assert local(wine, name).stat().st_size < len(content)
            elif old is not None:
                assert local(wine, name).read_bytes() == old  # never cut short under its name
            assert not local(wine, ".\\next.txt").exists()
            assert not record.exists()  # nothing was started
        assert not [p.name for p in wine.install_dir.rglob("*.vantoria-new")]


# How the entry's file, or the name its new content is written under before it is moved
# over it, reaches a file outside the install folder. (Under Wine a symbolic link to a file
# looks like a plain file, even in its path's attributes, and deleting it deletes its
# target.)
@pytest.mark.parametrize("link", ["hard", "symbolic", "symbolic-to-nothing", "symbolic-at-the-new-name"])
def test_a_link_in_the_install_folder_is_never_written_through(wine, make_launcher, app_entry, link):
    outside = wine.local_app_data / "outside.txt"
    someone_elses = b"someone else's\n"
    target_name = ".\\linked.txt"
    target = local(wine, target_name)
    target.parent.mkdir(parents=True)
    if link != "symbolic-to-nothing":
        outside.write_bytes(someone_elses)
    if link == "hard":
        os.link(outside, target)
    elif link == "symbolic-at-the-new-name":
        target.write_bytes(someone_elses)
        target.with_name(target.name + ".vantoria-new").symlink_to(outside)
    else:
        target.symlink_to(outside)
    exe = make_launcher(image_of([entry(".\\linked.txt", b"packed\n"), app_entry], ".\\app.exe"))
    try:
        run = wine.run(exe)
        if link == "symbolic-to-nothing":
            # Nothing to replace, and nothing created where the link leads.
            assert_fatal(run, f'creating "{escaped(windows_target(wine, target_name))}" failed: ' + describe(80))
            assert not outside.exists() and target.is_symlink()
            return
        assert_ran_to_the_launch(wine, run, ["writing " + windows_target(wine, ".\\linked.txt"),
                                             md5(b"packed\n") + " -> " + md5(someone_elses)])
        assert outside.read_bytes() == someone_elses
        assert sorted(p.name for p in target.parent.iterdir()) == ["app.exe", "linked.txt"]
        assert not target.is_symlink() and target.stat().st_nlink == 1
        assert target.read_bytes() == b"packed\n"
    finally:
        outside.unlink(missing_ok=True)


def test_two_hard_linked_entries_come_apart_and_stay_right(wine, make_launcher, app_entry):
    entries = [entry(".\\a.txt", b"packed a\n"), entry(".\\b.txt", b"packed b\n"), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    assert wine.run(exe).status == 0
    local(wine, ".\\b.txt").unlink()
    os.link(local(wine, ".\\a.txt"), local(wine, ".\\b.txt"))
    assert_ran_to_the_launch(wine, wine.run(exe), [
        "skip .\\a.txt", "writing " + windows_target(wine, ".\\b.txt"),
        md5(b"packed b\n") + " -> " + md5(b"packed a\n"), "skip .\\app.exe"])
    # Written through the link, b would have become a's content, and each run would undo
    # the one before.
    assert_ran_to_the_launch(wine, wine.run(exe), ["skip .\\a.txt", "skip .\\b.txt", "skip .\\app.exe"])
    assert local(wine, ".\\a.txt").read_bytes() == b"packed a\n"
    assert local(wine, ".\\b.txt").read_bytes() == b"packed b\n"


@pytest.mark.parametrize("read_only_folder, name, failed_folder", [
    ("local", ".\\a.txt", ""),           # the first run cannot make the install folder
    ("install", ".\\sub\\a.txt", ".\\sub"),  # nor a folder inside it
])
def test_a_file_whose_folder_could_not_be_made_names_the_folder(wine, make_launcher, app_entry,
                                                                read_only_folder, name, failed_folder):
    entries = [entry(name, b"a\n"), app_entry]
    exe = make_launcher(image_of(entries, ".\\app.exe"))
    folder = wine.local_app_data
    if read_only_folder == "install":
        folder = wine.install_dir
        folder.mkdir(parents=True, exist_ok=True)
    with read_only(folder):
        run = wine.run(exe)
    assert run.stdout == b""
    reported = windows_target(wine, failed_folder).rstrip("\\")
    m = assert_fatal(run, f'creating "{escaped(reported)}" failed: ' + describe(5))
    assert m.group("file") == "libs/launcher/write_entry_win.cpp"
    assert not local(wine, name).exists() and not local(wine, ".\\app.exe").exists()


def test_a_stream_that_decodes_into_other_bytes_ends_the_run_before_its_target_is_opened(
        wine, make_launcher, app_entry):
    # Bytes that do not compress are stored as they are, so a flipped bit in them still
    # decodes, into content one bit away from the packed one.
    content = random.Random(11).randbytes(3000)
    stream = bytearray(brotli(content))
    stream[len(stream) // 2] ^= 0x10
    decoded = subprocess.run(["brotli", "-d", "-c"], input=bytes(stream), capture_output=True, check=True).stdout
    assert len(decoded) == len(content) and decoded != content
    for existing in (b"what was there", None):
        entries = [entry(".\\before.txt", b"before\n"), (".\\bin\\app.dll", bytes(stream), md5(content)),
                   entry(".\\after.txt", b"after\n"), app_entry]
        target = local(wine, ".\\bin\\app.dll")
        if existing is not None:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(existing)
        run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
        assert lines(run) == ([] if existing is None else [
            "writing " + windows_target(wine, ".\\bin\\app.dll"), md5(content) + " -> " + md5(existing)])
        assert_fatal(run, f'payload entry ".\\\\bin\\\\app.dll" is damaged: its content has the digest '
                          f'{md5(decoded)}, the image says {md5(content)}')
        assert local(wine, ".\\before.txt").read_bytes() == b"before\n"
        assert (target.read_bytes() if existing is not None else target.exists()) == (existing or False)
        assert not local(wine, ".\\after.txt").exists()
        assert not local(wine, ".\\app.exe").exists()
        shutil.rmtree(wine.install_dir)


def test_paths_beyond_the_classic_limit_are_written_read_and_removed(wine, make_launcher, app_entry):
    # (Wine's CreateProcessW takes no program path beyond the limit in any form, so the
    # program itself sits at an ordinary depth.)
    deep = ".\\" + "\\".join(f"folder-{i}-" + "x" * 40 for i in range(6))
    leaf = deep + "\\leaf.txt"
    assert len(windows_target(wine, leaf)) > 300
    exe = make_launcher(image_of([entry(leaf, b"deep\n"), app_entry], ".\\app.exe"))
    assert_ran_to_the_launch(wine, wine.run(exe), [])
    assert local(wine, leaf).read_bytes() == b"deep\n"
    assert_ran_to_the_launch(wine, wine.run(exe), ["skip " + leaf, "skip .\\app.exe"])
    local(wine, leaf).write_bytes(b"edited\n")
    assert_ran_to_the_launch(wine, wine.run(exe), [
        "writing " + windows_target(wine, leaf), md5(b"deep\n") + " -> " + md5(b"edited\n"), "skip .\\app.exe"])
    assert local(wine, leaf).read_bytes() == b"deep\n"
    # The clean reinstall under this Wine: GetFinalPathNameByHandleW answers no path beyond
    # the classic limit, so the removal cannot make sure of what a handle is there and stops
    # (silently, as at any item it cannot delete); the extraction goes on over what is left.
    (local(wine, leaf).parent / "stale.txt").write_bytes(b"stale\n")
    run = wine.run(exe, args=["--silent-install"])
    assert run.status == 0 and run.err == ""
    assert run.out.splitlines()[-1] == executing_line(wine)
    assert local(wine, leaf).read_bytes() == b"deep\n"
    assert local(wine, ".\\app.exe").is_file()


def test_a_target_held_without_read_sharing_ends_the_run(wine, make_launcher, app_entry, tmp_path):
    entries = [entry(".\\locked.txt", b"new\n"), entry(".\\after.txt", b"after\n"), app_entry]
    locked = local(wine, ".\\locked.txt")
    locked.parent.mkdir(parents=True)
    locked.write_bytes(b"old\n")
    with Held(wine, locked, "w", tmp_path):
        run = wine.run(make_launcher(image_of(entries, ".\\app.exe")))
    assert run.stdout == b""
    assert_fatal(run, FAILED + ": " + describe(32))
    assert locked.read_bytes() == b"old\n"
    assert not local(wine, ".\\after.txt").exists()


def test_a_packed_tree_sixteen_levels_deep_is_installed(wine, tmp_path):
    """Sixteen folders of 240 characters: as deep as the install folder's path can go on the
    Unix side of this Wine (4,096 bytes), packed from a tree made one name at a time whose
    own paths, below a longer folder, pass that limit."""
    root = tmp_path / ("s" * 240) / "app"
    root.mkdir(parents=True)
    shutil.copy(WINDOWS_BUILD / "tests" / "probe.exe", root / "app.exe")
    leaf = deep_tree(root, 16)
    assert len(str(root)) + len(leaf) > 4096
    exe = tmp_path / "deep.exe"
    subprocess.run([str(PACK), str(root), "app.exe", "-o", str(exe)], check=True, capture_output=True)
    run = wine.run(exe)
    assert run.status == 0, run.err
    assert run.out.splitlines()[-1] == executing_line(wine)
    assert read_below(wine.install_dir, leaf) == b"deep\n"
