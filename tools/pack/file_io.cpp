/*
 * Builds whole reads and writes out of the single-piece calls, which may move fewer bytes than
 * asked. Each loop advances by the count it got until the size is reached, the file ends or a call
 * fails. read_all and write_all put the path and the system's text in their failure, whereas
 * read_full_at returns -1 and leaves errno to the caller.
 */
#include "pack/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/pack_names.h"

namespace pack {

std::string system_error_text(int error) { return std::strerror(error); }

Expected<std::vector<unsigned char>> read_all(int fd, const std::filesystem::path& path, std::size_t limit) {
  const auto failed = [&](int error) {
    return failure("cannot read " + shown(path) + ": " + system_error_text(error));
  };
  bool regular = false;
  std::uint64_t file_size = 0;
  if (!file_kind_and_size(fd, regular, file_size)) return failed(errno);
  if (!regular) return failure("cannot read " + shown(path) + ": it is not a regular file");
  // The reported size is only a first guess, cut to `limit`.
  std::vector<unsigned char> bytes(std::min<std::size_t>(static_cast<std::size_t>(file_size), limit));
  std::size_t filled = 0;
  for (;;) {
    // A full buffer does not prove the end. A 100-byte file fills its 100 bytes, the buffer grows
    // to 65636, the next read returns 0, and the final resize trims it back to 100.
    if (filled == bytes.size()) {
      if (filled >= limit) break;
      bytes.resize(
          std::min<std::size_t>(bytes.size() + 65536, limit));  // the file grew, or its size was not known
    }
    const std::int64_t got = read_some(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return failed(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::int64_t read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = read_at(fd, bytes + done, size - done, offset + done);
    if (got < 0) return -1;
    // The end of the file is no failure: the caller sees it as a count below `size`.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

Expected<void> write_all(int fd, const void* data, std::size_t size, const std::filesystem::path& path) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::int64_t put = write_some(fd, bytes, size);
    if (put < 0) return failure("cannot write " + shown(path) + ": " + system_error_text(errno));
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace pack
