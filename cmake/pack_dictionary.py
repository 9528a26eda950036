#!/usr/bin/env python3
"""pack_dictionary.py DICTIONARY_C OUT: writes to OUT the Brotli decoder's static dictionary,
taken from the array in its source DICTIONARY_C and compressed with the system's Brotli
library (libbrotlienc) at quality 11 while that library's own copy of the dictionary is
filled with a byte the dictionary never holds: its matcher then finds no word of the
dictionary in the input, so the stream never refers to the dictionary, and the launcher can
decode it before it has it (a stream that did refer to it would fail to decode there).
Quality 3, whose matcher does not look at the dictionary at all, gives about 10.5 KB more.
Checks that the stream gives the bytes back with the library's copy filled with either of
two such bytes, which a stream that took anything from it could not do."""
import ctypes
import ctypes.util
import re
import sys
from pathlib import Path

# The library's dictionary record (common/dictionary.h): 32 size bits by length (bytes),
# 32 offsets by length (32-bit), then data_size and the data pointer.
DATA_SIZE_AT = 32 + 4 * 32
DATA_AT = DATA_SIZE_AT + 8
QUALITY, WINDOW_BITS, GENERIC_MODE = 11, 17, 0
# Bytes the dictionary does not hold (nor does its upper-case form, which is of a-z only).
FILLERS = (0x7F, 0x40)
PROT_READ_WRITE = 3


def fail(message):
    sys.exit(f"pack_dictionary.py: {message}")


def library(name):
    try:
        return ctypes.CDLL(f"lib{name}.so.1")
    except OSError as error:
        fail(f"cannot load the Brotli library lib{name}.so.1 (Debian package libbrotli1): {error}")


def main():
    source, out = Path(sys.argv[1]), Path(sys.argv[2])
    text = source.read_text()
    array = re.search(r"kBrotliDictionaryData\[\]\s*=\s*\{([^}]*)\}", text)
    size = re.search(r"/\* data_size == .*?\*/\s*(\d+)", text)
    if not array or not size:
        fail(f"no dictionary array and size in {source}")
    data = bytes(int(value) for value in array.group(1).replace("\n", "").split(","))
    if len(data) != int(size.group(1)):
        fail(f"the array in {source} holds {len(data)} bytes, its size says {size.group(1)}")

    common, encoder, decoder = library("brotlicommon"), library("brotlienc"), library("brotlidec")
    common.BrotliGetDictionary.restype = ctypes.c_void_p
    record = common.BrotliGetDictionary()
    data_size = ctypes.c_size_t.from_address(record + DATA_SIZE_AT)
    data_pointer = ctypes.c_void_p.from_address(record + DATA_AT)
    if data_size.value != len(data) or ctypes.string_at(data_pointer.value, len(data)) != data:
        fail("the Brotli library's dictionary is not the one in " + str(source))
    # The record lies in data the loader made read-only after relocating it.
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    page = (record + DATA_AT) & ~4095
    if libc.mprotect(page, 2 * 4096, PROT_READ_WRITE) != 0:
        fail(f"cannot make the Brotli library's dictionary record writable: errno {ctypes.get_errno()}")
    if any(filler in data for filler in FILLERS):
        fail(f"the dictionary in {source} holds one of the filler bytes {FILLERS}")
    blanks = [ctypes.create_string_buffer(bytes([filler]) * len(data), len(data)) for filler in FILLERS]
    data_pointer.value = ctypes.addressof(blanks[0])

    packed = ctypes.create_string_buffer(len(data) + 1024)
    packed_size = ctypes.c_size_t(len(packed))
    if not encoder.BrotliEncoderCompress(QUALITY, WINDOW_BITS, GENERIC_MODE, ctypes.c_size_t(len(data)), data,
                                         ctypes.byref(packed_size), packed):
        fail("the Brotli encoder failed on the dictionary")
    stream = packed.raw[:packed_size.value]
    for blank in blanks:
        data_pointer.value = ctypes.addressof(blank)
        back = ctypes.create_string_buffer(len(data))
        back_size = ctypes.c_size_t(len(data))
        decoded = decoder.BrotliDecoderDecompress(ctypes.c_size_t(len(stream)), stream, ctypes.byref(back_size),
                                                  back)
        if decoded != 1 or back.raw[:back_size.value] != data:
            fail("the compressed dictionary does not decode to the dictionary without the dictionary")
    out.write_bytes(stream)


if __name__ == "__main__":
    main()
