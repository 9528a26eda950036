#!/usr/bin/env python3
"""zip_tree.py OUT.zip DIR EPOCH: writes every file below DIR into OUT.zip, under DIR's own
name, the same bytes on every run: names sorted, one fixed date (EPOCH, seconds since
1970, no earlier than 1980 as zip allows), the mode kept only as executable or not, no
extra fields."""
import sys
import time
import zipfile
from pathlib import Path


def main():
    out, top, epoch = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])
    date = time.gmtime(max(epoch, 315532800))[:6]
    paths = sorted(p for p in top.rglob("*") if p.is_file())
    with zipfile.ZipFile(out, "w") as archive:
        for path in paths:
            name = path.relative_to(top.parent).as_posix()
            info = zipfile.ZipInfo(name, date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if path.stat().st_mode & 0o100 else 0o644
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, path.read_bytes(), compresslevel=9)


if __name__ == "__main__":
    main()
