#!/usr/bin/env python3
"""pack_dictionary.py DICTIONARY_C BROTLI OUT: writes to OUT the Brotli decoder's static
dictionary, taken from the array in its source DICTIONARY_C and compressed with the brotli
command BROTLI at quality 3, whose matcher never refers to the dictionary itself (quality 1
does not either, at 7 KB more), so that the launcher can decode it before it has it: a
stream that did refer to it would fail to decode there. Checks that the stream gives the
bytes back."""
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def fail(message):
    sys.exit(f"pack_dictionary.py: {message}")


def main():
    source, brotli, out = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    text = source.read_text()
    array = re.search(r"kBrotliDictionaryData\[\]\s*=\s*\{([^}]*)\}", text)
    size = re.search(r"/\* data_size == .*?\*/\s*(\d+)", text)
    if not array or not size:
        fail(f"no dictionary array and size in {source}")
    data = bytes(int(value) for value in array.group(1).replace("\n", "").split(","))
    if len(data) != int(size.group(1)):
        fail(f"the array in {source} holds {len(data)} bytes, its size says {size.group(1)}")
    with tempfile.TemporaryDirectory() as scratch:
        raw = Path(scratch) / "dictionary"
        raw.write_bytes(data)
        packed = Path(scratch) / "dictionary.br"
        subprocess.run([brotli, "--quality=3", "--force", f"--output={packed}", str(raw)], check=True)
        back = subprocess.run([brotli, "--decompress", "--stdout", str(packed)], check=True,
                              stdout=subprocess.PIPE).stdout
        if back != data:
            fail("the compressed dictionary does not decode to the dictionary")
        out.write_bytes(packed.read_bytes())


if __name__ == "__main__":
    main()
