// The launcher's command line: splitting it into arguments, the launch modes that the
// starting name and the arguments select, and the arguments the started program gets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace launcher {
using namespace payload;

struct LaunchModes {
  bool named_install = false;
  bool named_quick_support = false;
  bool clean_reinstall = false;
};

struct Arguments {
  std::string invocation_name;
  std::vector<std::string> user_args;
};

// Reads the process command line and converts every argument to UTF-8; an argument that
// is not valid Unicode is a fatal error. Windows only.
Arguments read_arguments();

// Splits a NUL-terminated command line (null when absent) into its arguments; never empty.
// An absent or empty command line gives one argument, `own_path` (the program's own file
// path, empty when it cannot be had), which is only read in that case.
std::vector<std::u16string> split_command_line(const char16_t* command_line, std::u16string own_path);

// True when the command line is absent or empty, i.e. when the split needs the own path.
inline bool needs_own_path(const char16_t* command_line) {
  return command_line == nullptr || *command_line == u'\0';
}

// Converts split arguments to UTF-8; fails on the first one with an unpaired surrogate,
// naming it.
Expected<Arguments> to_arguments(const std::vector<std::u16string>& split);

// Sets named_install and named_quick_support; both stay false when there are user arguments.
void detect_name_modes(LaunchModes& modes, std::string_view invocation_name,
                       const std::vector<std::string>& user_args);

bool decide_clean_reinstall(bool named_install, const std::vector<std::string>& user_args);

// Takes `user_args` over: they are what is forwarded unless a name mode says otherwise.
std::vector<std::string> choose_forwarded_args(const LaunchModes& modes,
                                               std::vector<std::string>&& user_args);

}  // namespace launcher
