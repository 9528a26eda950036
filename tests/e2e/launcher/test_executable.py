"""Launchers as files, as the packer writes them: PE header, imports, resources,
mitigations, the payload section and the checksum, no build paths, and the same bytes for
the same input."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import time

import pefile
import pytest

from conftest import HOST_BUILD, PACK, ROOT, STATUS_FATAL, WINDOWS_BUILD, build_launcher, image_of, pack_launcher
from image_files import named_section, payload_section, section_bytes

LAUNCHER = HOST_BUILD / "demo.exe"
STUB = WINDOWS_BUILD / "vantoria-launcher.exe"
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


@pytest.mark.parametrize("misuse, message", [
    ("substr", "basic_string::substr: __pos (which is 5) > this->size() (which is 3)"),
    ("at", "vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)"),
    ("reserve", "basic_string::_M_create"),
])
def test_a_misuse_the_cpp_library_reports_ends_with_the_fatal_report(wine, test_program, misuse, message):
    program = test_program("library_misuse")
    run = wine.run(program, [misuse])
    assert run.status == STATUS_FATAL, hex(run.status)
    assert run.err.startswith(f"thread 'main' stopped with '{message}' at libs/launcher/library_failures_win.cpp:"), \
        run.err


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


def section_holding(pe, rva, size):
    """The section whose bytes in memory hold rva .. rva + size, or None."""
    for s in pe.sections:
        if s.VirtualAddress <= rva and rva + size <= s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            return s
    return None


@pytest.mark.parametrize("path", [STUB, LAUNCHER], ids=["stub", "packed"])
def test_the_directories_point_at_what_they_describe(path):
    # The stub's small sections share pages with their neighbours (cmake/launcher.ld), so the
    # loader's directories no longer each name a section of their own.
    pe = pefile.PE(str(path))
    base = pe.OPTIONAL_HEADER.ImageBase
    write = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    execute = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]

    def directory(name):
        return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[f"IMAGE_DIRECTORY_ENTRY_{name}"]]

    def flags_at(rva, size):
        section = section_holding(pe, rva, size)
        assert section is not None, f"{rva:#x} .. {rva + size:#x} lies in no section"
        return section.Characteristics

    # Imports: the directory begins with the descriptors, and the address table the loader
    # fills in holds every imported function's slot.
    imports, table = directory("IMPORT"), directory("IAT")
    flags_at(imports.VirtualAddress, imports.Size)
    flags_at(table.VirtualAddress, table.Size)
    assert {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT} == {"kernel32.dll", "msvcrt.dll"}
    assert all(imp.address - base in range(table.VirtualAddress, table.VirtualAddress + table.Size)
               for entry in pe.DIRECTORY_ENTRY_IMPORT for imp in entry.imports)

    # Unwind data, which a stack walk needs for every function that has it: the table holds
    # only its entries, sorted, each over code, with its unwind information read-only.
    exceptions = directory("EXCEPTION")
    assert exceptions.Size > 0 and exceptions.Size % 12 == 0
    assert not flags_at(exceptions.VirtualAddress, exceptions.Size) & (write | execute)
    functions = [struct.unpack_from("<III", pe.get_data(exceptions.VirtualAddress + offset, 12))
                 for offset in range(0, exceptions.Size, 12)]
    assert all(end <= following[0] for (_, end, _), following in zip(functions, functions[1:])), "not sorted"
    for begin, end, unwind in functions:
        assert begin < end and flags_at(begin, end - begin) & execute, f"{begin:#x} .. {end:#x}"
        version_and_flags, _, codes = struct.unpack_from("<BBB", pe.get_data(unwind, 3))
        assert version_and_flags & 7 == 1, f"no unwind information at {unwind:#x} for {begin:#x}"
        assert not flags_at(unwind, 4 + 2 * codes) & (write | execute)

    # Thread-local storage: the template and the callbacks' list inside the image, the index
    # (which the loader writes) writable, the first callback code.
    tls = pe.DIRECTORY_ENTRY_TLS.struct
    flags_at(tls.StartAddressOfRawData - base, tls.EndAddressOfRawData - tls.StartAddressOfRawData)
    assert flags_at(tls.AddressOfIndex - base, 4) & write
    flags_at(tls.AddressOfCallBacks - base, 8)
    assert flags_at(pe.get_qword_at_rva(tls.AddressOfCallBacks - base) - base, 1) & execute
    pe.close()


def test_the_stub_is_at_most_256_kib():
    # The packer copies it into every launcher it writes.
    size = STUB.stat().st_size
    assert size <= 256 << 10, f"{STUB} is {size} bytes, more than 256 KiB"


def test_the_stub_holds_a_string_that_many_units_use_once():
    # Most units inline the C++ library's checks, each naming itself; the build keeps one copy
    # of a literal for all of them.
    data = STUB.read_bytes()
    counts = {text: data.count(text.encode() + b"\0")
              for text in ["basic_string::_M_create", "basic_string::append", "vector::_M_realloc_insert"]}
    assert counts == dict.fromkeys(counts, 1)


@pytest.mark.parametrize("exe", [LAUNCHER, STUB], ids=["packed", "stub"])
def test_no_path_of_the_build_machine_in_the_file(exe):
    data = exe.read_bytes()
    words = {"/work/", "/root/", "/tmp/", "/home/", "/.cache/", str(ROOT), str(WINDOWS_BUILD.resolve()),
             os.path.expanduser("~")}
    found = [w for w in sorted(words) if len(w) > 1 and (w.encode() in data or w.encode("utf-16-le") in data)]
    assert found == [], f"build paths in {exe}: {found}"


def checksum(pe, data):
    """pefile's own computation; for a big file, one that needs no Python loop: since
    2^16 = 1 modulo 0xFFFF, the file read as one little-endian number has the same residue
    as the sum of its 16-bit words (compared with pefile's on the small files)."""
    offset = pe.OPTIONAL_HEADER.get_file_offset() + 64
    if len(data) < 1 << 24:
        return pe.generate_checksum()
    residue = int.from_bytes(data[:offset] + bytes(4) + data[offset + 4:], "little") % 0xFFFF
    return (residue or 0xFFFF) + len(data)


def check_written_file(path, image):
    """Everything a written launcher must hold together, read from the file alone."""
    data = path.read_bytes()
    pe = pefile.PE(data=data)
    try:
        # pefile calls any section above 256 MiB suspicious; a payload that large is one.
        large = "VirtualSize is extremely large > 256MiB."
        big_payload = payload_section(pe).Misc_VirtualSize > 256 << 20
        assert [w for w in pe.get_warnings() if not (big_payload and w.endswith(large))] == []
        assert pe.OPTIONAL_HEADER.CheckSum == checksum(pe, data)
        if len(data) < 1 << 24:
            assert pe.generate_checksum() == checksum(pe, data + bytes(1 << 24))  - (1 << 24)
        section = payload_section(pe)
        assert pe.sections[-1] is section
        if image is None:  # the packer's own: read it back from the section
            image = section_bytes(data, section)
            assert image.startswith(b"vantoria")
        read = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_READ"]
        initialized = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_INITIALIZED_DATA"]
        assert section.Characteristics == read | initialized  # neither writable nor executable
        # The image unchanged at the section's start, its exact length the virtual size.
        assert section.Misc_VirtualSize == len(image)
        start = section.PointerToRawData
        alignment = pe.OPTIONAL_HEADER.FileAlignment
        assert section.SizeOfRawData == -(-len(image) // alignment) * alignment
        if image:
            assert data[start:start + len(image)] == image
            assert not any(data[start + len(image):])  # only the file alignment's filler follows
            assert start % alignment == 0
        assert section.VirtualAddress % pe.OPTIONAL_HEADER.SectionAlignment == 0
        # Nothing after the last section.
        assert len(data) == max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
        last = max(s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) for s in pe.sections)
        section_alignment = pe.OPTIONAL_HEADER.SectionAlignment
        assert pe.OPTIONAL_HEADER.SizeOfImage == -(-last // section_alignment) * section_alignment
        assert pe.OPTIONAL_HEADER.SizeOfInitializedData == sum(
            s.SizeOfRawData for s in pe.sections if s.Characteristics & initialized)
        # The stub's own sections are where they were.
        stub = pefile.PE(str(STUB))
        assert [(s.Name, s.VirtualAddress, s.PointerToRawData) for s in stub.sections] == [
            (s.Name, s.VirtualAddress, s.PointerToRawData) for s in pe.sections[:-1]]
        stub.close()
    finally:
        pe.close()
    objdump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], capture_output=True, text=True)
    assert objdump.returncode == 0 and objdump.stderr == "", objdump.stderr
    assert ".payload" in subprocess.run(["x86_64-w64-mingw32-objdump", "-h", str(path)], capture_output=True,
                                        text=True, check=True).stdout


