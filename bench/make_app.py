"""Generates the reproducible test applications of the whole-run benchmarks.

    python3 bench/make_app.py mixed OUT_DIR     about 300 MB in about 1,000 files
    python3 bench/make_app.py large OUT_DIR     one file of 256 MiB beside the program
    python3 bench/make_app.py small OUT_DIR     20,000 files of 1-8 KB in 20 folders

Binaries are the Windows DLLs and programs that Wine ships (taken in name order, so the same Wine
package gives the same files); text and incompressible ("already compressed") content
comes from a seeded generator. The packed program, noop.exe, is copied in by the caller.
"""
import random
import sys
from pathlib import Path

DLLS = Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
MB = 1_000_000
MIB = 1 << 20

WORDS = ("the launcher unpacks every file of the application into the install folder and "
         "starts the program once the files are up to date each run reads and hashes what is "
         "there config value name path error warning info debug trace request response user "
         "session window button menu render texture shader buffer stream packet").split()

FOLDERS = [
    "bin", "bin/plugins", "bin/plugins/codecs", "lib", "lib/python/site/packages", "lib/python/site/packages/deep/er",
    "share/doc", "share/doc/html/api/reference", "share/locale/de/LC_MESSAGES", "share/locale/fr/LC_MESSAGES",
    "resources", "resources/textures/ui/icons", "resources/sounds", "data/levels/world1/stage2", "config",
]


def text_of(rng, size):
    """Log-like lines of words and numbers."""
    out, length = [], 0
    while length < size:
        line = f"{rng.randrange(10**6):06d} " + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 16)))
        line += f" {rng.random():.6f}\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def binary_paths():
    paths = sorted(p for p in DLLS.iterdir() if p.is_file() and p.suffix in (".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl"))
    if not paths:
        sys.exit(f"make_app: no Windows binaries in {DLLS}")
    return paths


def binary_blob(paths, size, start):
    """`size` bytes of DLLs laid end to end, beginning with the DLL at `start`."""
    out, i = bytearray(), start
    while len(out) < size:
        out += paths[i % len(paths)].read_bytes()
        i += 1
    return bytes(out[:size])


def make_mixed(out):
    rng = random.Random(20240501)
    paths = binary_paths()
    files = {}
    # Binaries: every DLL below 600 kB and every other Windows binary below 3 MB, about
    # 110 MB.
    for p in paths:
        size = p.stat().st_size
        if size < (600_000 if p.suffix == ".dll" else 3 * MB):
            files[f"{rng.choice(FOLDERS[:6])}/{p.name}"] = p.read_bytes()
    # Text: about 25 MB in many small and a few larger files.
    for i in range(380):
        size = int(rng.paretovariate(1.3) * 15_000) if i % 50 else rng.randrange(300_000, 700_000)
        files[f"{rng.choice(FOLDERS)}/notes-{i:03d}.txt"] = text_of(rng, min(size, 1_000_000))
    # Already compressed: incompressible bytes, about 25 MB.
    for i in range(160):
        files[f"{rng.choice(FOLDERS[10:])}/asset-{i:03d}.pak"] = rng.randbytes(rng.randrange(20_000, 300_000))
    # A few files over 50 MB of each kind.
    files["data/levels/world.bin"] = binary_blob(paths, 51 * MB, 7)
    files["resources/sounds/music.ogg"] = rng.randbytes(51 * MB)
    files["share/doc/history.log"] = text_of(rng, 51 * MB)
    write_all(out, files)


def make_large(out):
    # Half binary, half incompressible: the decoder's work is real, the stream not tiny.
    rng = random.Random(256)
    blob = binary_blob(binary_paths(), 128 * MIB, 3) + rng.randbytes(128 * MIB)
    write_all(out, {"data/large.bin": blob, "readme.txt": b"the largest file is 256 MiB\n"})


def make_small(out):
    # The case where the cost per file, not per byte, decides: half text, half
    # incompressible, spread evenly over the folders.
    rng = random.Random(20000)
    files = {}
    for i in range(20_000):
        size = rng.randrange(1_000, 8_001)
        content = text_of(rng, size) if i % 2 else rng.randbytes(size)
        files[f"part{i % 20:02d}/file-{i:05d}.dat"] = content
    write_all(out, files)


def write_all(out, files):
    out = Path(out)
    for rel, content in files.items():
        path = out / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    total = sum(len(c) for c in files.values())
    print(f"make_app: {len(files)} files, {total / MB:.1f} MB in {out}", file=sys.stderr)


if __name__ == "__main__":
    makers = {"mixed": make_mixed, "large": make_large, "small": make_small}
    if len(sys.argv) != 3 or sys.argv[1] not in makers:
        sys.exit(__doc__)
    makers[sys.argv[1]](sys.argv[2])
