// The payload image that the packer placed in the launcher's executable.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "payload/launcher_settings.h"

namespace launcher {
// The bytes of the launcher's payload section, found through the headers of the
// launcher's own module; its length is the section's virtual size. A launcher without
// that section ends with a fatal error. Windows only.
std::span<const unsigned char> payload_image();

// What the packer chose for this launcher beside its payload.
struct OwnSettings {
  std::string install_name;  // UTF-8: "vantoria" unless the launcher carries settings
  bool console = false;      // built for the console subsystem
  bool fast_start = false;   // trusts the record of the last start for unchanged files
  bool side_by_side = false;  // each version in a folder of its own below the install folder
  bool progress_window = false;  // shows a window while a long extraction runs
  // How the program is started: templates, empty unless the packer was given them.
  std::string working_dir;
  std::vector<std::string> args;
  std::vector<payload::LaunchVariable> env;
};

// The settings section of the launcher's own module and its subsystem, read once. A
// launcher with damaged settings ends with a fatal error. Windows only.
OwnSettings own_settings();

}  // namespace launcher