def test_the_demo_launcher_holds_together():
    check_written_file(LAUNCHER, (HOST_BUILD / "demo-payload.bin").read_bytes())


def brotli(data):
    return subprocess.run(["brotli", "-c"], input=data, capture_output=True, check=True).stdout


def app_with_image_of_size(test_program, size):
    """The entries of an image of exactly `size` bytes: the program, and empty files whose
    names take up the rest (each name short enough for any file system)."""
    program = test_program("noop").read_bytes()
    entries = [(".\\app.exe", brotli(program), hashlib.md5(program).hexdigest())]
    empty = (brotli(b""), hashlib.md5(b"").hexdigest())
    rest = size - len(image_of(entries, ".\\app.exe"))
    per_entry = len(image_of([(b"", *empty)], "")) - len(image_of([], ""))  # all but the name
    count = -(-rest // (per_entry + 200))
    names = rest - count * per_entry
    assert names >= 6 * count
    for i in range(count):
        length = names // count + (1 if i < names % count else 0)
        entries.append((".\\" + f"{i:04}".ljust(length - 2, "p"), *empty))
    return image_of(entries, ".\\app.exe")


def big_app(folder, test_program, size):
    """The program and one file of `size` bytes that does not compress."""
    folder.mkdir()
    shutil.copyfile(test_program("noop"), folder / "app.exe")
    piece = os.urandom(1 << 24)  # longer than any window the packer is given here
    digest = hashlib.md5()
    with open(folder / "big.bin", "wb") as out:
        for start in range(0, size, len(piece)):
            chunk = piece[:size - start]
            out.write(chunk)
            digest.update(chunk)
    return digest.hexdigest()


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 24):
            digest.update(chunk)
    return digest.hexdigest()


