/* Raises Ctrl+C on the console it shares with whoever started it, lives through it, and
   writes down what it saw; ends with status 7.
   usage: ctrl_c REPORT-FILE
   The report is one line: "raised R got G", R and G 1 or 0. */
#include <stdio.h>
#include <windows.h>

static volatile LONG got = 0;

static BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  InterlockedExchange(&got, 1);
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  SetConsoleCtrlHandler(on_control, TRUE);
  const BOOL raised = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  for (int waited = 0; waited < 5000 && !got; waited += 20) Sleep(20);
  /* Time for a launcher that does not ignore the event to be ended by it. */
  Sleep(500);
  FILE* report = _wfopen(argv[1], L"w");
  if (!report) return 3;
  fprintf(report, "raised %d got %d\n", raised ? 1 : 0, got ? 1 : 0);
  fclose(report);
  return 7;
}
