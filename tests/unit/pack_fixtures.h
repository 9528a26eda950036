// What the tests of the packer's stages share: scratch folders, the message of a refusal, a file Windows
// could start (pe_builder.h makes it).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pack/file_io.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

// An empty folder of its own below the temporary folder.
inline std::filesystem::path fresh_folder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The message of the failure `made` holds, or "" when it holds none.
template <typename T>
std::string failure_of(const Expected<T>& made) {
  return made ? "" : made.error().message;
}

// The head of an x64 program, as far as the launch target check reads it, then `body`.
inline void write_program(const std::filesystem::path& path, const std::string& body = "") {
  const Bytes head = program_head();
  std::ofstream(path, std::ios::binary) << std::string(head.begin(), head.end()) << body;
}

// A 32-bit icon bitmap: its header, then pixels the readers do not look at.
inline Bytes icon_bitmap() {
  Bytes b(40 + 16 * 16 * 4, 0x5A);
  store_le32(&b[0], 40);
  store_le32(&b[4], 16);
  store_le32(&b[8], 32);
  store_le16(&b[12], 1);
  store_le16(&b[14], 32);
  return b;
}