INPUTS = ["smallest app", "image a multiple of the file alignment", "image one byte over", "1 GiB payload"]


@pytest.mark.parametrize("kind", INPUTS)
def test_written_launchers_hold_together_and_start(wine, tmp_path, test_program, kind):
    exe = tmp_path / "launcher.exe"
    big_digest = None
    if kind == "smallest app":
        (tmp_path / "app").mkdir()
        shutil.copyfile(test_program("noop"), tmp_path / "app" / "app.exe")
        pack_launcher(tmp_path / "app", "app.exe", exe)
    elif kind == "1 GiB payload":
        big_digest = big_app(tmp_path / "app", test_program, 1 << 30)
        pack_launcher(tmp_path / "app", "app.exe", exe, "--quality", "0", "--window", "16")
    else:
        size = 0x3000 if kind == "image a multiple of the file alignment" else 0x3001
        image = app_with_image_of_size(test_program, size)
        assert len(image) == size
        build_launcher(image, exe)
    listed = subprocess.run([str(PACK), "--list", str(exe)], capture_output=True, text=True, check=True).stdout
    assert listed.splitlines()[-1] == "launch target: .\\app.exe"
    check_written_file(exe, None)
    run = wine.run(exe)
    assert run.status == 0, run.err
    assert "executing " in run.out
    assert (wine.install_dir / "app.exe").read_bytes() == test_program("noop").read_bytes()
    if big_digest:
        assert (wine.install_dir / "big.bin").stat().st_size == 1 << 30
        assert md5_of(wine.install_dir / "big.bin") == big_digest


def test_an_empty_image_is_embedded_and_judged_by_the_launcher(wine, tmp_path):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    exe = build_launcher(empty, tmp_path / "empty.exe")
    check_written_file(exe, b"")
    run = wine.run(exe)
    assert run.status == STATUS_FATAL
    assert "bin file is not valid!" in run.err


def test_the_stub_without_a_payload_ends_with_a_clear_report(wine):
    run = wine.run(STUB)
    assert run.status == STATUS_FATAL
    assert "the launcher carries no payload image (no .payload section)" in run.err
    assert not wine.install_dir.exists()


def edited_launcher(source, target, edit):
    """A copy of the launcher `source` after `edit(pe)` changed its headers or settings; its
    size in memory follows the sections."""
    pe = pefile.PE(str(source))
    edit(pe)
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    for section in pe.sections:
        end = section.VirtualAddress + max(section.Misc_VirtualSize, section.SizeOfRawData)
        pe.OPTIONAL_HEADER.SizeOfImage = max(pe.OPTIONAL_HEADER.SizeOfImage, -(-end // alignment) * alignment)
    pe.write(str(target))
    pe.close()
    return target


def payload_header(edit):
    return lambda pe: edit(named_section(pe, b".payload"))


def settings_header(edit):
    return lambda pe: edit(named_section(pe, b".vsetup"))


def settings_bytes(data):
    """Puts `data` in place of the settings, which then claim exactly its length."""
    def edit(pe):
        section = named_section(pe, b".vsetup")
        pe.set_bytes_at_offset(section.PointerToRawData, data)
        section.Misc_VirtualSize = len(data)
    return edit


def grow(section):
    section.Misc_VirtualSize = section.SizeOfRawData + 8192  # the loader fills the rest with zeros


def writable(section):
    section.Characteristics |= pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]


def executable(section):
    section.Characteristics |= pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]


def settings_over_payload(pe):
    named_section(pe, b".vsetup").VirtualAddress = named_section(pe, b".payload").VirtualAddress


def second_settings(pe):
    """The stub's read-only function table renamed: a second settings section before the packer's."""
    named_section(pe, b".pdata").Name = b".vsetup\0"


