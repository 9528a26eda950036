#include "pack/json_text.h"

#include <cstdio>

#include "payload/utf.h"

namespace pack {
using namespace payload;

std::string json_string(std::string_view text) {
  const std::string utf8 = lossy_utf8(as_bytes(text));
  std::string out = "\"";
  for (const char c : utf8) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up are negative and would
    // be escaped as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string listing_json(const Listing& listing) {
  std::string out = "{\n  \"kind\": ";
  out += listing.launcher ? "\"launcher\"" : "\"image\"";
  out += ",\n  \"entries\": [";
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& e = listing.entries[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"name\": " + json_string(e.name) + ", \"packed_size\": " + std::to_string(e.packed_size) +
           ", \"size\": " + (e.size ? std::to_string(*e.size) : "null") +
           ", \"digest\": " + json_string(e.digest) + "}";
  }
  out += listing.entries.empty() ? "],\n" : "\n  ],\n";
  out += "  \"launch_target\": " + json_string(listing.launch_target) + ",\n  \"settings\": ";
  if (listing.settings) {
    out += "{\"install_folder\": " + json_string(listing.settings->install_folder) +
           ", \"subsystem\": " + json_string(listing.settings->subsystem) +
           ", \"fast_start\": " + (listing.settings->fast_start ? "true" : "false") +
           ", \"side_by_side\": " + (listing.settings->side_by_side ? "true" : "false") +
           ", \"progress_window\": " + (listing.settings->progress_window ? "true" : "false") +
           ", \"working_dir\": " +
           (listing.settings->working_dir.empty() ? std::string("null")
                                                  : json_string(listing.settings->working_dir)) +
           ", \"args\": [";
    for (std::size_t i = 0; i < listing.settings->args.size(); ++i)
      out += (i ? ", " : "") + json_string(listing.settings->args[i]);
    out += "], \"env\": {";
    for (std::size_t i = 0; i < listing.settings->env.size(); ++i) {
      out += (i ? ", " : "") + json_string(listing.settings->env[i].first) + ": " +
             json_string(listing.settings->env[i].second);
    }
    out += "}}";
  } else {
    out += "null";
  }
  return out + "\n}\n";
}

}  // namespace pack
