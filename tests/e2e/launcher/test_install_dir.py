"""The install directory: where it is, and the clean reinstall that empties it without
ever reaching through a link."""
import os
import re
import shutil
import stat
import subprocess

import pytest

from conftest import PACK, WINDOWS_BUILD, held_open, pack

CLEAN_STARTS = [
    pytest.param("setup-install.exe", [], id="install-name"),
    pytest.param("launcher.exe", ["--silent-install"], id="silent-install"),
]


@pytest.fixture(scope="module")
def app_image(tmp_path_factory):
    """A payload whose launch target is a real program, so that every run ends normally."""
    work = tmp_path_factory.mktemp("app")
    app = work / "app"
    (app / "data").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "hello.exe", app / "app.exe")
    (app / "data" / "greeting.txt").write_text("packed greeting\n")
    return pack(app, "app.exe", work / "app.bin")


def plant(root, files):
    """Writes {relative path: text} under root; a None text makes an empty folder."""
    for name, text in files.items():
        path = root / name
        if text is None:
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)


def make_read_only(path):
    path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def snapshot(root):
    """Every path below root with its kind, content and mode, to prove it unchanged."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            info = os.lstat(path)
            content = open(path, "rb").read() if stat.S_ISREG(info.st_mode) else None
            seen[os.path.relpath(path, root)] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), content)
    return seen


def assert_ordinary_end(run):
    assert run.status == 0, run.err
    assert run.stderr == b""


def assert_fresh_install(install_dir):
    """Only what the payload holds is there."""
    assert sorted(p.relative_to(install_dir).as_posix() for p in install_dir.rglob("*")) == [
        "app.exe", "data", "data/greeting.txt"]
    assert (install_dir / "data" / "greeting.txt").read_text() == "packed greeting\n"


STALE_TREE = {
    "stale.txt": "old",
    "a/b/c/d/deep.txt": "deep",
    "a/b/c/e/f": None,
    "a/empty": None,
    "data/greeting.txt": "stale greeting that the packed one must replace",
    "data/old/locked.cfg": "read-only",
    "ro.txt": "read-only at the top",
}


@pytest.mark.parametrize("name, args", CLEAN_STARTS)
def test_clean_reinstall_removes_a_deep_tree_with_read_only_files(wine, make_launcher, app_image, name, args):
    plant(wine.install_dir, STALE_TREE)
    for rel in ("data/old/locked.cfg", "ro.txt", "a/b/c/d/deep.txt"):
        make_read_only(wine.install_dir / rel)
    make_read_only(wine.install_dir / "a" / "b" / "c" / "e")  # a read-only folder, too
    run = wine.run(make_launcher(app_image, name=name), args=args)
    assert_ordinary_end(run)
    assert_fresh_install(wine.install_dir)


def test_without_clean_reinstall_the_tree_is_left_as_it_is(wine, make_launcher, app_image):
    plant(wine.install_dir, STALE_TREE)
    make_read_only(wine.install_dir / "ro.txt")
    before = snapshot(wine.install_dir)
    # With arguments the launcher's name plays no part, so this is no clean reinstall.
    run = wine.run(make_launcher(app_image, name="setup-install.exe"), args=["--other"])
    assert_ordinary_end(run)
    after = snapshot(wine.install_dir)
    for rel, entry in before.items():
        if not rel.startswith("data"):
            assert after[rel] == entry, rel
    assert set(after) == set(before) | {"app.exe"}


def test_a_file_named_like_the_install_folder_is_left_alone(wine, make_launcher, app_image):
    wine.install_dir.write_text("not a folder")
    # The extraction and the launch cannot succeed then; what matters here is the removal.
    wine.run(make_launcher(app_image, name="setup-install.exe"))
    assert wine.install_dir.is_file()
    assert wine.install_dir.read_text() == "not a folder"


def test_a_file_in_use_stops_the_removal_silently(wine, make_launcher, app_image, tmp_path):
    plant(wine.install_dir, {"keep/held.bin": "held", "keep/deeper/more.txt": "more", "gone.txt": "x"})
    held = wine.install_dir / "keep" / "held.bin"
    with held_open(wine, held, tmp_path) as holder:
        run = wine.run(make_launcher(app_image, name="setup-install.exe"))
    assert holder.returncode == 0
    assert_ordinary_end(run)
    # The held file and every folder above it stay; the run went on with the extraction.
    assert held.read_text() == "held"
    assert (wine.install_dir / "app.exe").is_file()
    assert (wine.install_dir / "data" / "greeting.txt").read_text() == "packed greeting\n"


@pytest.fixture
def outside(wine, tmp_path):
    """A folder outside the install folder, with files, that no removal may touch."""
    target = wine.local_app_data / f"outside-{tmp_path.name}"
    plant(target, {"precious.txt": "keep me", "sub/also.txt": "keep me too", "sub/empty": None})
    make_read_only(target / "precious.txt")
    yield target
    subprocess.run(["chmod", "-R", "u+w", str(target)], check=False)
    shutil.rmtree(target, ignore_errors=True)


def remaining(root):
    """Every path below root, a link marked with "@" and not entered."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            out.append(os.path.relpath(path, root).replace(os.sep, "/") + ("@" if os.path.islink(path) else ""))
    return sorted(out)


