// Files written as new files beside their names and then moved over them, so that what a
// name holds - a link, a file that other names share, a file left by a run that ended while
// writing - is replaced, never written through.
#pragma once

#include <string>

#include "launcher/win.h"

namespace launcher {

// Creates `path` (as the file system takes it) as a new file, held without sharing while it
// is written. Whatever already holds the name is replaced first: the name itself, never
// what a link reaches. Null when the name cannot be had (another run holds it, a folder is
// there); GetLastError says why. Windows only.
UniqueHandle create_fresh_file(const std::u16string& path, DWORD attributes);

// Moves the closed file `fresh` over `path`, replacing what the name held. When the move
// fails, `fresh` is removed and the answer is false, GetLastError telling why the move
// failed. Windows only.
bool move_over(const std::u16string& fresh, const std::u16string& path);

}  // namespace launcher
