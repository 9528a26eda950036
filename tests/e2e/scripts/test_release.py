"""What a user downloads: scripts/release's archives, Debian package and checksums, the
same bytes on every run, and the Linux packer in them, which needs no library and no
environment and packs the sample application into a launcher its own --verify accepts. The
texts are written for the one who downloads them (no path of the source tree, a manual page
of every option), the package passes lintian, the Windows packer carries its own file
properties, and the CI recipe of the documents runs as written. A release that cannot be
written whole leaves the last one as it was."""
import gzip
import hashlib
import os
import re
import shutil
import stat
import subprocess
import tarfile
import zipfile

import pefile
import pytest

from conftest import ROOT, WINDOWS_BUILD, windows_path

DEMO_APP = WINDOWS_BUILD / "demo-app"
VERSION = re.search(r"^project\(vantoria VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M)[1]
LINUX = f"vantoria-{VERSION}-linux-x86_64"
WINDOWS = f"vantoria-{VERSION}-windows-x86_64"
DEB = f"vantoria_{VERSION}_amd64.deb"
RELEASE_FILES = [f"{LINUX}.tar.gz", f"{WINDOWS}.zip", DEB, "SHA256SUMS"]
USER_DOCS = ["ci", "format", "list-json", "packing", "signing", "using"]
DOC_TEXTS = ["LICENSE", "LICENSE.brotli", "README.md", "copyright"] + [f"docs/{d}.md" for d in USER_DOCS]
TEXTS = DOC_TEXTS + ["vantoria-pack.1"]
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
    return {"tar": root / "tar" / LINUX / "vantoria-pack", "deb": root / "deb" / "usr" / "bin" / "vantoria-pack",
            "deb_file": releases[0] / DEB}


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
    assert installed == sorted(["bin/vantoria-pack", "share/man/man1/vantoria-pack.1"] +
                               [f"share/doc/vantoria/{n}" for n in DOC_TEXTS])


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


# --- what comes with the packer --------------------------------------------------------------

def texts_of(releases, tmp_path):
    """The user's texts of the Linux archive and of the zip, unpacked: {name: path}."""
    with tarfile.open(releases[0] / f"{LINUX}.tar.gz") as archive:
        archive.extractall(tmp_path / "tar")
    with zipfile.ZipFile(releases[0] / f"{WINDOWS}.zip") as archive:
        archive.extractall(tmp_path / "zip")
    out = {}
    for kind, folder in [("tar", tmp_path / "tar" / LINUX), ("zip", tmp_path / "zip" / WINDOWS)]:
        for name in TEXTS:
            out[f"{kind}:{name}"] = folder / name
    return out


# A path of the source tree, or a command only a checkout has: a reader of the release has none.
SOURCE_TREE = re.compile(r"(?<![\w.-])(?:scripts|build|tests|cmake|samples|tools|bench|fuzz|\.ci)/|"
                         r"developing\.md|releasing\.md|cmake --|--preset")


def test_the_user_texts_name_no_path_of_the_source_tree_and_link_only_to_what_the_release_holds(
        releases, tmp_path):
    faults = []
    for where, path in texts_of(releases, tmp_path).items():
        if where.endswith(("LICENSE", "LICENSE.brotli", "copyright")):
            continue
        text = path.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            if SOURCE_TREE.search(line.replace("\\-", "-")):
                faults.append(f"{where}:{number}: {line.strip()}")
        for link in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
            if "://" not in link and not (path.parent / link).is_file():
                faults.append(f"{where}: a link to {link}, which the release does not hold")
    assert not faults, "\n".join(faults)
    # The README is the reader's: what the packer is, one pack, --list/--verify, the documents.
    readme = (tmp_path / "tar" / LINUX / "README.md").read_text()
    for needed in ["vantoria-pack --list", "vantoria-pack --verify", "osslsigncode sign", "docs/packing.md"]:
        assert needed in readme, needed


def help_options():
    """Every option `vantoria-pack --help` names, e.g. -o, --output, --no-."""
    text = subprocess.run([ROOT / "build" / "release" / "vantoria-pack", "--help"], capture_output=True,
                          text=True, check=True).stdout
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", text)) - {"-bit"})


def test_the_manual_page_names_every_option_of_the_help_and_renders_cleanly(releases, unpacked, tmp_path):
    page = gzip.decompress((unpacked["deb"].parents[1] / "share/man/man1/vantoria-pack.1.gz").read_bytes())
    assert page == (ROOT / "packaging" / "vantoria-pack.1").read_bytes()
    source = re.sub(r"\\f[BIRP]", "", page.decode()).replace("\\-", "-")
    words = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", source))
    options = help_options()
    assert len(options) > 30  # the reading of the help found its options
    missing = [o for o in options if o not in words]
    assert not missing, "the manual page lacks these options of --help: " + ", ".join(missing)
    for section in ["SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"]:
        assert f".SH {section}" in page.decode(), section
    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-"], input=page, capture_output=True,
                              env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
    assert rendered.returncode == 0 and rendered.stderr == b"", rendered.stderr.decode()
    assert b"vantoria.toml" in rendered.stdout


def test_the_debian_package_passes_lintian_with_only_the_static_binary_override(releases):
    run = subprocess.run(["lintian", "--tag-display-limit", "0", releases[0] / DEB], capture_output=True, text=True)
    assert run.returncode == 0 and not re.search(r"^[EW]: ", run.stdout, re.M), run.stdout + run.stderr
    run = subprocess.run(["lintian", "--tag-display-limit", "0", "--show-overrides", releases[0] / DEB],
                         capture_output=True, text=True)
    overridden = [line for line in run.stdout.splitlines() if line.startswith("O: ")]
    assert overridden == ["O: vantoria: statically-linked-binary [usr/bin/vantoria-pack]"], run.stdout
    control = subprocess.run(["dpkg-deb", "-f", releases[0] / DEB, "Maintainer"], capture_output=True, text=True,
                             check=True).stdout
    assert "localhost" not in control and "@" in control


def paragraphs(text):
    return [dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", block, re.M)) for block in text.split("\n\n")]


def test_the_package_holds_a_machine_readable_copyright_of_every_linked_library_and_its_files_whole(
        unpacked):
    root = unpacked["deb"].parents[2]
    doc = root / "usr/share/doc/vantoria"
    copyright_text = (doc / "copyright").read_text()
    stanzas = paragraphs(copyright_text)
    assert stanzas[0]["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    files = {s["Files"]: s["License"] for s in stanzas if "Files" in s}
    texts = {s["License"] for s in stanzas if "License" in s and "Files" not in s}
    for component, licence in [("*", "Expat"), ("brotli/*", "Expat"), ("toml++/*", "Expat"),
                               ("glibc/*", "LGPL-2.1+"),
                               ("libstdc++/* libgcc/*", "GPL-3+ with GCC-Runtime-Library-Exception-3.1"),
                               ("mingw-w64-crt/*", "ZPL-2.1"), ("winpthreads/*", "Expat and BSD-3-clause-Lockless")]:
        assert files.get(component) == licence, component
    used = {name for licence in files.values() for name in licence.split(" and ")}
    assert used <= texts, f"no licence text for {used - texts}"
    assert "GCC RUNTIME LIBRARY EXCEPTION" in copyright_text
    # The changelog, the manual page and every document over 4 kB compressed; md5sums whole.
    assert gzip.decompress((doc / "changelog.Debian.gz").read_bytes()).startswith(b"vantoria (")
    for path in doc.rglob("*"):
        if path.is_file() and path.name != "copyright":
            assert path.suffix == ".gz" or path.stat().st_size <= 4096, path
    control = root / "control"
    subprocess.run(["dpkg-deb", "-e", unpacked["deb_file"], control], check=True)
    sums = subprocess.run(["md5sum", "--strict", "-c", control / "md5sums"], cwd=root, capture_output=True,
                          text=True)
    assert sums.returncode == 0, sums.stdout + sums.stderr
    listed = sorted(line.split("  ", 1)[1] for line in (control / "md5sums").read_text().splitlines())
    assert listed == sorted(str(p.relative_to(root)) for p in (root / "usr").rglob("*") if p.is_file())


def test_the_windows_packer_carries_its_icon_and_file_properties(releases, tmp_path, wine_session, test_program):
    with zipfile.ZipFile(releases[0] / f"{WINDOWS}.zip") as archive:
        exe = tmp_path / "vantoria-pack.exe"
        exe.write_bytes(archive.read(f"{WINDOWS}/vantoria-pack.exe"))
    pe = pefile.PE(str(exe))
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings = {k.decode(): v.decode() for k, v in table.entries.items()}
    licence = (ROOT / "LICENSE").read_text()
    expected = {"ProductName": "vantoria", "FileDescription": "vantoria-pack", "FileVersion": VERSION,
                "ProductVersion": VERSION, "OriginalFilename": "vantoria-pack.exe",
                "LegalCopyright": re.search(r"^Copyright .*$", licence, re.M)[0]}
    assert strings == expected
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()
    # As Windows reads them (the probe the launcher's resources are checked with).
    result = wine_session.run_program(test_program("resource_probe"), windows_path(exe))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert "translation 0409 04b0" in lines
    assert sorted(line for line in lines if line.startswith("string ")) == sorted(
        f"string {k} {v}" for k, v in expected.items())
    major, minor, patch = map(int, VERSION.split("."))
    assert f"fixed {major}.{minor}.{patch}.0 {major}.{minor}.{patch}.0" in lines
    icons = [line.split() for line in lines if line.startswith("icon ")]
    assert icons and all(shape == f"{size}x{size}" for _, size, _, _, shape in icons), lines
    # And it still packs, the same bytes as the Linux packer.
    out = tmp_path / "demo.exe"
    run = wine_session.run_program(exe, windows_path(DEMO_APP), "vantoria.exe", "-o", windows_path(out))
    assert run.returncode == 0, run.stderr
    linux = tmp_path / "demo-linux.exe"
    subprocess.run([ROOT / "build" / "release" / "vantoria-pack", DEMO_APP, "vantoria.exe", "-o", linux],
                   check=True, capture_output=True)
    assert out.read_bytes() == linux.read_bytes()


def fenced(text, language):
    return re.findall(rf"^```{language}\n(.*?)^```$", text, re.M | re.S)


def make_signer(folder):
    """A throw-away code-signing certificate: signer.pem, signer-key.pem, and signer.pfx with the
    password in signer.password."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "signer.password").write_text("pw-release\n")
    for args in [["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=vantoria test signer",
                  "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
                  "-keyout", "signer-key.pem", "-out", "signer.pem"],
                 ["pkcs12", "-export", "-inkey", "signer-key.pem", "-in", "signer.pem", "-out", "signer.pfx",
                  "-passout", "file:signer.password"]]:
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    return folder


def test_the_signing_commands_of_the_texts_work_with_the_release_alone(unpacked, tmp_path):
    """signing.md's commands, as written, with the packer of the archive: a .pfx, then a PEM
    pair. The one change: the throw-away root is named to osslsigncode verify, which trusts the
    system's roots otherwise."""
    blocks = fenced((ROOT / "docs" / "signing.md").read_text(), "sh")
    pfx_job, pem_line = blocks[0], blocks[1]
    assert "osslsigncode sign -h sha256 -pkcs12 signer.pfx -readpass signer.password" in pfx_job
    work = make_signer(tmp_path / "work")
    shutil.copytree(DEMO_APP, work / "MyApp")
    (work / "MyApp" / "vantoria.exe").rename(work / "MyApp" / "MyApp.exe")
    env = {"PATH": f"{unpacked['tar'].parent}:/usr/bin:/bin"}
    trusted = lambda job: job.replace("osslsigncode verify -in", "osslsigncode verify -CAfile signer.pem -in")
    for name, job in [("pfx", pfx_job), ("pem", pem_line + "\n" + "\n".join(
            line for line in pfx_job.splitlines() if "verify" in line))]:
        (work / "MyApp.exe").unlink(missing_ok=True)
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", trusted(job)], cwd=work, env=env,
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, f"{name}: {run.stdout}{run.stderr}"
        assert "Signature verification: ok" in run.stdout, name
        assert "3 entries, 0 faults" in run.stdout + run.stderr, run.stdout + run.stderr


def test_the_ci_recipe_runs_as_written_on_the_demo_app(releases, tmp_path):
    """The job of docs/ci.md, its config file and its check script taken from the text as a user
    copies them, run on the sample application with the release's files in a folder and a
    throw-away certificate."""
    recipe = (ROOT / "docs" / "ci.md").read_text()
    [config], [job], [check] = fenced(recipe, "toml"), fenced(recipe, "sh"), fenced(recipe, "python")
    work = tmp_path / "my project"
    (work / "ci").mkdir(parents=True)
    (work / "ci" / "vantoria.toml").write_text(config)
    (work / "ci" / "check_launcher.py").write_text(check)
    (work / "job.sh").write_text(job)
    shutil.copytree(DEMO_APP, work / "dist" / "MyApp")
    (work / "dist" / "MyApp" / "vantoria.exe").rename(work / "dist" / "MyApp" / "MyApp.exe")
    keys = make_signer(tmp_path / "keys")
    env = {**os.environ, "VANTORIA_VERSION": VERSION, "VANTORIA_RELEASE": releases[0].as_uri(),
           "SIGN_PFX": str(keys / "signer.pfx"), "SIGN_PASSWORD_FILE": str(keys / "signer.password"),
           "SIGN_CA": str(keys / "signer.pem")}

    run = subprocess.run(["bash", "job.sh"], cwd=work, env=env, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "check_launcher: 3 files, starting .\\MyApp.exe" in run.stdout, run.stdout
    assert "Signature verification: ok" in run.stdout
    assert (work / "out" / "MyApp.exe").is_file() and not (work / "out" / "MyApp-unsigned.exe").exists()

    # Each check stops the job: a damaged archive, and a launcher that installs elsewhere.
    damaged = tmp_path / "damaged release"
    shutil.copytree(releases[0], damaged)
    with open(damaged / f"{LINUX}.tar.gz", "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 1]))
    shutil.rmtree(work / ".vantoria")
    run = subprocess.run(["bash", "job.sh"], cwd=work, env={**env, "VANTORIA_RELEASE": damaged.as_uri()},
                         capture_output=True, text=True, timeout=600)
    assert run.returncode != 0 and "FAILED" in run.stdout + run.stderr, run.stdout + run.stderr
    (work / "ci" / "vantoria.toml").write_text(config.replace('install-name = "MyApp"', 'install-name = "Other"'))
    shutil.rmtree(work / ".vantoria")
    run = subprocess.run(["bash", "job.sh"], cwd=work, env=env, capture_output=True, text=True, timeout=600)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "check_launcher: it installs into Other, not MyApp" in run.stderr
