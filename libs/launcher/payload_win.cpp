#include <cstdint>
#include <string>
#include <string_view>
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
  Expected<PeHeaders> read = read_pe_headers({own_base(), launcher_headers_size}, PeChecks::launcher);
  if (!read) fatal_error("the launcher's own headers cannot be read: " + read.error().message);
  return std::move(*read);
}

// The section `name` the packer wrote, checked as the packer's --verify checks it, or null.
const PeSection* own_section(const PeHeaders& headers, std::string_view name) {
  Expected<const PeSection*> found = packed_section(headers, name);
  if (!found) fatal_error(found.error());
  return *found;
}

std::span<const unsigned char> loaded_bytes(const PeSection& section) {
  return {own_base() + section.virtual_address, section.virtual_size};
}

}  // namespace

std::span<const unsigned char> payload_image() {
  const PeHeaders headers = own_headers();
  const PeSection* section = own_section(headers, payload_section_name);
  if (!section) {
    fatal_error("the launcher carries no payload image (no " + std::string(payload_section_name) +
                " section); write launchers with vantoria-pack");
  }
  return loaded_bytes(*section);
}

OwnSettings own_settings() {
  const PeHeaders headers = own_headers();
  OwnSettings own;
  own.install_name = default_install_name;
  own.console = headers.subsystem == console_subsystem;
  if (const PeSection* section = own_section(headers, settings_section_name)) {
    Expected<LauncherSettings> settings = parse_settings(loaded_bytes(*section));
    if (!settings) fatal_error(settings.error());
    own.install_name = std::move(settings->install_name);
    own.fast_start = settings->fast_start;
    own.side_by_side = settings->side_by_side;
    own.progress_window = settings->progress_window;
    own.working_dir = std::move(settings->working_dir);
    own.args = std::move(settings->args);
    own.env = std::move(settings->env);
  }
  return own;
}

}  // namespace launcher