# A launcher packed with settings (version 2: name "ab", then the fast start's flag).
SETTINGS = b"VSET\0\2\0\2ab\0\0\0\1"


@pytest.fixture(scope="module")
def named_launcher(tmp_path_factory):
    exe = pack_launcher(WINDOWS_BUILD / "demo-app", "vantoria.exe", tmp_path_factory.mktemp("named") / "ab.exe",
                        "--install-name", "ab", "--fast-start")
    assert exe.read_bytes().count(SETTINGS) == 1
    return exe


@pytest.mark.parametrize("edit, why", [
    (payload_header(grow), "the launcher is damaged: its .payload section claims more bytes than it holds"),
    (payload_header(writable), "the launcher is damaged: its .payload section is writable or executable"),
    (payload_header(executable), "the launcher is damaged: its .payload section is writable or executable"),
    (settings_header(writable), "the launcher is damaged: its .vsetup section is writable or executable"),
    (settings_header(executable), "the launcher is damaged: its .vsetup section is writable or executable"),
    (settings_over_payload, "begins before the end of the headers or of the one before it"),
    (second_settings, "the launcher is damaged: its .vsetup section is not the only one of its name"),
    (settings_bytes(SETTINGS.replace(b"ab", b"..")), "the install name \"..\" is not a folder name Windows can hold"),
    (settings_bytes(SETTINGS[:-4] + b"\0\1\0\1"),
     "the launcher's settings carry flags this launcher does not know (65537)"),
    # Side-by-side versions in the shared folder: other launchers there would remove them.
    (settings_bytes(b"VSET\0\2\0\x08vantoria\0\0\0\2"), "side-by-side versions in the shared folder"),
    (settings_bytes(b"VSET\0\2\0\x65" + b"x" * 101 + b"\0\0\0\1"), "is 101 UTF-16 units long; at most 100"),
])
def test_a_damaged_launcher_ends_the_run_before_anything_is_touched_and_is_refused_by_list_and_verify(
        wine, named_launcher, tmp_path, edit, why):
    exe = edited_launcher(named_launcher, tmp_path / "damaged.exe", edit)
    run = wine.run(exe, kill_after_ms=60000)
    assert not run.killed
    assert run.status == STATUS_FATAL
    assert why in run.err
    assert run.stdout == b""
    assert not (wine.local_app_data / "ab").exists()
    for command in ("--list", "--verify"):
        done = subprocess.run([str(PACK), command, str(exe)], capture_output=True, text=True)
        assert (done.returncode, done.stdout) == (1, ""), (command, done.stdout)
        assert done.stderr.startswith(f"vantoria-pack: {exe}") and why in done.stderr, (command, done.stderr)


def test_a_launch_target_no_command_line_can_hold_is_refused_at_once(wine, tmp_path):
    exe = build_launcher(image_of([], ".\\" + "a" * (4 << 20)), tmp_path / "long.exe")
    run = wine.run(exe, kill_after_ms=20000)
    assert not run.killed
    assert run.status == STATUS_FATAL
    assert "payload launch target is 4194306 UTF-16 units long, more than a Windows command line holds" in run.err
    assert run.stdout == b""
    assert not wine.install_dir.exists()


def cmake_build_stub(folder):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64-x86_64.cmake'}",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True, env=env)
    subprocess.run(["cmake", "--build", str(folder), "--target", "launcher"], check=True, capture_output=True,
                   env=env)
    return (folder / "vantoria-launcher.exe").read_bytes()


def differing(first, second):
    assert len(first) == len(second)
    offsets = [i for i, (x, y) in enumerate(zip(first, second)) if x != y]
    return f"{len(offsets)} bytes differ, the first at offset {offsets[0]:#x}" if offsets else ""


def test_the_same_input_gives_the_same_bytes(tmp_path):
    # The launcher stub, built in folders of different names and depths, so that no path of
    # either can hide, and at different times.
    first = cmake_build_stub(tmp_path / "a")
    time.sleep(1.1)
    second = cmake_build_stub(tmp_path / "second-build" / "elsewhere")
    assert differing(first, second) == ""
    assert differing(first, STUB.read_bytes()) == ""
    # The packer's output, from copies of one folder at different places and times.
    demo = WINDOWS_BUILD / "demo-app"
    outputs = []
    for place in ("x", "deeper/folder y"):
        copy = tmp_path / place / "app"
        shutil.copytree(demo, copy)
        outputs.append(pack_launcher(copy, "vantoria.exe", tmp_path / place / "out.exe").read_bytes())
        time.sleep(1.1)
    assert differing(outputs[0], outputs[1]) == ""
    assert differing(outputs[0], LAUNCHER.read_bytes()) == ""
