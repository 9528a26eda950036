"""What a user downloads: scripts/release's archives, Debian package and checksums, the
same bytes on every run, and the Linux packer in them, which needs no library and no
environment and packs the sample application into a launcher its own --verify accepts. A
release that cannot be written whole leaves the last one as it was."""
import os
import re
import stat
import subprocess
import tarfile
import zipfile

import pytest

from conftest import ROOT, WINDOWS_BUILD

DEMO_APP = WINDOWS_BUILD / "demo-app"
VERSION = re.search(r"^project\(vantoria VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M)[1]
LINUX = f"vantoria-{VERSION}-linux-x86_64"
WINDOWS = f"vantoria-{VERSION}-windows-x86_64"
DEB = f"vantoria_{VERSION}_amd64.deb"
RELEASE_FILES = [f"{LINUX}.tar.gz", f"{WINDOWS}.zip", DEB, "SHA256SUMS"]
TEXTS = ["LICENSE", "LICENSE.brotli", "README.md"] + sorted(f"docs/{p.name}" for p in (ROOT / "docs").glob("*.md"))
EMPTY_ENV = {"PATH": "/nonexistent"}


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    """Two runs of scripts/release, into two folders."""
    dirs = [tmp_path_factory.mktemp(f"release{i}") for i in range(2)]
    for out in dirs:
        run = subprocess.run([ROOT / "scripts" / "release", "-o", out], capture_output=True, text=True, timeout=1200)
        assert run.returncode == 0, run.stderr[-4000:]
    return dirs


@pytest.fixture(scope="module")
def unpacked(releases, tmp_path_factory):
    """The Linux archive and the Debian package, each unpacked: their packers."""
    root = tmp_path_factory.mktemp("unpacked")
    (root / "tar").mkdir()
    subprocess.run(["tar", "-xzf", releases[0] / f"{LINUX}.tar.gz", "-C", root / "tar"], check=True)
    subprocess.run(["dpkg", "-x", releases[0] / DEB, root / "deb"], check=True)
    return {"tar": root / "tar" / LINUX / "vantoria-pack", "deb": root / "deb" / "usr" / "bin" / "vantoria-pack"}


def glibc_floor(path):
    """The newest glibc symbol version the program needs; None when it has no dynamic
    section (a static program loads on any Linux)."""
    dynamic = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    if "There is no dynamic section" in dynamic:
        return None
    symbols = subprocess.run(["objdump", "-T", path], check=True, capture_output=True, text=True).stdout
    versions = [tuple(map(int, v.split("."))) for v in re.findall(r"GLIBC_([0-9.]+)", symbols)]
    return max(versions, default=(0,))


def test_the_release_files_are_the_same_bytes_on_every_run_and_match_their_checksums(releases):
    for name in RELEASE_FILES:
        assert (releases[0] / name).read_bytes() == (releases[1] / name).read_bytes(), name
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=releases[0], capture_output=True, text=True)
    assert sums.returncode == 0, sums.stdout + sums.stderr
    assert sorted(line.removesuffix(": OK") for line in sums.stdout.splitlines() if line.endswith(": OK")) == \
        sorted(RELEASE_FILES[:3])


def test_the_archives_hold_the_packer_and_its_texts_owned_by_root(releases):
    with tarfile.open(releases[0] / f"{LINUX}.tar.gz") as archive:
        members = [m for m in archive.getmembers() if m.isfile()]
    assert sorted(m.name for m in members) == sorted(f"{LINUX}/{n}" for n in TEXTS + ["vantoria-pack"])
    assert {(m.uid, m.gid) for m in members} == {(0, 0)}
    with zipfile.ZipFile(releases[0] / f"{WINDOWS}.zip") as archive:
        names = archive.namelist()
        exe = archive.read(f"{WINDOWS}/vantoria-pack.exe")
    assert names == sorted(names)
    assert sorted(names) == sorted(f"{WINDOWS}/{n}" for n in TEXTS + ["vantoria-pack.exe"])
    assert exe.startswith(b"MZ")


@pytest.mark.parametrize("where", ["tar", "deb"])
def test_the_shipped_packer_needs_no_library_nor_environment_and_packs_the_sample(unpacked, where, tmp_path):
    packer = unpacked[where]
    floor = glibc_floor(packer)
    assert floor is None or floor <= (2, 17), f"{packer} needs GLIBC_{'.'.join(map(str, floor))}"
    version = subprocess.run([packer, "--version"], env=EMPTY_ENV, capture_output=True, text=True, check=True)
    assert version.stdout == f"vantoria-pack {VERSION}\n"
    launcher = tmp_path / "demo.exe"
    subprocess.run([packer, DEMO_APP, "vantoria.exe", "-o", launcher], env=EMPTY_ENV, check=True,
                   capture_output=True, cwd=tmp_path)
    verify = subprocess.run([packer, "--verify", launcher], env=EMPTY_ENV, capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr


def test_cmake_install_puts_the_packer_in_bin_and_the_texts_in_share_doc(releases, tmp_path):
    subprocess.run(["cmake", "--install", ROOT / "build" / "release", "--prefix", tmp_path], check=True,
                   capture_output=True)
    installed = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert installed == sorted(["bin/vantoria-pack"] + [f"share/doc/vantoria/{n}" for n in TEXTS])


@pytest.fixture
def small_tmpfs(tmp_path):
    """A folder on a file system of its own, of a size the test sets (and may change)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    folder = tmp_path / "dist"
    folder.mkdir()
    mounted = []

    def mount(size):
        options = f"size={size}" if not mounted else f"remount,size={size}"
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], check=True)
        mounted.append(size)
    try:
        yield folder, mount
    finally:
        if mounted:
            subprocess.run(["umount", folder], check=True)


def test_a_release_that_does_not_fit_leaves_the_last_one_and_one_that_fits_replaces_it(releases, small_tmpfs):
    folder, mount = small_tmpfs
    sizes = {name: (releases[0] / name).stat().st_size for name in RELEASE_FILES}
    # Room for the last release and the new tarball, and half the zip: the disk fills while
    # the zip is written.
    page = 4096
    mount((sizes[RELEASE_FILES[0]] + sizes[RELEASE_FILES[1]] // 2) // page * page + 64 * page)
    last = {name: f"the last release's {name}\n".encode() for name in RELEASE_FILES}
    for name, content in last.items():
        (folder / name).write_bytes(content)

    run = subprocess.run([ROOT / "scripts" / "release", "-o", folder], capture_output=True, text=True, timeout=1200)
    assert run.returncode == 1, run.stderr[-4000:]
    assert f"release: cannot write {WINDOWS}.zip in {folder}; the release there is left as it was" in run.stderr, \
        run.stderr[-4000:]
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == last  # nothing else, not even hidden

    mount(sum(sizes.values()) * 2 + 64 * page)
    run = subprocess.run([ROOT / "scripts" / "release", "-o", folder], capture_output=True, text=True, timeout=1200)
    assert run.returncode == 0, run.stderr[-4000:]
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == \
        {name: (releases[0] / name).read_bytes() for name in RELEASE_FILES}
    assert {stat.S_IMODE(p.stat().st_mode) for p in folder.iterdir()} == {0o644}
