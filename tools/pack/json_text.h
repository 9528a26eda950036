// The JSON document of --list --json, and the string escaping it needs.
//
// The document (one object, then a line feed):
//   {
//     "kind": "launcher" | "image",
//     "entries": [                      // in image order
//       {"name": STRING, "packed_size": NUMBER, "size": NUMBER | null, "digest": STRING},
//       ...
//     ],
//     "launch_target": STRING,
//     "settings": {"install_folder": STRING, "subsystem": STRING, "fast_start": BOOLEAN,
//                  "side_by_side": BOOLEAN, "progress_window": BOOLEAN, "working_dir": STRING | null,
//                  "args": [STRING, ...], "env": {NAME: STRING, ...}} | null
//   }
// "size" is the decoded size, null when the entry's stream cannot be decoded. "settings" is
// there for every launcher, defaults included, and null for a bare image; "subsystem" is
// "windows", "console" or "other (N)". Names are the reader's lossy UTF-8, what the launcher
// sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pack {

// `text` as a JSON string, quotes included: '"' and '\' get a backslash, control
// characters (and DEL) become \u00XX, everything else stays UTF-8. Ill-formed UTF-8 becomes
// U+FFFD, so that the document is always valid.
std::string json_string(std::string_view text);

struct ListedEntry {
  std::string name;
  std::uint64_t packed_size = 0;
  std::optional<std::uint64_t> size;  // nothing when damaged
  std::string digest;
};

struct ListedSettings {
  std::string install_folder;
  std::string subsystem;
  bool fast_start = false;
  // The launch settings as packed, templates unfilled; an empty working folder is the launcher's.
  std::string working_dir;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool progress_window = false;
  bool side_by_side = false;
};

struct Listing {
  bool launcher = false;
  std::vector<ListedEntry> entries;
  std::string launch_target;
  std::optional<ListedSettings> settings;  // for a launcher
};

std::string listing_json(const Listing& listing);

}  // namespace pack
