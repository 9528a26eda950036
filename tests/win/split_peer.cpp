// Shows how command lines split, for the end-to-end tests.
//
//   split_peer.exe --lines FILE   for each line of FILE (a command line as UTF-16 code
//                                 units, four hex digits each) prints "ours" and "peer"
//                                 lines: the words of split_command_line and of the
//                                 system's CommandLineToArgvW, each in its debug form.
//   split_peer.exe ... --empty-line  empties its own command line in place first, so that
//                                 the own-path fallback runs (a started process cannot be
//                                 given an empty command line under Wine), then goes on as:
//   split_peer.exe [anything]     prints what the launcher would make of its own command
//                                 line: a "line" line (the raw command line, or "absent"),
//                                 "name" and "arg" lines (read_arguments), a "modes"
//                                 line (install, quick support, clean reinstall as 0/1)
//                                 and a "forwarded" line.
// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, which it needs
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line.h"
#include "payload/debug_form.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

namespace {

void put_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::u16string decode_hex(const std::string& hex) {
  std::u16string out;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    out += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
  }
  return out;
}

std::string words_line(const char* label, const std::vector<std::u16string>& words) {
  std::string line = label;
  for (const auto& word : words) {
    line += ' ';
    line += debug_form(word);
  }
  return line;
}

int compare_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) return 2;
  std::string hex;
  while (std::getline(in, hex)) {
    if (!hex.empty() && hex.back() == '\r') hex.pop_back();
    const std::u16string line = decode_hex(hex);
    put_line(words_line("ours", split_command_line(line.c_str(), u"(own path)")));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    if (argv == nullptr) return 3;
    std::vector<std::u16string> peer;
    for (int i = 0; i < count; ++i) peer.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    LocalFree(argv);
    put_line(words_line("peer", peer));
  }
  return 0;
}

}  // namespace

int wmain() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare "\n"
  wchar_t* raw = GetCommandLineW();
  if (raw != nullptr && std::wstring_view(raw).ends_with(L" --empty-line")) raw[0] = L'\0';
  const Arguments arguments = read_arguments();
  if (arguments.user_args.size() == 2 && arguments.user_args[0] == "--lines") {
    return compare_lines(arguments.user_args[1]);
  }
  put_line(raw == nullptr ? std::string("line absent")
                          : "line " + debug_form(reinterpret_cast<const char16_t*>(raw)));
  put_line("name " + debug_form(utf8_to_utf16(arguments.invocation_name)));
  for (const auto& arg : arguments.user_args) put_line("arg " + debug_form(utf8_to_utf16(arg)));
  LaunchModes modes;
  detect_name_modes(modes, arguments.invocation_name, arguments.user_args);
  modes.clean_reinstall = decide_clean_reinstall(modes.named_install, arguments.user_args);
  std::string flags = "modes ";
  flags += modes.named_install ? '1' : '0';
  flags += modes.named_quick_support ? '1' : '0';
  flags += modes.clean_reinstall ? '1' : '0';
  put_line(flags);
  std::vector<std::u16string> forwarded;
  for (const auto& arg : choose_forwarded_args(modes, std::vector<std::string>(arguments.user_args))) {
    forwarded.push_back(utf8_to_utf16(arg));
  }
  put_line(words_line("forwarded", forwarded));
  return 0;
}
