/* The sample application of the demo payload: says hello, shows what it was given and
   reads a data file that was packed beside it. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

static void put(const wchar_t* text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char bytes[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written;
  if (n > 1 && out && out != INVALID_HANDLE_VALUE) WriteFile(out, bytes, (DWORD)(n - 1), &written, NULL);
}

int wmain(void) {
  wchar_t line[2048];
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t app_name[512] = L"(not set)";
  GetEnvironmentVariableW(L"VANTORIA_APPNAME", app_name, 512);
  put(L"hello from the packed application\n");
  swprintf(line, 2048, L"  started by: %ls\n", app_name);
  put(line);
  for (int i = 1; i < argc; ++i) {
    swprintf(line, 2048, L"  argument %d: %ls\n", i, argv[i]);
    put(line);
  }
  /* The greeting lies beside the program in the install folder. */
  wchar_t path[MAX_PATH];
  DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
  while (len && path[len - 1] != L'\\') --len;
  path[len] = 0;
  wcscat(path, L"data\\greeting.txt");
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    char text[512];
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, NULL);
    text[got] = 0;
    wchar_t wtext[512];
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wtext, 512);
    swprintf(line, 2048, L"  data\\greeting.txt says: %ls", wtext);
    put(line);
    CloseHandle(file);
  }
  LocalFree(argv);
  return 0;
}
