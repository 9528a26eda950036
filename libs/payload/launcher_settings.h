// The settings a launcher may carry beside its payload: the install folder's name, in a
// section of their own, so that the payload image and its format stay as they are.
//
//   magic          4 bytes, "VSET"
//   version        2 bytes, unsigned, big-endian: 1
//   name length N  2 bytes, unsigned, big-endian
//   install name   N bytes of UTF-8: one folder name below the local application data
//   flags          versions 2 and 3: 4 bytes, unsigned, big-endian; bit 0 the fast start,
//                  bit 1 side-by-side versions, bit 2 the progress window, every other bit zero
//   launch         version 3 only: the working folder (2-byte length, UTF-8; empty for the
//                  launcher's own), the count of arguments (2 bytes) and each argument
//                  (2-byte length, UTF-8), the count of variables (2 bytes) and each variable's
//                  name and value (each a 2-byte length, UTF-8); every length big-endian
//
// A launcher carries the lowest version that holds what it uses: one without flags
// and the launch settings carries version 1, so its bytes are those of a launcher packed
// before the flags existed.
// A launcher without the section installs into "vantoria". Whether it is a console
// program is the subsystem field of its own headers, not a setting.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace payload {

inline constexpr std::string_view settings_section_name = ".vsetup";
inline constexpr std::string_view settings_magic = "VSET";
inline constexpr std::uint16_t settings_version = 1;
inline constexpr std::uint16_t settings_version_with_flags = 2;
inline constexpr std::uint16_t settings_version_with_launch = 3;
inline constexpr std::uint32_t fast_start_flag = 1;
inline constexpr std::uint32_t side_by_side_flag = 2;
inline constexpr std::uint32_t progress_window_flag = 4;
inline constexpr std::string_view default_install_name = "vantoria";
// Far below what a path may hold, so that every entry still has room under it.
inline constexpr std::size_t longest_install_name = 100;  // UTF-16 units

// A launcher of another install name writes this file into the folder when it makes it: its
// clean reinstall removes the whole folder only when the folder holds it (or nothing).
inline constexpr std::string_view owner_marker_name = ".vantoria-owner";
inline constexpr std::u16string_view owner_marker_wide_name = u".vantoria-owner";

// Folders under the local application data that Windows and other programs keep their
// files in: no install name may be one of them.
inline constexpr std::string_view shared_local_folders[] = {"Temp",
                                                            "Programs",
                                                            "Microsoft",
                                                            "Packages",
                                                            "Publishers",
                                                            "VirtualStore",
                                                            "CrashDumps",
                                                            "D3DSCache",
                                                            "ConnectedDevicesPlatform",
                                                            "PlaceholderTileLogoFolder",
                                                            "Comms",
                                                            "Application Data",
                                                            "History",
                                                            "Temporary Internet Files"};

struct LaunchVariable {
  std::string name;
  std::string value;  // a template
  bool operator==(const LaunchVariable&) const = default;
};

struct LauncherSettings {
  std::string install_name;  // UTF-8
  bool fast_start = false;   // trust the record of the last start for unchanged files
  // Each version in a folder of its own below the install folder (never the default one).
  bool side_by_side = false;
  bool progress_window = false;  // a window while a long bringing up to date runs
  // How the program is started; templates (check_template), all UTF-8.
  std::string working_dir;  // empty: the launcher's own working folder
  std::vector<std::string> args;  // put before the user's arguments
  std::vector<LaunchVariable> env;  // set after the launcher's own environment

  bool has_launch_settings() const { return !working_dir.empty() || !args.empty() || !env.empty(); }
};

// The variable the launcher sets to its own file name for the program.
inline constexpr std::string_view app_name_variable = "VANTORIA_APPNAME";

// Fails when `name` cannot be the name of a variable set for the program: it must be
// non-empty printable ASCII without "=", blanks or braces, and not app_name_variable in any
// letter case (the launcher sets that one itself).
Expected<void> check_variable_name(std::string_view name);

// Fails when `text` is not a template the launcher can fill in: "{install_dir}" (the folder
// the program runs from), "{app_dir}" (the application's stable folder), "{launcher_dir}"
// (the launcher's own folder), "{env:NAME}" (the launcher's own value of NAME, empty when
// unset; NAME as check_variable_name judges it, app_name_variable aside), "{{" and "}}"
// (braces); anything else in braces, or a lone brace, is refused.
Expected<void> check_template(std::string_view text);

// Fails when `text` cannot be the program's working folder: "{install_dir}", "{app_dir}"
// or "{launcher_dir}", alone or followed by "\" (or "/") and folder names Windows can hold
// (no "." or "..", no braces). On success, `below_install_dir` (when given) is set to the
// folder names after "{install_dir}" or "{app_dir}", joined by "\\", or to nothing for
// "{launcher_dir}" and for a bare root.
Expected<void> check_working_dir(std::string_view text, std::string* below_install_dir = nullptr);

// Fails when `name` cannot be the install folder's name: it must be one folder name
// that Windows can hold (windows_name_fault, and no "/") of at most longest_install_name
// UTF-16 units, valid UTF-8, none of shared_local_folders as Windows reads names
// (windows_reads_as), and without "~" (it may be the short name of another folder).
// The packer and the launcher both judge a name by this.
Expected<void> check_install_name(std::string_view name);

// Whether `name` is the folder of launchers packed without an install name, whose clean
// reinstall removes it whole, marker or not.
bool is_default_install_folder(std::string_view name);

// Whether the entry's name puts a file or folder at the top of the install folder that
// Windows takes for the owner marker.
bool may_name_owner_marker(std::string_view entry_name);

// Fails when the launch settings are not ones the launcher can use: each as the checks
// above judge it, and all together at most 32767 bytes.
Expected<void> check_launch_settings(const LauncherSettings& settings);

// The section's bytes.
std::vector<unsigned char> settings_bytes(const LauncherSettings& settings);

// The settings in `bytes`, checked as the packer checks them: a launcher edited by hand may
// hold anything. Bytes after the name (and the flags) are the section's filler and must be
// zero; a flag this launcher does not know is refused, and so are side-by-side versions in
// the default install folder, where other applications' launchers would remove them.
Expected<LauncherSettings> parse_settings(std::span<const unsigned char> bytes);

}  // namespace payload
