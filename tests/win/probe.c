/* Packed as the application in the end-to-end tests: writes down what it was started with
   and ends with the exit code it is told.

   Environment:
     VANTORIA_PROBE_OUT   the file to write the record to (required; nothing is written without it)
     VANTORIA_PROBE_EXIT  the exit code, in decimal (default 0)
     VANTORIA_PROBE_SAY   a line to write to standard output, when set

   The record is one "key value" line each, every text given as its UTF-16 code units in
   four hex digits (so that any text survives), an empty text as "-":
     cmdline  the raw command line (GetCommandLineW)
     arg      each element of CommandLineToArgvW, in order (argv[0] included)
     appname  VANTORIA_APPNAME, or the line "appname-unset"
     envname  the name of each environment variable, in the order the block holds them
     envvar   each whole "NAME=value" string of the block, in the same order
     cwd      the working directory
     stdin / stdout / stderr   1 when the standard handle is there, 0 when it is not
     usestdhandles             1 when STARTF_USESTDHANDLES was set by the parent
     showwindow  wShowWindow in decimal when STARTF_USESHOWWINDOW was set, else "-"
     linktitle   lpTitle when STARTF_TITLEISLINKNAME was set; the line "linktitle-unset"
                 when it was not */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void put_text(FILE* f, const char* key, const wchar_t* text, size_t length) {
  fprintf(f, "%s ", key);
  if (length == 0) fputc('-', f);
  for (size_t i = 0; i < length; ++i) fprintf(f, "%04x", (unsigned)(unsigned short)text[i]);
  fputc('\n', f);
}

static int has_handle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != NULL && h != INVALID_HANDLE_VALUE;
}

/* Length of the name of a "NAME=value" string; a leading "=" is part of the name. */
static int name_length(const wchar_t* variable) {
  const wchar_t* equals = variable[0] ? wcschr(variable + 1, L'=') : NULL;
  return equals ? (int)(equals - variable) : (int)wcslen(variable);
}

static void put_environment(FILE* f) {
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) put_text(f, "envname", p, name_length(p));
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) put_text(f, "envvar", p, wcslen(p));
  FreeEnvironmentStringsW(block);
}

static wchar_t* get_variable(const wchar_t* name, DWORD* length) {
  DWORD size = GetEnvironmentVariableW(name, NULL, 0);
  if (size == 0) return NULL;
  wchar_t* value = calloc(size, sizeof *value);
  *length = GetEnvironmentVariableW(name, value, size);
  return value;
}

int wmain(void) {
  DWORD length = 0;
  wchar_t* out_path = get_variable(L"VANTORIA_PROBE_OUT", &length);
  wchar_t* exit_text = get_variable(L"VANTORIA_PROBE_EXIT", &length);
  UINT exit_code = exit_text ? (UINT)wcstoul(exit_text, NULL, 10) : 0;

  DWORD say_length = 0;
  wchar_t* say = get_variable(L"VANTORIA_PROBE_SAY", &say_length);
  if (say && has_handle(STD_OUTPUT_HANDLE)) {
    char bytes[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, say, (int)say_length, bytes, sizeof bytes - 1, NULL, NULL);
    bytes[n] = '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, (DWORD)n + 1, &written, NULL);
  }

  if (out_path) {
    FILE* f = _wfopen(out_path, L"w");
    if (!f) return 100;
    const wchar_t* command_line = GetCommandLineW();
    put_text(f, "cmdline", command_line, wcslen(command_line));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line, &argc);
    for (int i = 0; argv && i < argc; ++i) put_text(f, "arg", argv[i], wcslen(argv[i]));
    DWORD app_length = 0;
    wchar_t* app = get_variable(L"VANTORIA_APPNAME", &app_length);
    if (app) {
      put_text(f, "appname", app, app_length);
    } else {
      fprintf(f, "appname-unset\n");
    }
    put_environment(f);
    wchar_t cwd[4096];
    DWORD cwd_length = GetCurrentDirectoryW(4096, cwd);
    put_text(f, "cwd", cwd, cwd_length);
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    fprintf(f, "stdin %d\nstdout %d\nstderr %d\nusestdhandles %d\n", has_handle(STD_INPUT_HANDLE),
            has_handle(STD_OUTPUT_HANDLE), has_handle(STD_ERROR_HANDLE),
            (startup.dwFlags & STARTF_USESTDHANDLES) != 0);
    if (startup.dwFlags & STARTF_USESHOWWINDOW) {
      fprintf(f, "showwindow %u\n", (unsigned)startup.wShowWindow);
    } else {
      fprintf(f, "showwindow -\n");
    }
    if ((startup.dwFlags & STARTF_TITLEISLINKNAME) && startup.lpTitle) {
      put_text(f, "linktitle", startup.lpTitle, wcslen(startup.lpTitle));
    } else {
      fprintf(f, "linktitle-unset\n");
    }
    fclose(f);
  }
  return (int)exit_code;
}
