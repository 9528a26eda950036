/* Asks the top-level window of a title to close, as its close button does.
   usage: close_window TITLE
   Status 0 once WM_CLOSE was posted to it, 1 when no such window appeared within 10 s. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  for (int waited = 0; waited < 10000; waited += 20) {
    HWND window = FindWindowW(NULL, argv[1]);
    if (window) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 3;
    Sleep(20);
  }
  return 1;
}
