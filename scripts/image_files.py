"""The files the packer writes, as the e2e tests and the benchmarks make and read them: payload
images (the magic, then per entry a big-endian name length, the name, a big-endian data length,
the Brotli data and the 32-character MD5, then the magic and the launch target), a launcher's
sections, and the smallest file that passes for a Windows program.
"""
from dataclasses import dataclass

MAGIC = b"vantoria"
DIGEST_SIZE = 32


def _bytes(text):
    return text.encode() if isinstance(text, str) else text


def image_of(entries, target):
    """A payload image from (name, brotli data, digest) triples, written byte by byte."""
    out = bytearray(MAGIC)
    for name, data, digest in entries:
        name, digest = _bytes(name), _bytes(digest)
        out += len(name).to_bytes(4, "big") + name + len(data).to_bytes(4, "big") + data + digest
    out += MAGIC + _bytes(target)
    return bytes(out)


@dataclass
class Entry:
    name: bytes
    data_offset: int  # where its data begins in the image
    data: bytes
    digest: bytes


def entries_in(image):
    """(entries, launch target) of a well-formed payload image."""
    assert image[:8] == MAGIC, "not a payload image"
    p, entries = 8, []
    while image[p:p + 8] != MAGIC:
        n = int.from_bytes(image[p:p + 4], "big")
        d = int.from_bytes(image[p + 4 + n:p + 8 + n], "big")
        start = p + 8 + n
        entries.append(Entry(image[p + 4:p + 4 + n], start, image[start:start + d],
                             image[start + d:start + d + DIGEST_SIZE]))
        p = start + d + DIGEST_SIZE
    return entries, image[p + 8:]


def named_section(pe, name):
    """The one section of `pe` called `name` (bytes, without the padding NULs)."""
    [section] = [s for s in pe.sections if s.Name.rstrip(b"\0") == name]
    return section


def payload_section(pe):
    return named_section(pe, b".payload")


def section_bytes(data, section):
    """What `section` holds of the file `data`: its raw bytes as far as its size in memory."""
    return data[section.PointerToRawData:section.PointerToRawData + section.Misc_VirtualSize]


def image_in(data):
    """The payload image of a launcher's bytes, or `data` itself when it is a bare image."""
    if data[:2] != b"MZ":
        return data
    import pefile  # only here: the benchmarks read bare images and need no pefile
    pe = pefile.PE(data=data, fast_load=True)
    try:
        return section_bytes(data, payload_section(pe))
    finally:
        pe.close()


def read_image(data):
    """(entries as (name bytes, data, digest), launch target) of a well-formed image, or of
    the one in a launcher's payload section."""
    entries, target = entries_in(image_in(data))
    return [(e.name, e.data, e.digest) for e in entries], target


def stub_program(extra=b"", machine=0x8664, characteristics=0x0022):
    """The smallest file that passes for a Windows program at pack time: an "MZ" header
    pointing at a "PE\\0\\0" signature right after it, a file header of `machine` and
    `characteristics` (x64, an executable), then `extra`."""
    file_header = (machine.to_bytes(2, "little") + bytes(16) + characteristics.to_bytes(2, "little"))
    return b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + file_header + extra
