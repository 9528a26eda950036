// The opt-in progress window: one self-drawn window of the launcher's own class, made only
// once it is due, from user32 and gdi32 loaded then from System32. Every launcher comes
// from one stub without a manifest, so nothing here may need comctl32's version 6 or an
// import that would load the libraries at every start.
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/product_name.h"
#include "launcher/progress_window.h"
#include "launcher/system_library.h"
#include "launcher/win.h"
#include "payload/launcher_settings.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

// Half a second from the start of the process: a run that ends sooner shows nothing.
constexpr ULONGLONG due_after_ms = 500;
// Windows calls a window that has not answered for 5 s "Not Responding"; the loops that
// drive this one come back far more often than that, and it answers at least this often.
constexpr ULONGLONG pump_interval_ms = 50;

// clang-format off
#define USER32_FUNCTIONS(X)                                                                               \
  X(RegisterClassW) X(CreateWindowExW) X(DefWindowProcW) X(DestroyWindow) X(ShowWindow) X(SetWindowPos)   \
  X(PeekMessageW) X(TranslateMessage) X(DispatchMessageW) X(InvalidateRect) X(UpdateWindow) X(BeginPaint) \
  X(EndPaint) X(FillRect) X(FrameRect) X(DrawTextW) X(GetSysColorBrush) X(GetClientRect) X(LoadIconW)     \
  X(LoadCursorW) X(MessageBoxW) X(SetProcessDPIAware) X(GetDC) X(ReleaseDC) X(GetSystemMetrics)          \
  X(SystemParametersInfoW)
#define GDI32_FUNCTIONS(X) X(GetDeviceCaps) X(CreateFontIndirectW) X(SelectObject) X(SetBkMode) X(DeleteObject)
// clang-format on

// The functions the window uses, looked up when it is due.
struct Api {
#define FUNCTION_FIELD(name) decltype(&::name) name = nullptr;
  USER32_FUNCTIONS(FUNCTION_FIELD)
  GDI32_FUNCTIONS(FUNCTION_FIELD)
#undef FUNCTION_FIELD
};

enum class Phase {
  off,      // not asked for, started hidden, or the window could not be made
  waiting,  // not due yet
  shown,
  closed  // shown, then closed by its user: the run goes on without it
};

struct Progress {
  Phase phase = Phase::off;
  std::uint64_t total = 0;    // packed bytes of every entry
  std::uint64_t done = 0;     // of the entries done
  std::uint64_t current = 0;  // the current entry's
  std::uint64_t within = 0;   // of the current entry's, handled
  ULONGLONG next_pump = 0;    // the tick of the next answer (while waiting: when the window is due)
  bool first_run = false;
  int show = SW_SHOWNOACTIVATE;
  std::string install_name;
  std::u16string title;
  std::u16string line;
  Api api;
  HWND window = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  int drawn = -1;  // the bar's length last drawn, in thousandths
};
Progress progress;

int scaled(int pixels) { return MulDiv(pixels, progress.dpi, 96); }

int permille() {
  if (progress.total == 0) return 1000;
  const std::uint64_t done = progress.done + progress.within;
  return done >= progress.total ? 1000 : static_cast<int>(done * 1000 / progress.total);
}

// The application's name: the install folder's, when the launcher has one of its own, else
// the product name of its file properties, else the shared folder's.
std::u16string application_name() {
  if (!is_default_install_folder(progress.install_name)) return utf8_to_utf16(progress.install_name);
  if (HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION)) {
    const HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes) {
      std::u16string name =
          product_name({static_cast<const unsigned char*>(bytes), SizeofResource(nullptr, found)});
      if (!name.empty()) return name;
    }
  }
  return utf8_to_utf16(progress.install_name);
}

