/* Reads a program's icon and file properties the way Windows' own tools do, and prints
   what it found, one "key value" line each, in UTF-8:

     resource_probe.exe PROGRAM

     translation LLLL CCCC         each language/code page of \VarFileInfo\Translation (hex)
     string KEY VALUE              each standard string of the first translation's table
     fixed FILE PRODUCT            the fixed file and product versions, as a.b.c.d
     no-version ERROR              when GetFileVersionInfoSizeW finds no version resource
     icon SIZE ID BYTES WxH        for SIZE 16, 32, 48 and 256: the image of VANTORIA_ICON
                                   that Windows picks, its size in bytes, and the size of the
                                   icon LoadImageW makes of it
     no-icon ERROR                 when the group cannot be found or loaded

   Exit status 0 whatever it found; 2 for a wrong command line. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static void put(const char* key, const wchar_t* text) {
  char utf8[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  printf("%s %s\n", key, n > 0 ? utf8 : "?");
}

static void version(const wchar_t* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) {
    printf("no-version %lu\n", GetLastError());
    return;
  }
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (!block || !GetFileVersionInfoW(path, 0, size, block)) {
    printf("no-version %lu\n", GetLastError());
    return;
  }
  WORD* translations = NULL;
  UINT length = 0;
  if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translations, &length)) {
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) printf("translation %04x %04x\n", translations[i], translations[i + 1]);
  }
  static const wchar_t* keys[] = {L"CompanyName",      L"FileDescription", L"FileVersion",   L"LegalCopyright",
                                  L"OriginalFilename", L"ProductName",     L"ProductVersion"};
  for (size_t k = 0; translations && length >= 4 && k < sizeof keys / sizeof *keys; ++k) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0], translations[1], keys[k]);
    wchar_t* value = NULL;
    UINT chars = 0;
    if (VerQueryValueW(block, query, (void**)&value, &chars)) {
      wchar_t line[2048];
      swprintf(line, 2048, L"%ls %ls", keys[k], chars ? value : L"");
      put("string", line);
    }
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  if (VerQueryValueW(block, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed) {
    printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  }
}

static void icons(const wchar_t* path) {
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    printf("no-icon %lu\n", GetLastError());
    return;
  }
  HRSRC group = FindResourceW(module, L"VANTORIA_ICON", (LPCWSTR)RT_GROUP_ICON);
  BYTE* directory = group ? (BYTE*)LockResource(LoadResource(module, group)) : NULL;
  if (!directory) {
    printf("no-icon %lu\n", GetLastError());
    return;
  }
  static const int sizes[] = {16, 32, 48, 256};
  for (size_t i = 0; i < sizeof sizes / sizeof *sizes; ++i) {
    int size = sizes[i];
    int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
    HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), (LPCWSTR)RT_ICON) : NULL;
    HICON icon = (HICON)LoadImageW(module, L"VANTORIA_ICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    int width = 0, height = 0;
    ICONINFO info;
    if (icon && GetIconInfo(icon, &info)) {
      BITMAP bitmap;
      HBITMAP shown = info.hbmColor ? info.hbmColor : info.hbmMask;
      if (GetObjectW(shown, sizeof bitmap, &bitmap)) {
        width = bitmap.bmWidth;
        height = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
      }
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
    printf("icon %d %d %lu %dx%d\n", size, id, image ? SizeofResource(module, image) : 0, width, height);
  }
  FreeLibrary(module);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: resource_probe PROGRAM\n");
    return 2;
  }
  version(argv[1]);
  icons(argv[1]);
  return 0;
}
