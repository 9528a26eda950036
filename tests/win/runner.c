/* Starts a program with an exact command line and reports its full 32-bit exit status,
   which "wine" itself cuts to 8 bits.

   runner.exe [--no-handles] [--closed-stdout] [--kill-after MS] [--env NAME=VALUE]...
              [--unset NAME]... [--outlive-ctrl-c] [--show SW] [--link-title TEXT]
              --status FILE APP CMDLINE_HEX

   APP is the program's path ("-" to let Windows take it from the command line);
   CMDLINE_HEX is the command line as UTF-16 code units, four hex digits each, so that
   any text - unpaired surrogates included - can be given. "" stands for an absent
   (NULL) command line, "-" for an empty one, "@FILE" for the hex text held in FILE (for
   lines too long to pass on the runner's own command line). --outlive-ctrl-c keeps the
   runner alive through Ctrl+C on its console, by a handler of its own that the program
   does not inherit, so that it can report how the program took it. --show gives the
   program STARTF_USESHOWWINDOW with that wShowWindow, --link-title STARTF_TITLEISLINKNAME
   with that lpTitle, as a shortcut's "Run" setting and the shortcut itself do. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static wchar_t* decode_hex(const wchar_t* hex) {
  size_t n = wcslen(hex) / 4;
  wchar_t* out = calloc(n + 1, sizeof *out);
  for (size_t i = 0; i < n; ++i) {
    wchar_t digits[5] = {hex[4 * i], hex[4 * i + 1], hex[4 * i + 2], hex[4 * i + 3], 0};
    out[i] = (wchar_t)wcstoul(digits, NULL, 16);
  }
  return out;
}

/* The hex text of a file, as UTF-16; exits on failure. */
static wchar_t* read_hex_file(const wchar_t* path) {
  FILE* f = _wfopen(path, L"rb");
  if (!f) exit(4);
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  wchar_t* text = calloc((size_t)size + 1, sizeof *text);
  for (long k = 0; k < size; ++k) text[k] = (wchar_t)fgetc(f);
  fclose(f);
  return text;
}

static BOOL WINAPI outlive(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

static void fail(const char* what) {
  fprintf(stderr, "runner: %s failed with error %lu\n", what, GetLastError());
  exit(3);
}

int wmain(int argc, wchar_t** argv) {
  BOOL no_handles = FALSE, closed_stdout = FALSE;
  DWORD kill_after = INFINITE;
  const wchar_t* status_path = NULL;
  const wchar_t* link_title = NULL;
  int show = -1;
  int i = 1;
  for (; i < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; ++i) {
    if (!wcscmp(argv[i], L"--no-handles")) no_handles = TRUE;
    else if (!wcscmp(argv[i], L"--closed-stdout")) closed_stdout = TRUE;
    else if (!wcscmp(argv[i], L"--outlive-ctrl-c")) SetConsoleCtrlHandler(outlive, TRUE);
    else if (!wcscmp(argv[i], L"--kill-after") && i + 1 < argc) kill_after = wcstoul(argv[++i], NULL, 10);
    else if (!wcscmp(argv[i], L"--status") && i + 1 < argc) status_path = argv[++i];
    else if (!wcscmp(argv[i], L"--show") && i + 1 < argc) show = (int)wcstoul(argv[++i], NULL, 10);
    else if (!wcscmp(argv[i], L"--link-title") && i + 1 < argc) link_title = argv[++i];
    else if (!wcscmp(argv[i], L"--env") && i + 1 < argc) {
      wchar_t* pair = _wcsdup(argv[++i]);
      wchar_t* eq = wcschr(pair, L'=');
      if (!eq) return 2;
      *eq = 0;
      SetEnvironmentVariableW(pair, eq + 1);
    } else if (!wcscmp(argv[i], L"--unset") && i + 1 < argc) SetEnvironmentVariableW(argv[++i], NULL);
    else return 2;
  }
  if (argc - i != 2 || !status_path) {
    fprintf(stderr, "usage: runner.exe [options] --status FILE APP CMDLINE_HEX\n");
    return 2;
  }
  const wchar_t* app = wcscmp(argv[i], L"-") ? argv[i] : NULL;
  wchar_t* command_line = NULL;
  if (!wcscmp(argv[i + 1], L"-")) command_line = calloc(1, sizeof(wchar_t));
  else if (argv[i + 1][0] == L'@') command_line = decode_hex(read_hex_file(argv[i + 1] + 1));
  else if (argv[i + 1][0]) command_line = decode_hex(argv[i + 1]);

  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  DWORD flags = 0;
  BOOL inherit = TRUE;
  HANDLE pipe_read = NULL, pipe_write = NULL;
  if (no_handles) {
    /* As when started from the desktop: no standard handles at all. */
    SetStdHandle(STD_INPUT_HANDLE, NULL);
    SetStdHandle(STD_OUTPUT_HANDLE, NULL);
    SetStdHandle(STD_ERROR_HANDLE, NULL);
    flags |= DETACHED_PROCESS;
    inherit = FALSE;
  } else if (closed_stdout) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    if (!CreatePipe(&pipe_read, &pipe_write, &sa, 0)) fail("CreatePipe");
    CloseHandle(pipe_read);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = pipe_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }

  if (show >= 0) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)show;
  }
  if (link_title) {
    si.dwFlags |= STARTF_TITLEISLINKNAME;
    si.lpTitle = (wchar_t*)link_title;
  }

  PROCESS_INFORMATION pi;
  if (!CreateProcessW(app, command_line, NULL, NULL, inherit, flags, NULL, NULL, &si, &pi)) {
    DWORD error = GetLastError();
    FILE* f = _wfopen(status_path, L"w");
    if (f) {
      fprintf(f, "start-failed %lu\n", error);
      fclose(f);
    }
    return 4;
  }
  if (pipe_write) CloseHandle(pipe_write);
  BOOL killed = FALSE;
  if (WaitForSingleObject(pi.hProcess, kill_after) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, INFINITE);
    killed = TRUE;
  }
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  FILE* f = _wfopen(status_path, L"w");
  if (!f) fail("writing the status file");
  fprintf(f, "%s0x%08lX\n", killed ? "killed " : "", status);
  fclose(f);
  return 0;
}
