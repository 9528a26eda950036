// Builds payload images byte by byte for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bin_reader.h"
#include "messages_host.h"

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

// The message of the fatal error that parsing `image` ends with, or "(parsed)".
inline std::string fatal_message_of(const std::vector<unsigned char>& image) {
  try {
    BinReader::parse(image);
  } catch (const FatalError& e) {
    EXPECT_EQ(e.file, "libs/portable/src/bin_reader.cpp");
    return e.what();
  }
  return "(parsed)";
}
