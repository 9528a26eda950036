#include <string>

#include "launcher/messages.h"
#include "launcher/payload.h"
#include "launcher/win.h"
#include "payload/pe_headers.h"

namespace launcher {
using namespace payload;

std::span<const unsigned char> payload_image() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  // The loader maps at least the first page of the headers, and the launcher's whole
  // header area fits in it.
  const Expected<PeHeaders> read = read_pe_headers({base, 0x1000}, PeChecks::launcher);
  if (!read) fatal_error("the launcher's own headers cannot be read: " + read.error().message);
  const PeSection* section = find_section(*read, payload_section_name);
  if (!section) {
    fatal_error("the launcher carries no payload image (no " + std::string(payload_section_name) +
                " section); write launchers with vantoria-pack");
  }
  // Beyond its raw data the loader fills a section with zeros, which the image never holds;
  // a payload that can be written or run is not the read-only data the packer made.
  if (section->virtual_size > section->raw_size) {
    fatal_error("the launcher is damaged: its " + std::string(payload_section_name) + " section claims " +
                std::to_string(section->virtual_size) + " bytes but holds " +
                std::to_string(section->raw_size));
  }
  if (section->characteristics & (section_write | section_execute)) {
    fatal_error("the launcher is damaged: its " + std::string(payload_section_name) +
                " section is writable or executable");
  }
  return {base + section->virtual_address, section->virtual_size};
}

}  // namespace launcher
