/* Holds a file or a folder open with the share mode it is given until a flag file appears.
   usage: share_holder FILE SHARE READY-FLAG RELEASE-FLAG [ACCESS]
   SHARE holds the letters r, w and d for the read, write and delete sharing it grants
   (or "-" for none), ACCESS the same letters for the read, write and delete access it
   asks (reading when not given). READY-FLAG is created once FILE is open. */
#include <windows.h>
#include <wchar.h>

static DWORD letters(const wchar_t* text, DWORD read, DWORD write, DWORD remove) {
  DWORD bits = 0;
  if (wcschr(text, L'r')) bits |= read;
  if (wcschr(text, L'w')) bits |= write;
  if (wcschr(text, L'd')) bits |= remove;
  return bits;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 && argc != 6) return 2;
  const DWORD share = letters(argv[2], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE);
  const DWORD access = argc == 6 ? letters(argv[5], GENERIC_READ, GENERIC_WRITE, DELETE) : GENERIC_READ;
  HANDLE file = CreateFileW(argv[1], access, share, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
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
