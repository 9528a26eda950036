/* Packed as the program of an application's versions: says which file it runs from and
   which data it sees beside itself, and stays running on request.

   Environment:
     VANTORIA_VERSION_OUT    the file to write to (required)
     VANTORIA_VERSION_UNTIL  when set, the program runs until this file exists (at most two
                             minutes), with data.txt held open, then writes its lines again

   Lines: "exe PATH" (its own file) and "data TEXT" (the first line of data.txt in its own
   folder, "-" when there is none), written once at the start and, when it waited, once
   more with "after" before them; at the start also "env NAME=VALUE" for VERSION_APP_DIR
   and VERSION_RUN_DIR when they are set. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void report(FILE* out, const char* prefix) {
  wchar_t exe[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(NULL, exe, MAX_PATH * 2);
  wchar_t data_path[MAX_PATH * 2];
  wcscpy(data_path, exe);
  wchar_t* slash = wcsrchr(data_path, L'\\');
  if (slash) wcscpy(slash + 1, L"data.txt");
  char data[256] = "-";
  FILE* f = _wfopen(data_path, L"r");
  if (f) {
    if (!fgets(data, sizeof data, f)) strcpy(data, "-");
    fclose(f);
    data[strcspn(data, "\r\n")] = 0;
  }
  fprintf(out, "%sexe %.*ls\n%sdata %s\n", prefix, (int)length, exe, prefix, data);
  fflush(out);
}

int wmain(void) {
  const wchar_t* out_path = _wgetenv(L"VANTORIA_VERSION_OUT");
  if (!out_path) return 2;
  FILE* out = _wfopen(out_path, L"w");
  if (!out) return 3;
  report(out, "");
  static const wchar_t* const shown[] = {L"VERSION_APP_DIR", L"VERSION_RUN_DIR"};
  for (int i = 0; i < 2; ++i) {
    const wchar_t* value = _wgetenv(shown[i]);
    if (value) fprintf(out, "env %ls=%ls\n", shown[i], value);
  }
  fflush(out);
  const wchar_t* until = _wgetenv(L"VANTORIA_VERSION_UNTIL");
  if (until) {
    wchar_t data_path[MAX_PATH * 2];
    GetModuleFileNameW(NULL, data_path, MAX_PATH * 2);
    wchar_t* slash = wcsrchr(data_path, L'\\');
    if (slash) wcscpy(slash + 1, L"data.txt");
    /* As a program holds its own files: readable by others, not writable. */
    HANDLE held = CreateFileW(data_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    for (int waited = 0; waited < 120000; waited += 20) {
      if (GetFileAttributesW(until) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(20);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    report(out, "after ");
  }
  fclose(out);
  return 0;
}
