/* Holds a file open for reading with the share mode it is given until a flag file appears.
   usage: share_holder FILE SHARE READY-FLAG RELEASE-FLAG
   SHARE holds the letters r, w and d for the read, write and delete sharing it grants
   (or "-" for none). READY-FLAG is created once FILE is open. */
#include <windows.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  DWORD share = 0;
  if (wcschr(argv[2], L'r')) share |= FILE_SHARE_READ;
  if (wcschr(argv[2], L'w')) share |= FILE_SHARE_WRITE;
  if (wcschr(argv[2], L'd')) share |= FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  /* Bounded, so that a test that dies never leaves it behind for long. */
  for (int waited = 0; waited < 120000; waited += 20) {
    if (GetFileAttributesW(argv[4]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  CloseHandle(file);
  return 0;
}
