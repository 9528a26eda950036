// Side-by-side versions: each version installed into a folder of its own below the install
// folder, held while it is in use, filled from the other versions' files where they have
// them, and the other versions removed once nothing uses them.
#pragma once

#include <string>
#include <vector>

#include "launcher/win.h"
#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

struct SideBySide {
  std::u16string version_dir;           // %LOCALAPPDATA%\NAME\<version>
  std::u16string version;               // its name
  std::vector<std::u16string> others;   // the other marked version folders, to take files from
  std::vector<unsigned char> linkable;  // one per other folder: nothing used it at the start
  // The version folder, opened without delete sharing until the program has ended: no
  // other launcher can rename or remove it meanwhile, while its files stay writable.
  UniqueHandle hold;
};

// Makes the image's version folder below `install_dir` when it is missing (marked as a
// version folder as it is made), holds it, and finds the other versions. Windows only.
SideBySide begin_side_by_side(const BinReader& reader, const std::u16string& install_dir);

// When the entry's file is missing from the version folder and another version has a file
// of that name and the entry's digest, takes it from there and answers true: from a folder
// that nothing used at the start, as a hard link to the same file ("linking" line), from
// one in use as a copy ("copying" line), whose content a running program can then never
// change under this version. Either way the file is read whole and its digest checked; one
// that does not match (or cannot be had whole) is removed again, leaving the entry to
// write_entry. Windows only.
bool copy_from_other_version(const PayloadEntry& entry, const SideBySide& side);

// Removes every other marked version folder below `install_dir` that nothing uses, each
// with a "removed" line: one that a launcher holds stays, and so does one of whose files
// cannot be opened for writing and deletion with every sharing (a running program's, or
// one open without write or delete sharing). Renamed first, then removed, links never
// followed, its marker last; a renamed folder still marked is removed again. Windows only.
void remove_unused_versions(const std::u16string& install_dir, const SideBySide& side);

}  // namespace launcher
