"""The built launcher as a file: PE header, imports, resources, mitigations, no build
paths, and byte-identical output when built twice."""
import os
import re
import struct
import subprocess
import time

import pefile
import pytest

from conftest import ROOT, WINDOWS_BUILD

LAUNCHER = WINDOWS_BUILD / "vantoria-launcher.exe"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# Windows' own kernel and the C runtime; everything else (shell32, ole32...) is loaded at
# run time from System32, so that no DLL planted beside the launcher is picked up.
ALLOWED_IMPORTS = re.compile(r"(kernel32|ntdll|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll", re.I)


@pytest.fixture(scope="module")
def pe():
    image = pefile.PE(str(LAUNCHER))
    yield image
    image.close()


def test_gui_subsystem_version_6(pe):
    assert pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert (pe.OPTIONAL_HEADER.MajorSubsystemVersion, pe.OPTIONAL_HEADER.MinorSubsystemVersion) == (6, 0)
    assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]


def test_imports_only_the_kernel_and_the_c_runtime(pe):
    dlls = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    others = [dll for dll in dlls if not ALLOWED_IMPORTS.fullmatch(dll)]
    assert not others, f"imports {dlls}: {others} may not be imported"
    assert any(dll.lower() == "kernel32.dll" for dll in dlls)
    delayed = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    assert delayed == [], f"delay-loaded imports {delayed}"


# kernel32 functions that Windows 7 lacks before its loader update (KB2533623) or at all:
# importing one stops the launcher from loading there, although it declares version 6.0.
NEWER_THAN_WINDOWS_7 = {"SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory",
                        "SetThreadDescription", "GetThreadDescription", "GetSystemTimePreciseAsFileTime",
                        "CreateFile2"}


def test_imports_nothing_that_windows_7_lacks(pe):
    names = {imp.name.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for imp in entry.imports
             if imp.name}
    assert "GetProcAddress" in names
    assert not names & NEWER_THAN_WINDOWS_7


def test_system_dlls_load_by_their_full_path_where_the_search_flags_are_missing(wine_session):
    run = wine_session.run_program(WINDOWS_BUILD / "tests" / "system_library_check.exe")
    assert run.stdout.decode().split() == ["by-path", "1", "flags", "1", "missing", "0"]


def resources(pe):
    """{type id: [(name or id, [(language, data)])]}"""
    out = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        items = []
        for item in kind.directory.entries:
            key = str(item.name) if item.name is not None else item.id
            languages = [(lang.id, pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size))
                         for lang in item.directory.entries]
            items.append((key, languages))
        out[kind.id] = items
    return out


def test_one_png_icon_in_one_group_and_no_version_or_manifest(pe):
    res = resources(pe)
    assert RT_VERSION not in res and RT_MANIFEST not in res
    assert sorted(res) == [RT_ICON, RT_GROUP_ICON], f"resource types {sorted(res)}"

    [(group_name, group_languages)] = res[RT_GROUP_ICON]
    assert group_name == "VANTORIA_ICON"
    [(group_language, group)] = group_languages
    assert group_language == 1033
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 1)
    width, height, colors, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    assert (width, height, colors, bits, icon_id) == (48, 48, 0, 32, 1)
    assert planes in (0, 1)

    [(stored_id, icon_languages)] = res[RT_ICON]
    assert stored_id == 1
    [(icon_language, icon)] = icon_languages
    assert icon_language == 1033
    assert len(icon) == size
    assert icon[:8] == b"\x89PNG\r\n\x1a\n"
    assert icon[12:16] == b"IHDR"
    png_width, png_height, depth, color_type = struct.unpack_from(">IIBB", icon, 16)
    assert (png_width, png_height) == (48, 48)
    assert (depth, color_type) == (8, 6)  # 8 bits per channel, RGBA: 32 bits per pixel


def test_aslr_high_entropy_nx_and_no_writable_code(pe):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        assert flags & pefile.DLL_CHARACTERISTICS[f"IMAGE_DLLCHARACTERISTICS_{name}"], name
    # ASLR needs the relocations to be kept, and high-entropy VA a base above 4 GiB.
    assert not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
    assert pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]].Size > 0
    assert pe.OPTIONAL_HEADER.ImageBase >= 1 << 32
    write = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    execute = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
    both = [s.Name.rstrip(b"\0").decode() for s in pe.sections if s.Characteristics & write and s.Characteristics & execute]
    assert both == [], f"sections both writable and executable: {both}"


def test_no_path_of_the_build_machine_in_the_file():
    data = LAUNCHER.read_bytes()
    words = {"/work/", "/root/", "/tmp/", "/home/", "/.cache/", str(ROOT), str(WINDOWS_BUILD.resolve()),
             os.path.expanduser("~")}
    found = [w for w in sorted(words) if len(w) > 1 and (w.encode() in data or w.encode("utf-16-le") in data)]
    assert found == [], f"build paths in {LAUNCHER}: {found}"


def build_launcher_in(folder, payload):
    folder.mkdir(parents=True)
    (folder / "payload.bin").write_bytes(payload)
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64-x86_64.cmake'}",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DVANTORIA_PAYLOAD={folder / 'payload.bin'}"],
                   check=True, capture_output=True, env=env)
    subprocess.run(["cmake", "--build", str(folder), "--target", "launcher"], check=True, capture_output=True,
                   env=env)
    return (folder / "vantoria-launcher.exe").read_bytes()


def test_two_fresh_builds_give_the_same_bytes(tmp_path):
    payload = (WINDOWS_BUILD / "demo-payload.bin").read_bytes()
    # Folders of different names and depths, so that no path of either can hide.
    first = build_launcher_in(tmp_path / "a", payload)
    time.sleep(1.1)  # a time stamp in seconds would now differ
    second = build_launcher_in(tmp_path / "second-build" / "elsewhere", payload)
    assert payload in first  # the image is embedded as it is
    assert len(first) == len(second)
    differing = [i for i, (x, y) in enumerate(zip(first, second)) if x != y]
    assert differing == [], f"{len(differing)} bytes differ, the first at offset {differing[0]:#x}"
