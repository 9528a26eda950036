#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "launcher/console_control.h"
#include "launcher/launch.h"
#include "launcher/launch_args.h"
#include "launcher/launch_checks.h"
#include "launcher/messages.h"
#include "launcher/win.h"
#include "payload/debug_form.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

struct EnvironmentStringsFree {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};
using EnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsFree>;

std::u16string own_module_path() {
  std::optional<std::u16string> path = own_module_file();
  if (!path) fatal_windows_error(GetLastError());
  return std::move(*path);
}

// The launcher's own standard handles, duplicated as inheritable; null for a missing one.
std::array<UniqueHandle, 3> inheritable_std_handles() {
  std::array<UniqueHandle, 3> handles;
  // The order matters: launch_program takes index 0 as input, 1 as output and 2 as error.
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE own = GetStdHandle(which[i]);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    HANDLE duplicate = nullptr;
    // A handle that cannot be duplicated is one the child cannot use either: it gets none.
    if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicate, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      handles[i].reset(duplicate);
    }
  }
  return handles;
}

[[noreturn]] void failed_to_execute(std::u16string_view own_name, std::string_view why,
                                    payload::CodePlace where = std::source_location::current()) {
  fatal_error("failed to execute " + debug_form(own_name, SingleQuotes::kept) + ": " + std::string(why),
              where);
}

[[noreturn]] void failed_to_execute(std::u16string_view own_name, DWORD error,
                                    std::u16string_view subject = {},
                                    payload::CodePlace where = std::source_location::current()) {
  failed_to_execute(own_name, describe_windows_error(error, subject), where);
}

// TRUE ends the handling of the event here; FALSE passes it to the next handler, in the end the
// default one, which ends the process.
BOOL WINAPI console_event_handler(DWORD event) { return ignores_console_event(event) ? TRUE : FALSE; }

}  // namespace

std::uint32_t launch_program(const std::u16string& launch_path, std::u16string_view install_dir,
                             std::u16string_view app_dir, std::vector<std::string> forwarded_args,
                             const OwnSettings& own) {
  print_message("executing " + utf16_to_utf8_lossy(launch_path) + "\n");

  const std::u16string own_path = own_module_path();
  const std::optional<std::u16string_view> own_name_view = file_name_of(own_path);
  if (!own_name_view) fatal_error(missing_value_message);
  const std::u16string own_name(*own_name_view);

  std::u16string environment;
  std::u16string working_dir;
  std::u16string command_line;
  {
    SetLastError(ERROR_SUCCESS);
    const EnvironmentStrings current(GetEnvironmentStringsW());
    // The block is a copy the call allocates, and not every system says why it failed.
    const DWORD error = GetLastError();
    const char16_t* block_in = reinterpret_cast<const char16_t*>(current.get());
    if (!block_in) failed_to_execute(own_name, error == ERROR_SUCCESS ? DWORD{ERROR_NOT_ENOUGH_MEMORY} : error);

    const std::u16string_view own_dir(own_path.data(), own_path.size() - own_name.size() - 1);
    const TemplateValues values{install_dir, app_dir, own_dir, block_in};
    std::vector<std::string> args;
    for (const std::string& arg : own.args) args.push_back(utf16_to_utf8_lossy(fill_template(arg, values)));
    args.insert(args.end(), std::make_move_iterator(forwarded_args.begin()),
                std::make_move_iterator(forwarded_args.end()));
    std::vector<std::u16string> variables;
    for (const LaunchVariable& variable : own.env)
      variables.push_back(utf8_to_utf16(variable.name) + u'=' + fill_template(variable.value, values));
    if (!own.working_dir.empty()) working_dir = fill_template(own.working_dir, values);

    command_line = child_command_line(launch_path, args);
    // Windows would cut a longer line silently, and cmd.exe would run parts of an argument.
    if (const std::optional<std::string> refusal = launch_refusal(launch_path, args, command_line.size())) {
      failed_to_execute(own_name, *refusal);
    }
    std::optional<std::u16string> block = child_environment_block(block_in, own_name, variables);
    if (!block) failed_to_execute(own_name, DWORD{ERROR_NOT_ENOUGH_MEMORY});
    environment = std::move(*block);
  }
  if (!working_dir.empty()) {
    const DWORD attributes = GetFileAttributesW(wide(working_dir));
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError()
                        : attributes & FILE_ATTRIBUTE_DIRECTORY ? DWORD{ERROR_SUCCESS}
                                                                : DWORD{ERROR_DIRECTORY};
    if (error != ERROR_SUCCESS) {
      // The folder goes first: the system's text does not name it.
      failed_to_execute(own_name, utf16_to_utf8_lossy(working_dir) + ": " + describe_windows_error(error));
    }
  }
  const bool console = own.console;

  // From here on the program owns the console's interrupt keys; a handler (not the
  // ignore flag, which the child would inherit) keeps the launcher waiting for it.
  if (console) SetConsoleCtrlHandler(console_event_handler, TRUE);

  PROCESS_INFORMATION child{};
  {
    std::array<UniqueHandle, 3> std_handles = inheritable_std_handles();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.hStdInput = std_handles[0].get();
    startup.hStdOutput = std_handles[1].get();
    startup.hStdError = std_handles[2].get();
    if (std_handles[0] || std_handles[1] || std_handles[2]) startup.dwFlags = STARTF_USESTDHANDLES;
    // A shortcut's "Run" setting (or "start /max") and the shortcut itself were meant for
    // the program, which the launcher stands in for: they pass on; nothing else does.
    STARTUPINFOW own{};
    GetStartupInfoW(&own);
    if (own.dwFlags & STARTF_USESHOWWINDOW) {
      startup.dwFlags |= STARTF_USESHOWWINDOW;
      startup.wShowWindow = own.wShowWindow;
    }
    if ((own.dwFlags & STARTF_TITLEISLINKNAME) && own.lpTitle) {
      startup.dwFlags |= STARTF_TITLEISLINKNAME;
      startup.lpTitle = own.lpTitle;
    }

    const BOOL created =
        CreateProcessW(wide(file_system_path(launch_path, long_program_path_from)),
                       reinterpret_cast<wchar_t*>(command_line.data()), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       working_dir.empty() ? nullptr : wide(working_dir), &startup, &child);
    const DWORD error = GetLastError();
    if (!created) {
      for (UniqueHandle& handle : std_handles) handle.reset();
      failed_to_execute(own_name, error, launch_path);
    }
  }  // the child holds its own copies of the standard handles now

  UniqueHandle process(child.hProcess);
  UniqueHandle thread(child.hThread);
  environment = {};
  DWORD error = ERROR_SUCCESS;
  DWORD exit_code = 0;
  const DWORD waited = WaitForSingleObject(process.get(), INFINITE);
  if (waited != WAIT_OBJECT_0) {
    error = waited == WAIT_FAILED ? GetLastError() : waited;
  } else if (!GetExitCodeProcess(process.get(), &exit_code)) {
    error = GetLastError();
  }
  thread.reset();
  process.reset();
  if (error != ERROR_SUCCESS) failed_to_execute(own_name, error);
  return exit_code;
}

}  // namespace launcher
