// The payload image that the build placed in the launcher's read-only data.
#pragma once

#include <cstdint>
#include <span>

extern "C" const unsigned char vantoria_payload[];
extern "C" const std::uint64_t vantoria_payload_size;

inline std::span<const unsigned char> payload_image() {
  return {vantoria_payload, static_cast<std::size_t>(vantoria_payload_size)};
}
