// Loading Windows' own DLLs from System32 only, also on systems that predate the search
// flags (Windows 7 without its loader update lacks SetDefaultDllDirectories). Windows only.
#pragma once

#include "launcher/win.h"

namespace launcher {
// Confines the DLL search of the process to System32 where the system can; elsewhere the
// loads below keep to full System32 paths.
void restrict_dll_search();

// The DLL `name` (a plain file name) from System32, or null.
HMODULE load_system_library(const wchar_t* name);

// The same through the DLL's full System32 path: the way on systems without the flags.
HMODULE load_system_library_by_path(const wchar_t* name);

}  // namespace launcher
