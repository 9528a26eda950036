// The packer's reads and writes of files: POSIX calls on Linux, the C runtime's
// wide-character calls and the Win32 API on Windows. Failures come back as -1 (or false)
// with errno set, as from the POSIX calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "payload/unique_resource.h"

namespace pack {
using namespace payload;

// Descriptors are binary and not inherited by child processes. Opening never waits: a FIFO
// is opened without waiting for a writer, so that the check for a regular file can refuse it.
int open_for_reading(const std::filesystem::path& path);
// Fills in whether the open file is a regular one and its size; false on failure.
bool file_kind_and_size(int fd, bool& regular, std::uint64_t& size);
// What tells one state of an open file's content from another: its size and the times
// of its last change of content and of its last change of any kind, in the system's
// finest units. Any write moves them on, so two equal readings around a read mean the
// read saw one version of the file.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified = 0, changed = 0;
  bool operator==(const FileVersion&) const = default;
};
bool file_version(int fd, FileVersion& out);
// At most largest_io_piece bytes per call; 0 at the end, -1 on failure.
std::int64_t read_some(int fd, void* buffer, std::size_t size);
std::int64_t write_some(int fd, const void* bytes, std::size_t size);
void close_file(int fd);
using UniqueFd = UniqueResource<int, close_file, -1>;
// Gives a new output the mode of a program, where files have one.
void make_executable(int fd);

// A scratch file in `folder` that disappears with its descriptor, whatever happens, and
// reads and writes at an offset (safe from several threads).
int create_scratch_file(const std::filesystem::path& folder);
std::int64_t write_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset);
std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Reads at `offset` until `size` bytes are in or the file ends: the count read (short only
// at the end), or -1 on failure.
std::int64_t read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// A whole file mapped for reading, without copying it.
struct MappedBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  void* mapping = nullptr;  // what unmap_file releases
  bool operator==(const MappedBytes&) const = default;
};
bool map_file(int fd, std::uint64_t size, MappedBytes& out);
void unmap_file(MappedBytes& mapped);
using UniqueMapping = UniqueResource<MappedBytes, unmap_file>;

// What tells one file from another: device and inode, or volume serial and file ID.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool file_identity(int fd, FileIdentity& out);

// The system's text for an errno value.
std::string system_error_text(int error);
// The content of the open file `fd` (named `path` in messages), or its first `limit` bytes.
Expected<std::vector<unsigned char>> read_all(int fd, const std::filesystem::path& path,
                                              std::size_t limit = SIZE_MAX);
// Writes all of `bytes`, piece by piece, to the open file `fd` (named `path` in messages).
Expected<void> write_all(int fd, const void* bytes, std::size_t size, const std::filesystem::path& path);

}  // namespace pack