void paint(HWND window) {
  const Api& api = progress.api;
  PAINTSTRUCT paint_info;
  const HDC dc = api.BeginPaint(window, &paint_info);
  if (!dc) return;
  RECT client;
  api.GetClientRect(window, &client);
  api.FillRect(dc, &client, api.GetSysColorBrush(COLOR_WINDOW));
  const int margin = scaled(16);
  RECT text{margin, margin, client.right - margin, margin + scaled(22)};
  const HGDIOBJ old_font = progress.font ? api.SelectObject(dc, progress.font) : nullptr;
  api.SetBkMode(dc, TRANSPARENT);
  api.DrawTextW(dc, wide(progress.line), -1, &text,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  if (old_font) api.SelectObject(dc, old_font);
  // A classic bar drawn by hand: a frame, and the part done in the selection colour.
  const RECT bar{margin, text.bottom + scaled(12), client.right - margin, text.bottom + scaled(34)};
  api.FrameRect(dc, &bar, api.GetSysColorBrush(COLOR_BTNSHADOW));
  const int inset = scaled(2) > 1 ? scaled(2) : 2;
  RECT filled{bar.left + inset, bar.top + inset, bar.right - inset, bar.bottom - inset};
  progress.drawn = permille();
  filled.right = filled.left + MulDiv(filled.right - filled.left, progress.drawn, 1000);
  if (filled.right > filled.left) api.FillRect(dc, &filled, api.GetSysColorBrush(COLOR_HIGHLIGHT));
  api.EndPaint(window, &paint_info);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      // Closing the window ends the window, never the run.
      progress.api.DestroyWindow(window);
      progress.window = nullptr;
      progress.phase = Phase::closed;
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills the whole window
    case WM_PAINT:
      paint(window);
      return 0;
    default:
      return progress.api.DefWindowProcW(window, message, w, l);
  }
}

