#include "pack/image_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pack/pack_names.h"

namespace {

constexpr std::size_t buffer_capacity = 1 << 20;

[[noreturn]] void write_failed(const ImageOutput& out, int error) {
  throw std::runtime_error("cannot write " + printable(out.path) + ": " + std::strerror(error));
}

void write_fd(const ImageOutput& out, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(out.fd, bytes, std::min<std::size_t>(size, 1u << 30));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) write_failed(out, errno);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void seek(const ImageOutput& out, std::uint64_t offset) {
#ifdef _WIN32
  const bool ok = _lseeki64(out.fd, static_cast<long long>(offset), SEEK_SET) >= 0;
#else
  const bool ok = ::lseek(out.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
  if (!ok) write_failed(out, errno);
}

void flush(ImageOutput& out) {
  write_fd(out, out.buffer.data(), out.buffer.size());
  out.buffer.clear();
}

// Bytes after the headers: counted into the checksum, gathered when small.
void put(ImageOutput& out, std::span<const unsigned char> bytes) {
  if (out.launcher) out.checksum.add(bytes);
  if (out.buffer.size() + bytes.size() > buffer_capacity) flush(out);
  if (bytes.size() >= buffer_capacity) {
    write_fd(out, bytes.data(), bytes.size());
  } else {
    out.buffer.insert(out.buffer.end(), bytes.begin(), bytes.end());
  }
}

void put_zeros(ImageOutput& out, std::uint64_t count) {
  static const unsigned char zeros[4096] = {};
  for (; count > 0; count -= std::min<std::uint64_t>(count, sizeof zeros)) {
    put(out, {zeros, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros))});
  }
}

}  // namespace

ImageOutput open_bare_output(int fd, std::string path) {
  ImageOutput out;
  out.fd = fd;
  out.path = std::move(path);
  out.buffer.reserve(buffer_capacity);
  return out;
}

ImageOutput open_launcher_output(PeImage launcher, std::span<const std::vector<unsigned char>> contents,
                                 int fd, std::string path) {
  ImageOutput out = open_bare_output(fd, std::move(path));
  const std::size_t appended = launcher.headers.sections.size() - launcher.stub_sections;
  if (contents.size() != appended) throw std::logic_error("one content for each appended section");
  SectionResult payload = append_section(launcher, payload_section_name, payload_section_characteristics, 0);
  if (!payload.section) throw std::runtime_error("cannot add the payload section: " + payload.error);
  out.launcher = std::move(launcher);
  // The headers are written at the end; their room stays unwritten until then.
  seek(out, out.launcher->headers.size_of_headers);
  put(out, stub_body(*out.launcher));
  for (std::size_t i = 0; i < appended; ++i) {
    const PeSection& section = out.launcher->headers.sections[out.launcher->stub_sections + i];
    if (contents[i].size() != section.virtual_size)
      throw std::logic_error("a section's content has another size");
    put(out, contents[i]);
    put_zeros(out, section.raw_size - contents[i].size());
  }
  return out;
}

void check_image_size(ImageOutput& out, std::uint64_t size) {
  if (!out.launcher) return;
  if (auto error = resize_last_section(*out.launcher, size)) {
    throw std::runtime_error(printable(out.path) + ": the payload image does not fit: " + *error);
  }
}

void write_image_bytes(ImageOutput& out, std::span<const unsigned char> bytes) {
  // An image too large for an executable is refused as soon as it is, not once written.
  check_image_size(out, out.image_size + bytes.size());
  put(out, bytes);
  out.image_size += bytes.size();
}

void finish_output(ImageOutput& out) {
  if (out.launcher) {
    check_image_size(out, out.image_size);
    put_zeros(out, out.launcher->headers.sections.back().raw_size - out.image_size);
    flush(out);
    const std::vector<unsigned char> headers = finished_headers(*out.launcher);
    PeChecksum whole;
    whole.add(headers);
    whole.sum += out.checksum.sum;  // the headers' length is even, so the body's words line up
    whole.length += out.checksum.length;
    unsigned char checksum[4];
    const std::uint32_t value = whole.finish();
    for (int i = 0; i < 4; ++i) checksum[i] = static_cast<unsigned char>(value >> (8 * i));
    seek(out, 0);
    write_fd(out, headers.data(), headers.size());
    seek(out, checksum_offset(*out.launcher));
    write_fd(out, checksum, sizeof checksum);
  } else {
    flush(out);
  }
}
