// Builds payload images byte by byte for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageBuilder {
  std::vector<unsigned char> bytes;

  ImageBuilder& raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  ImageBuilder& be32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<unsigned char>(v >> s));
    return *this;
  }
  ImageBuilder& magic() { return raw("vantoria"); }
  ImageBuilder& entry(const std::string& name, const std::string& data, const std::string& digest) {
    be32(static_cast<std::uint32_t>(name.size())).raw(name);
    be32(static_cast<std::uint32_t>(data.size())).raw(data);
    return raw(digest);
  }
};