@pytest.mark.parametrize("link_to", ["folder", "empty folder", "file", "read-only file"])
def test_links_inside_the_tree_are_never_followed(wine, make_launcher, app_image, outside, link_to):
    plant(wine.install_dir, {"aa.txt": "a", "nested/deeper/x.txt": "x", "nested/m.txt": "m", "stale.txt": "old",
                             "zz.txt": "z"})
    if link_to == "empty folder":
        target = outside / "sub" / "empty"
    elif link_to == "folder":
        target = outside
    elif link_to == "file":
        target = outside / "sub" / "also.txt"
    else:
        target = outside / "precious.txt"
    (wine.install_dir / "nested" / "deeper" / "link").symlink_to(target)
    before = snapshot(outside)
    run = wine.run(make_launcher(app_image, name="setup-install.exe"))
    assert_ordinary_end(run)
    assert snapshot(outside) == before
    assert outside.is_dir() and target.exists()
    # Under this Wine a handle opened on any link stands for its target, so the removal
    # stops at the link: it walks in name order, so "aa.txt" went before it; the link, its
    # folders and everything after it stay, and the extraction adds the packed files.
    assert remaining(wine.install_dir) == ["app.exe", "data", "data/greeting.txt", "nested", "nested/deeper",
                                           "nested/deeper/link@", "nested/deeper/x.txt", "nested/m.txt",
                                           "stale.txt", "zz.txt"]


@pytest.mark.parametrize("link_to", ["folder", "empty folder", "file"])
def test_an_install_folder_that_is_a_link_is_never_followed(wine, make_launcher, app_image, outside, link_to):
    target = {"folder": outside, "empty folder": outside / "sub" / "empty",
              "file": outside / "precious.txt"}[link_to]
    wine.install_dir.symlink_to(target)
    before = snapshot(outside)
    run = wine.run(make_launcher(app_image), args=["--silent-install"])
    if link_to != "file":  # through a link to a file nothing can be unpacked or started
        assert run.status == 0, run.err
    # What the extraction writes through a link that could not be removed is its business;
    # nothing that was already there may be gone or changed.
    after = snapshot(outside)
    for rel, entry in before.items():
        assert after.get(rel) == entry, rel
    # Under this Wine the handle on the link stands for its target, so the removal leaves
    # the link itself in place rather than delete through it.
    assert wine.install_dir.is_symlink() and os.readlink(wine.install_dir) == str(target)


@pytest.fixture
def hidden_local_app_data(wine):
    """The local application-data folder moved away for the test, then put back."""
    local = wine.local_app_data
    aside = local.with_name(local.name + "-aside")
    local.rename(aside)
    yield local
    if local.exists():
        shutil.rmtree(local)
    aside.rename(local)


def test_no_local_app_data_folder_ends_the_run_at_once(wine, make_launcher, app_image, hidden_local_app_data,
                                                       tmp_path):
    console = tmp_path / "tool.exe"
    subprocess.run([str(PACK), "--embed", str(app_image), "-o", str(console), "--console"], check=True,
                   capture_output=True)
    # A windowed launcher ends as usual; a console one, whose status a shell or a script
    # reads, says that it started nothing.
    for exe, args, status in ((make_launcher(app_image, name="setup-install.exe"), [], 0),
                              (make_launcher(app_image), ["x"], 0), (console, ["x"], 1)):
        run = wine.run(exe, args=args)
        assert (run.status, run.stdout, run.stderr) == (status, b"", b"not found data local dir\n"), exe.name
        assert not hidden_local_app_data.exists()


SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"


@pytest.fixture
def extended_local_app_data(wine):
    """The local application-data folder given to programs in the extended-length form."""
    query = subprocess.run(["wine", "reg", "query", SHELL_FOLDERS, "/v", "Local AppData"], env=wine.env,
                           capture_output=True, text=True)
    old = re.search(r"Local AppData\s+REG_EXPAND_SZ\s+(.*)", query.stdout)
    assert old, query.stdout
    extended = f"\\\\?\\C:\\users\\{wine.profile.name}\\AppData\\Local"
    subprocess.run(["wine", "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d",
                    extended, "/f"], env=wine.env, capture_output=True, check=True)
    yield extended
    subprocess.run(["wine", "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d",
                    old.group(1).strip(), "/f"], env=wine.env, capture_output=True, check=True)


def test_an_extended_length_local_app_data_folder_works(wine, make_launcher, app_image,
                                                         extended_local_app_data):
    exe = make_launcher(app_image)
    executing = "executing " + extended_local_app_data + "\\vantoria\\.\\app.exe"
    first = wine.run(exe)
    assert first.status == 0, first.err
    assert first.out.splitlines()[0] == executing
    assert (wine.install_dir / "data" / "greeting.txt").read_text() == "packed greeting\n"
    second = wine.run(exe)
    assert second.status == 0, second.err
    assert second.out.splitlines()[:3] == ["skip .\\app.exe", "skip .\\data\\greeting.txt", executing]
