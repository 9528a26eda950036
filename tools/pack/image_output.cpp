#include "pack/image_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/file_io.h"
#include "pack/pack_names.h"
#include "payload/byte_order.h"

namespace pack {
namespace {

// Both the most the buffer gathers and the size from which a piece is written directly.
constexpr std::size_t buffer_capacity = 1 << 20;

Expected<void> write_fd(const ImageOutput& out, const unsigned char* bytes, std::size_t size) {
  return write_all(out.fd, bytes, size, path_from_utf8(out.path));
}

Expected<void> seek(const ImageOutput& out, std::uint64_t offset) {
#ifdef _WIN32
  const bool ok = _lseeki64(out.fd, static_cast<long long>(offset), SEEK_SET) >= 0;
#else
  const bool ok = ::lseek(out.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
  if (!ok) return failure("cannot write " + printable(out.path) + ": " + std::strerror(errno));
  return {};
}

// The buffer is emptied even when the write fails, so an output cannot be resumed after a failure.
Expected<void> flush(ImageOutput& out) {
  auto written = write_fd(out, out.buffer.data(), out.buffer.size());
  out.buffer.clear();
  return written;
}

// Bytes after the headers: counted into the checksum, gathered when small.
Expected<void> put(ImageOutput& out, std::span<const unsigned char> bytes) {
  if (out.launcher) out.checksum.add(bytes);
  // Flushing first keeps the order: with one byte waiting, a piece of 1 MiB must not reach the
  // file before it. With an empty buffer the same piece needs no flush and is written directly
  // below.
  if (out.buffer.size() + bytes.size() > buffer_capacity) {
    if (auto flushed = flush(out); !flushed) return flushed;
  }
  if (bytes.size() >= buffer_capacity) return write_fd(out, bytes.data(), bytes.size());
  out.buffer.insert(out.buffer.end(), bytes.begin(), bytes.end());
  return {};
}

Expected<void> put_zeros(ImageOutput& out, std::uint64_t count) {
  static const unsigned char zeros[4096] = {};
  // Subtracting the smaller of the two keeps the unsigned count from wrapping: 10000 zeros go out
  // as 4096, 4096 and 1808.
  for (; count > 0; count -= std::min<std::uint64_t>(count, sizeof zeros)) {
    auto put_now = put(out, {zeros, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros))});
    if (!put_now) return put_now;
  }
  return {};
}

}  // namespace

ImageOutput open_bare_output(int fd, std::string path) {
  ImageOutput out;
  out.fd = fd;
  out.path = std::move(path);
  out.buffer.reserve(buffer_capacity);
  return out;
}

Expected<ImageOutput> open_launcher_output(PeImage launcher,
                                           std::span<const std::vector<unsigned char>> contents, int fd,
                                           std::string path) {
  ImageOutput out = open_bare_output(fd, std::move(path));
  // Counted before the payload section is appended, since that one has no content to give yet.
  const std::size_t appended = launcher.headers.sections.size() - launcher.stub_sections;
  if (contents.size() != appended) return failure("one content for each appended section");
  Expected<PeSection> payload =
      append_section(launcher, payload_section_name, payload_section_characteristics, 0);
  if (!payload) return failure("cannot add the payload section: " + payload.error().message);
  out.launcher = std::move(launcher);
  // The headers are written at the end; their room stays unwritten until then.
  if (auto sought = seek(out, out.launcher->headers.size_of_headers); !sought) return sought.error();
  if (auto body = put(out, stub_body(*out.launcher)); !body) return body.error();
  for (std::size_t i = 0; i < appended; ++i) {
    const PeSection& section = out.launcher->headers.sections[out.launcher->stub_sections + i];
    if (contents[i].size() != section.virtual_size) return failure("a section's content has another size");
    if (auto content = put(out, contents[i]); !content) return content.error();
    // Each section takes up its whole raw size in the file, so the next one starts right behind
    // the padding.
    if (auto padding = put_zeros(out, section.raw_size - contents[i].size()); !padding)
      return padding.error();
  }
  return out;
}

// More than a check: for a launcher it resizes the last section, the payload's, in the headers to
// `size`. A later call with another size replaces the result.
Expected<void> check_image_size(ImageOutput& out, std::uint64_t size) {
  if (!out.launcher) return {};
  if (auto resized = resize_last_section(*out.launcher, size); !resized) {
    return failure(printable(out.path) + ": the payload image does not fit: " + resized.error().message);
  }
  return {};
}

Expected<void> write_image_bytes(ImageOutput& out, std::span<const unsigned char> bytes) {
  // An image too large for an executable is refused as soon as it is, not once written.
  if (auto fits = check_image_size(out, out.image_size + bytes.size()); !fits) return fits;
  if (auto written = put(out, bytes); !written) return written;
  out.image_size += bytes.size();
  return {};
}

Expected<void> finish_output(ImageOutput& out) {
  if (!out.launcher) return flush(out);
  if (auto fits = check_image_size(out, out.image_size); !fits) return fits;
  if (auto padding = put_zeros(out, out.launcher->headers.sections.back().raw_size - out.image_size);
      !padding) {
    return padding;
  }
  if (auto flushed = flush(out); !flushed) return flushed;
  const std::vector<unsigned char> headers = finished_headers(*out.launcher);
  PeChecksum whole;
  whole.add(headers);
  whole.sum += out.checksum.sum;  // the headers' length is even, so the body's words line up
  whole.length += out.checksum.length;
  unsigned char checksum[4];
  store_le32(checksum, whole.finish());
  if (auto sought = seek(out, 0); !sought) return sought;
  if (auto written = write_fd(out, headers.data(), headers.size()); !written) return written;
  if (auto sought = seek(out, checksum_offset(*out.launcher)); !sought) return sought;
  return write_fd(out, checksum, sizeof checksum);
}

Expected<ImageOutput> open_image_output(PendingOutput& pending, std::optional<Launcher> launcher) {
  if (auto opened = pending.open(); !opened) return opened.error();
  if (!launcher) return open_bare_output(pending.fd, utf8_of(pending.output));
  make_executable(pending.fd);
  return open_launcher_output(std::move(launcher->image), launcher->contents, pending.fd,
                              utf8_of(pending.output));
}

Expected<void> commit_output(PendingOutput& pending, ImageOutput& out) {
  if (auto finished = finish_output(out); !finished) return finished;
  return pending.commit();
}

}  // namespace pack
