/* Asks the shell for the local application-data folder, as every launcher does first, and
   ends: the benchmarks set a launcher's start beside this one's. The string is left to
   the end of the process. */
#include <windows.h>
#include <shlobj.h>

int wmain(void) {
  PWSTR folder = NULL;
  return SHGetKnownFolderPath(&FOLDERID_LocalAppData, 0, NULL, &folder) == S_OK ? 0 : 1;
}
