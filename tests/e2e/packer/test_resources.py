"""The launcher's icon and file properties as the packer writes them on request, read back
from the file (pefile, wrestool) and under Wine the way Windows' own tools read them
(tests/win/resource_probe.exe); and the icon files and programs the packer refuses."""
import struct
import subprocess
import zlib
from pathlib import Path

import pefile
import pytest

from conftest import PACK, ROOT, WINDOWS_BUILD, windows_path

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# Wine's own programs: real PE files with resources, made by a tool chain other than ours.
WINE_PROGRAMS = Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
REGEDIT = WINE_PROGRAMS / "regedit.exe"  # six icon groups and a version resource
NOTEPAD = WINE_PROGRAMS / "notepad.exe"  # icons, but no version resource
CONHOST = WINE_PROGRAMS / "conhost.exe"  # a version resource, but no icon
DEFAULT_PNG = (ROOT / "libs" / "launcher" / "resources" / "vantoria.png").read_bytes()


def png(size, rgba=(30, 120, 200, 255)):
    rows = b"".join(b"\0" + bytes(rgba) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(size):
    """A 32-bit icon bitmap: header (height doubled for the mask), pixels, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes([20, 200, 20, 255]) * size * size + bytes((size + 31) // 32 * 4 * size)


def ico(images):
    """An .ico of (size, data) pairs, laid out as icon editors write them."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


MULTI = [(16, dib(16)), (32, png(32)), (48, png(48, (200, 60, 20, 255))), (256, png(256))]


def group_images(pe, group_entry):
    """[(width, height, bits, data)] of one RT_GROUP_ICON directory entry, read with pefile."""
    language = group_entry.directory.entries[0]
    group = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
    icons = {e.id: e for e in type_entries(pe, RT_ICON)}
    out = []
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        data_entry = icons[icon_id].directory.entries[0].data.struct
        data = pe.get_data(data_entry.OffsetToData, data_entry.Size)
        assert len(data) == size
        out.append((width or 256, height or 256, bits, data))
    return out


def type_entries(pe, kind):
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id == kind:
            return entry.directory.entries
    return []


def first_group_of(path):
    pe = pefile.PE(str(path))
    return group_images(pe, type_entries(pe, RT_GROUP_ICON)[0])


def first_version_of(path):
    pe = pefile.PE(str(path))
    language = type_entries(pe, RT_VERSION)[0].directory.entries[0]
    return language.id, pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("resource-inputs")
    files = {
        "multi.ico": ico(MULTI),
        "one.png": png(64),
        "readme.txt": b"not an icon\n",
        "damaged.png": png(32)[:40] + b"\xff" + png(32)[41:],
        "large.png": png(512),
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder


def pack_launcher(out, *options):
    app = WINDOWS_BUILD / "demo-app"
    return subprocess.run([str(PACK), str(app), "vantoria.exe", "-o", str(out), *map(str, options)],
                          capture_output=True)


def version_of(pe):
    """(strings of the first table, (file version, product version)) as pefile reads them."""
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                assert table.LangID == b"040904B0"
                strings = {k.decode(): v.decode() for k, v in table.entries.items()}
    fixed = pe.VS_FIXEDFILEINFO[0]
    return strings, (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)


ALL_FIELDS = ["--file-version", "1.2.3.4", "--product-version", "5.6", "--product-name", "Vantoria D\u00e9mo \u2713",
              "--company", "Example Ltd.", "--description", "The demo, packed", "--copyright", "\u00a9 2026 Example",
              "--original-filename", "demo.exe"]
ALL_STRINGS = {"FileVersion": "1.2.3.4", "ProductVersion": "5.6", "ProductName": "Vantoria D\u00e9mo \u2713",
               "CompanyName": "Example Ltd.", "FileDescription": "The demo, packed",
               "LegalCopyright": "\u00a9 2026 Example", "OriginalFilename": "demo.exe"}

# (options, icon images expected, version strings expected or None)
CASES = {
    "no options": ([], "default", None),
    "every size of an .ico": (["--icon", "{inputs}/multi.ico"], "multi", None),
    "one .png": (["--icon", "{inputs}/one.png"], "png", None),
    "first icon group of a program": (["--icon", str(REGEDIT)], "regedit", None),
    "version fields": (ALL_FIELDS, "default", ALL_STRINGS),
    "one version field": (["--product-name", "Solo"], "default", {"ProductName": "Solo"}),
    "version from a program": (["--version-from", str(REGEDIT)], "default", "regedit"),
    "icon and version": (["--icon", "{inputs}/multi.ico", "--file-version", "7", "--company", ""], "multi",
                         {"FileVersion": "7", "CompanyName": ""}),
}


@pytest.fixture(scope="module")
def packed(inputs, tmp_path_factory):
    folder = tmp_path_factory.mktemp("resource-launchers")
    out = {}
    for i, (name, (options, _, _)) in enumerate(CASES.items()):
        exe = folder / f"case{i}.exe"
        result = pack_launcher(exe, *[o.replace("{inputs}", str(inputs)) for o in options])
        assert result.returncode == 0, f"{name}: {result.stderr.decode()}"
        out[name] = exe
    return out


def expected_icons(kind):
    if kind == "default":
        return [(48, 48, 32, DEFAULT_PNG)]
    if kind == "multi":
        return [(size, size, 32, data) for size, data in MULTI]
    if kind == "png":
        return [(64, 64, 32, png(64))]
    return first_group_of(REGEDIT)


@pytest.mark.parametrize("case", CASES)
def test_resources_read_back_from_the_file(case, packed):
    _, icons, version = CASES[case]
    exe = packed[case]
    pe = pefile.PE(str(exe))
    assert pe.get_warnings() == []
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()
    kinds = sorted(entry.id for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries)
    assert kinds == ([RT_ICON, RT_GROUP_ICON] + ([RT_VERSION] if version else []))

    [group] = type_entries(pe, RT_GROUP_ICON)
    assert str(group.name) == "VANTORIA_ICON"
    assert [lang.id for lang in group.directory.entries] == [1033]
    assert group_images(pe, group) == expected_icons(icons)
    assert all([lang.id for lang in e.directory.entries] == [1033] for e in type_entries(pe, RT_ICON))

    if version == "regedit":
        assert first_version_of(exe) == first_version_of(REGEDIT)
    elif version:
        [entry] = type_entries(pe, RT_VERSION)
        assert entry.id == 1 and [lang.id for lang in entry.directory.entries] == [1033]
        strings, fixed = version_of(pe)
        assert strings == version
        if case == "version fields":
            assert fixed == (0x00010002, 0x00030004, 0x00050006, 0)

    # wrestool, a reader of its own, gives back the .ico that went in.
    listing = subprocess.run(["wrestool", "-l", str(exe)], capture_output=True, text=True, check=True).stdout
    assert "--type=14 --name='VANTORIA_ICON' --language=1033" in listing
    if icons == "multi":
        extracted = subprocess.run(["wrestool", "-x", "--type=14", str(exe)], capture_output=True, check=True).stdout
        # (wrestool adds zeros after the last image)
        assert extracted[:len(ico(MULTI))] == ico(MULTI) and not extracted[len(ico(MULTI)):].strip(b"\0")


def probe(wine, test_program, exe):
    result = wine.run_program(test_program("resource_probe"), windows_path(exe))
    assert result.returncode == 0, result.stderr
    return result.stdout.decode().splitlines()


@pytest.mark.parametrize("case", ["no options", "every size of an .ico", "version fields", "icon and version"])
def test_resources_as_windows_reads_them(case, packed, wine, test_program):
    _, icons, version = CASES[case]
    lines = probe(wine, test_program, packed[case])
    if version:
        assert "translation 0409 04b0" in lines
        assert sorted(line for line in lines if line.startswith("string ")) == sorted(
            f"string {k} {v}" for k, v in version.items())
    else:
        assert any(line.startswith("no-version ") for line in lines)
    if case == "version fields":
        assert "fixed 1.2.3.4 5.6.0.0" in lines
    icon_lines = [line.split() for line in lines if line.startswith("icon ")]
    assert len(icon_lines) == 4, lines
    images = expected_icons(icons)
    for _, size, icon_id, length, shape in icon_lines:
        assert shape == f"{size}x{size}"  # LoadImageW made an icon of it
        if icons == "multi":  # every size asked for is there: Windows picks exactly it
            assert int(icon_id) == [width for width, *_ in images].index(int(size)) + 1
            assert int(length) == len(MULTI[int(icon_id) - 1][1])
        else:
            assert (int(icon_id), int(length)) == (1, len(images[0][3]))


def test_a_launcher_with_its_own_resources_still_runs(packed, wine):
    run = wine.run(packed["icon and version"])
    assert run.status == 0, run.err
    assert "executing " in run.out


@pytest.mark.parametrize("options, message", [
    (["--icon", "{inputs}/readme.txt"], "is neither an icon file (.ico), a PNG image nor a Windows program"),
    (["--icon", "{inputs}/missing.ico"], "cannot read"),
    (["--icon", "/dev/zero"], "not a regular file"),  # would never end
    (["--icon", "{inputs}/damaged.png"], "the PNG image is damaged"),
    (["--icon", "{inputs}/large.png"], "512x512 pixels; an icon image is at most 256x256"),
    (["--icon", str(CONHOST)], "the program has no icon"),
    (["--version-from", str(NOTEPAD)], "the program has no version resource"),
    (["--version-from", "{inputs}/one.png"], "it is not a Windows program"),
])
def test_refused_before_anything_is_written(options, message, inputs, tmp_path):
    out = tmp_path / "launcher.exe"
    options = [o.replace("{inputs}", str(inputs)) for o in options]
    result = pack_launcher(out, *options)
    assert result.returncode == 1, result.stderr
    err = result.stderr.decode()
    assert message in err
    assert Path(options[1]).name in err  # the message names the file
    assert not out.exists() and list(tmp_path.iterdir()) == []


def test_a_wrapped_image_gets_the_same_resources(packed, inputs, tmp_path):
    image = tmp_path / "app.bin"
    subprocess.run([str(PACK), str(WINDOWS_BUILD / "demo-app"), "vantoria.exe", "-o", str(image), "--image-only"],
                   check=True, capture_output=True)
    wrapped = tmp_path / "wrapped.exe"
    subprocess.run([str(PACK), "--embed", str(image), "-o", str(wrapped), "--icon", str(inputs / "multi.ico"),
                    "--file-version", "7", "--company", ""], check=True, capture_output=True)
    # Packing and wrapping write the same launcher around the same image.
    assert wrapped.read_bytes() == packed["icon and version"].read_bytes()
