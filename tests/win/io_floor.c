/* The floor of the benchmarks: only what any installer must do with the same files, with no
   decoding or hashing.

     io_floor write ROOT LIST   creates each listed file below ROOT (its folders first, each
                                once) and writes its size in bytes from one buffer
     io_floor read ROOT LIST    opens each listed file and reads it whole into one buffer,
                                reused from file to file

   LIST is UTF-8 text, one file a line: its size in bytes, a tab, its path relative to ROOT.
   Files are opened as the launcher opens them. Any failure ends the program with status 1
   and a line naming the file. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

static void fail(const char* what, const wchar_t* path) {
  fprintf(stderr, "io_floor: %s %ls failed: error %lu\n", what, path ? path : L"", GetLastError());
  exit(1);
}

static char* read_list(const wchar_t* path, DWORD* size) {
  HANDLE f = CreateFileW(path, GENERIC_READ, share_all, NULL, OPEN_EXISTING, 0, NULL);
  LARGE_INTEGER length;
  if (f == INVALID_HANDLE_VALUE || !GetFileSizeEx(f, &length)) fail("opening the list", path);
  char* text = malloc((size_t)length.QuadPart + 1);
  if (!text || !ReadFile(f, text, (DWORD)length.QuadPart, size, NULL)) fail("reading the list", path);
  text[*size] = 0;
  CloseHandle(f);
  return text;
}

/* Creates the folder of `path` and the folders above it, from the top down. */
static void create_parents(wchar_t* path, size_t root_length) {
  for (wchar_t* p = path + root_length + 1; *p; ++p) {
    if (*p != L'\\') continue;
    *p = 0;
    if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) fail("creating", path);
    *p = L'\\';
  }
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || (wcscmp(argv[1], L"write") != 0 && wcscmp(argv[1], L"read") != 0)) {
    fputs("usage: io_floor write|read ROOT LIST\n", stderr);
    return 2;
  }
  const int writing = wcscmp(argv[1], L"write") == 0;
  const wchar_t* root = argv[2];
  const size_t root_length = wcslen(root);
  DWORD list_size = 0;
  char* list = read_list(argv[3], &list_size);
  if (writing && !CreateDirectoryW(root, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) fail("creating", root);

  size_t capacity = 1 << 20;
  unsigned char* buffer = malloc(capacity);
  if (!buffer) fail("allocating", NULL);
  memset(buffer, 0x5a, capacity);
  wchar_t path[32768];
  wchar_t last_folder[32768] = L"";

  for (char* line = list; *line;) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    char* tab = strchr(line, '\t');
    if (tab) {
      const unsigned long long size = strtoull(line, NULL, 10);
      memcpy(path, root, root_length * sizeof *path);
      path[root_length] = L'\\';
      const int n = MultiByteToWideChar(CP_UTF8, 0, tab + 1, -1, path + root_length + 1,
                                        (int)(32768 - root_length - 1));
      if (n == 0) fail("converting a name of", argv[3]);
      if (writing) {
        wchar_t* slash = wcsrchr(path, L'\\');
        *slash = 0;
        if (wcscmp(path, last_folder) != 0) {
          wcscpy(last_folder, path);
          *slash = L'\\';
          create_parents(path, root_length);
        }
        *slash = L'\\';
        if (size > capacity) {
          free(buffer);
          capacity = (size_t)size;
          if (!(buffer = malloc(capacity))) fail("allocating for", path);
          memset(buffer, 0x5a, capacity);
        }
        HANDLE f = CreateFileW(path, GENERIC_WRITE, share_all, NULL, CREATE_ALWAYS, 0, NULL);
        if (f == INVALID_HANDLE_VALUE) fail("creating", path);
        for (unsigned long long done = 0; done < size;) {
          DWORD written = 0;
          const DWORD request = size - done < (1u << 30) ? (DWORD)(size - done) : (1u << 30);
          if (!WriteFile(f, buffer, request, &written, NULL) || written == 0) fail("writing", path);
          done += written;
        }
        CloseHandle(f);
      } else {
        HANDLE f = CreateFileW(path, GENERIC_READ, share_all, NULL, OPEN_EXISTING, 0, NULL);
        LARGE_INTEGER length;
        if (f == INVALID_HANDLE_VALUE || !GetFileSizeEx(f, &length)) fail("opening", path);
        if ((size_t)length.QuadPart + 1 > capacity) {
          free(buffer);
          capacity = (size_t)length.QuadPart + 1;
          if (!(buffer = malloc(capacity))) fail("allocating for", path);
        }
        const size_t wanted = (size_t)length.QuadPart + 1;
        for (size_t done = 0;;) {
          DWORD got = 0;
          const size_t left = wanted - done;
          const DWORD request = left < (1u << 30) ? (DWORD)left : (1u << 30);
          if (!ReadFile(f, buffer + done, request, &got, NULL)) fail("reading", path);
          done += got;
          /* The buffer has a spare byte, so a short read is the end of the file. */
          if (got < request || done == wanted) break;
        }
        CloseHandle(f);
      }
    }
    if (!end) break;
    line = end + 1;
  }
  return 0;
}
