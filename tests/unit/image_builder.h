// Builds payload images byte by byte for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/bin_reader.h"
#include "payload/byte_order.h"

using namespace payload;

struct ImageBuilder {
  std::vector<unsigned char> bytes;

  ImageBuilder& raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  ImageBuilder& be32(std::uint32_t v) {
    append_be32(bytes, v);
    return *this;
  }
  ImageBuilder& magic() { return raw("vantoria"); }
  ImageBuilder& entry(const std::string& name, const std::string& data, const std::string& digest) {
    be32(static_cast<std::uint32_t>(name.size())).raw(name);
    be32(static_cast<std::uint32_t>(data.size())).raw(data);
    return raw(digest);
  }
};

// The message of the failure that parsing `image` ends with, or "(parsed)".
inline std::string fatal_message_of(const std::vector<unsigned char>& image) {
  const Expected<BinReader> reader = BinReader::parse(image);
  if (reader) return "(parsed)";
  EXPECT_STREQ(reader.error().where.file_name(), "libs/payload/bin_reader.cpp");
  return reader.error().message;
}

// The parsed image; an image that fails to parse fails the test.
inline BinReader parsed(const std::vector<unsigned char>& image) {
  Expected<BinReader> reader = BinReader::parse(image);
  if (!reader) {
    ADD_FAILURE() << "the image does not parse: " << reader.error().message;
    return {};
  }
  return std::move(*reader);
}
