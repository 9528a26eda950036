#include <cstdint>
#include <string>
#include <utility>

#include "launcher/messages.h"
#include "launcher/payload.h"
#include "launcher/win.h"
#include "payload/launcher_settings.h"
#include "payload/pe_headers.h"

namespace launcher {
using namespace payload;

namespace {

const unsigned char* own_base() { return reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr)); }

PeHeaders own_headers() {
  // The loader maps at least the first page of the headers, and the launcher's whole
  // header area fits in it.
  Expected<PeHeaders> read = read_pe_headers({own_base(), 0x1000}, PeChecks::launcher);
  if (!read) fatal_error("the launcher's own headers cannot be read: " + read.error().message);
  return std::move(*read);
}

// The bytes of a section the packer wrote, as loaded. Beyond its raw data the loader fills
// a section with zeros, which the packer never writes; one that can be written or run is
// not the read-only data the packer made.
std::span<const unsigned char> packed_section(const PeSection& section) {
  if (section.virtual_size > section.raw_size) {
    fatal_error("the launcher is damaged: its " + section.name + " section claims " +
                std::to_string(section.virtual_size) + " bytes but holds " +
                std::to_string(section.raw_size));
  }
  if (section.characteristics & (section_write | section_execute)) {
    fatal_error("the launcher is damaged: its " + section.name + " section is writable or executable");
  }
  return {own_base() + section.virtual_address, section.virtual_size};
}

}  // namespace

std::span<const unsigned char> payload_image() {
  const PeHeaders headers = own_headers();
  const PeSection* section = find_section(headers, payload_section_name);
  if (!section) {
    fatal_error("the launcher carries no payload image (no " + std::string(payload_section_name) +
                " section); write launchers with vantoria-pack");
  }
  return packed_section(*section);
}

OwnSettings own_settings() {
  const PeHeaders headers = own_headers();
  OwnSettings own{std::string(default_install_name), headers.subsystem == console_subsystem};
  if (const PeSection* section = find_section(headers, settings_section_name)) {
    Expected<LauncherSettings> settings = parse_settings(packed_section(*section));
    if (!settings) fatal_error(settings.error());
    own.install_name = std::move(settings->install_name);
    own.fast_start = settings->fast_start;
  }
  return own;
}

}  // namespace launcher
