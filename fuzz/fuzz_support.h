// What the fuzz targets share: a failed expectation is a finding, so it aborts, which
// libFuzzer records together with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "payload/byte_order.h"

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
  }
}

// The input read as UTF-16 code units, low byte first; an odd last byte is dropped.
inline std::u16string units_of(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  units.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(payload::load_le16(data + i));
  }
  return units;
}

inline bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}
