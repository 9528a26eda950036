/* Starts several programs at the same moment and waits for all of them, so that tests can
   run launchers truly side by side (separate starts through wine come with so much jitter
   that one often finishes before the other begins).

   side_by_side.exe OUT_PREFIX EXE...

   Program n (from 1) gets OUT_PREFIX + "n.out" and "n.err" as its standard output and
   error, and its full exit status is written in hex to OUT_PREFIX + "n.status". Each
   command line is the program's path in double quotes. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#define MAX_PROGRAMS 8

static HANDLE open_output(const wchar_t* prefix, int n, const wchar_t* suffix) {
  wchar_t path[MAX_PATH * 2];
  swprintf(path, sizeof path / sizeof *path, L"%ls%d.%ls", prefix, n, suffix);
  SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc - 2 > MAX_PROGRAMS) {
    fprintf(stderr, "usage: side_by_side.exe OUT_PREFIX EXE...\n");
    return 2;
  }
  const wchar_t* prefix = argv[1];
  const int count = argc - 2;
  HANDLE processes[MAX_PROGRAMS];
  /* Every program is created suspended and all are resumed together, so that none has a
     head start of a whole process creation. */
  HANDLE threads[MAX_PROGRAMS];
  for (int n = 1; n <= count; ++n) {
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = NULL;
    si.hStdOutput = open_output(prefix, n, L"out");
    si.hStdError = open_output(prefix, n, L"err");
    if (si.hStdOutput == INVALID_HANDLE_VALUE || si.hStdError == INVALID_HANDLE_VALUE) return 3;
    wchar_t command_line[MAX_PATH * 2];
    swprintf(command_line, sizeof command_line / sizeof *command_line, L"\"%ls\"", argv[n + 1]);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(argv[n + 1], command_line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si, &pi)) {
      fprintf(stderr, "side_by_side.exe: cannot start %ls: error %lu\n", argv[n + 1], GetLastError());
      return 4;
    }
    CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
    processes[n - 1] = pi.hProcess;
    threads[n - 1] = pi.hThread;
  }
  for (int n = 0; n < count; ++n) ResumeThread(threads[n]);
  WaitForMultipleObjects((DWORD)count, processes, TRUE, INFINITE);
  for (int n = 1; n <= count; ++n) {
    DWORD status = 0;
    GetExitCodeProcess(processes[n - 1], &status);
    wchar_t path[MAX_PATH * 2];
    swprintf(path, sizeof path / sizeof *path, L"%ls%d.status", prefix, n);
    FILE* f = _wfopen(path, L"w");
    if (!f) return 5;
    fprintf(f, "0x%08lX\n", status);
    fclose(f);
  }
  return 0;
}