bool load_api() {
  Api& api = progress.api;
  const HMODULE user32 = load_system_library(L"user32.dll");
  const HMODULE gdi32 = load_system_library(L"gdi32.dll");
  if (!user32 || !gdi32) return false;
  bool all = true;
#define LOAD_FUNCTION(module, name) \
  all = all && (api.name = find_function<decltype(api.name)>(module, #name)) != nullptr;
#define FROM_USER32(name) LOAD_FUNCTION(user32, name)
#define FROM_GDI32(name) LOAD_FUNCTION(gdi32, name)
  USER32_FUNCTIONS(FROM_USER32)
  GDI32_FUNCTIONS(FROM_GDI32)
#undef FROM_GDI32
#undef FROM_USER32
#undef LOAD_FUNCTION
  return all;
}

// Makes and shows the window; false when any part of it fails (no desktop, a library or a
// function missing), and the run goes on without it.
bool make_window() {
  if (!load_api()) return false;
  const Api& api = progress.api;
  // Without a manifest the window would be drawn at 96 dpi and stretched by the system.
  api.SetProcessDPIAware();
  if (const HDC screen = api.GetDC(nullptr)) {
    progress.dpi = api.GetDeviceCaps(screen, LOGPIXELSY);
    api.ReleaseDC(nullptr, screen);
  }
  if (progress.dpi <= 0) progress.dpi = 96;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (api.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    progress.font = api.CreateFontIndirectW(&metrics.lfMessageFont);

  progress.title = application_name();
  progress.line = (progress.first_run ? u"Installing " : u"Updating ") + progress.title;
  const HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSW type{};
  type.lpfnWndProc = window_procedure;
  type.hInstance = self;
  type.hIcon = api.LoadIconW(self, L"VANTORIA_ICON");
  type.hCursor = api.LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = L"vantoria-progress";
  if (!api.RegisterClassW(&type)) return false;
  const int width = scaled(440);
  const int height = scaled(130);
  const int x = (api.GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (api.GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  progress.window = api.CreateWindowExW(WS_EX_APPWINDOW, type.lpszClassName, wide(progress.title),
                                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width,
                                        height, nullptr, nullptr, self, nullptr);
  if (!progress.window) return false;
  // Shown without being activated: the window the user is typing in keeps the keyboard.
  // SetWindowPos, unlike a first ShowWindow, is not replaced by the start-up show state.
  if (progress.show == SW_SHOWMINNOACTIVE) {
    api.ShowWindow(progress.window, SW_SHOWMINNOACTIVE);
  } else {
    api.SetWindowPos(progress.window, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  api.UpdateWindow(progress.window);
  return true;
}

void answer_messages() {
  MSG message;
  while (progress.api.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    progress.api.TranslateMessage(&message);
    progress.api.DispatchMessageW(&message);
  }
}

// Destroys the window and takes the messages that brings: under Wine the window leaves the
// screen only once they are taken, and the launcher takes none while the program runs.
void close_window() {
  if (!progress.window) return;
  progress.api.DestroyWindow(progress.window);
  progress.window = nullptr;
  answer_messages();
}

ULONGLONG filetime_units(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

void begin_progress_window(const BinReader& reader, std::u16string_view install_dir,
                           std::string_view install_name) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  int show = SW_SHOWNOACTIVATE;
  if (startup.dwFlags & STARTF_USESHOWWINDOW) {
    switch (startup.wShowWindow) {
      case SW_HIDE:
        return;  // started hidden, as scripts and schedulers start programs: nothing is shown
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
      case SW_FORCEMINIMIZE:
        show = SW_SHOWMINNOACTIVE;
        break;
      default:
        break;
    }
  }
  // The half second counts from the start of the process, as its user sees it.
  ULONGLONG elapsed_ms = 0;
  FILETIME created, exited, kernel, user, now;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    GetSystemTimeAsFileTime(&now);
    if (filetime_units(now) > filetime_units(created))
      elapsed_ms = (filetime_units(now) - filetime_units(created)) / 10000;
  }
  progress.phase = Phase::waiting;
  progress.total = 0;
  for (const PayloadEntry& entry : reader.entries) progress.total += entry.data.size();
  progress.first_run =
      GetFileAttributesW(wide(file_system_path(std::u16string(install_dir)))) == INVALID_FILE_ATTRIBUTES;
  progress.show = show;
  progress.install_name = install_name;
  progress.next_pump = GetTickCount64() + (elapsed_ms < due_after_ms ? due_after_ms - elapsed_ms : 0);
}

void progress_entry(std::uint64_t packed_size) {
  if (progress.phase == Phase::off) return;
  progress.done += progress.current;
  progress.current = packed_size;
  progress.within = 0;
  pump_progress_window();
}

void progress_within(std::uint64_t done, std::uint64_t of) {
  if (progress.phase == Phase::off) return;
  if (of && done <= of)
    progress.within = static_cast<std::uint64_t>(static_cast<double>(progress.current) * done / of);
  pump_progress_window();
}

void pump_progress_window() {
  if (progress.phase != Phase::waiting && progress.phase != Phase::shown) return;
  const ULONGLONG now = GetTickCount64();
  if (now < progress.next_pump) return;
  progress.next_pump = now + pump_interval_ms;
  if (progress.phase == Phase::waiting) {
    if (!make_window()) {
      close_window();
      progress.phase = Phase::off;
      return;
    }
    progress.phase = Phase::shown;
  }
  if (permille() != progress.drawn) progress.api.InvalidateRect(progress.window, nullptr, FALSE);
  answer_messages();
}

void end_progress_window() {
  close_window();
  if (progress.font) progress.api.DeleteObject(progress.font);
  progress.font = nullptr;
  progress.phase = Phase::off;
}

void show_fatal_in_progress_window(std::string_view message) {
  if (progress.phase != Phase::shown && progress.phase != Phase::closed) return;
  // Once: a fatal error while the box is up ends the process without a second one.
  progress.phase = Phase::off;
  close_window();
  progress.api.MessageBoxW(nullptr, wide(utf8_to_utf16(message)), wide(progress.title), MB_OK | MB_ICONERROR);
}

}  // namespace launcher
