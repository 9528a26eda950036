#include <string>

#include "messages.h"
#include "payload.h"
#include "pe_headers.h"
#include "win.h"

std::span<const unsigned char> payload_image() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  // The loader maps at least the first page of the headers, and the launcher's whole
  // header area fits in it.
  const PeHeadersResult read = read_pe_headers({base, 0x1000});
  if (!read.headers) fatal_error("the launcher's own headers cannot be read: " + read.error);
  const PeSection* section = find_section(*read.headers, payload_section_name);
  if (!section) {
    fatal_error("the launcher carries no payload image (no " + std::string(payload_section_name) +
                " section); write launchers with vantoria-pack");
  }
  return {base + section->virtual_address, section->virtual_size};
}
