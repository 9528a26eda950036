// Unsigned fields of 2, 4 or 8 bytes in either byte order: loaded from bytes, stored into
// them or appended to a buffer; and a cursor that reads such fields front to back and
// never past the end of its bytes. The image's lengths and the launcher's own records are
// big-endian, the headers and resources of an executable little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace payload {
namespace byte_order_detail {
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// As one instruction where the compiler offers it: written as shifts, a load would be
// eight byte loads to the size-optimising inliner, which then leaves it a call.
#if defined(__GNUC__)
inline std::uint16_t reversed(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t reversed(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t reversed(std::uint64_t v) { return __builtin_bswap64(v); }
#else
template <typename T>
T reversed(T v) {
  T r = 0;
  for (unsigned i = 0; i < sizeof v; ++i, v = static_cast<T>(v >> 8)) r = static_cast<T>(r << 8 | (v & 0xFF));
  return r;
}
#endif

template <typename T, std::endian order>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return order == std::endian::native ? v : reversed(v);
}

template <typename T, std::endian order>
void store(unsigned char* p, T v) {
  if (order != std::endian::native) v = reversed(v);
  std::memcpy(p, &v, sizeof v);
}

// What the fields of a failed cursor read as.
inline constexpr unsigned char zeros[8] = {};

template <typename T, std::endian order, typename Buffer>
void append(Buffer& out, T v) {
  // Grown and then written: an insertion of the bytes would bring the vector's whole
  // insertion code into the launcher.
  const std::size_t at = out.size();
  out.resize(at + sizeof v);
  store<T, order>(reinterpret_cast<unsigned char*>(out.data()) + at, v);
}
}  // namespace byte_order_detail

// The field at `p`: big-endian (most significant byte first) or little-endian.
inline std::uint16_t load_be16(const unsigned char* p) {
  return byte_order_detail::load<std::uint16_t, std::endian::big>(p);
}
inline std::uint32_t load_be32(const unsigned char* p) {
  return byte_order_detail::load<std::uint32_t, std::endian::big>(p);
}
inline std::uint64_t load_be64(const unsigned char* p) {
  return byte_order_detail::load<std::uint64_t, std::endian::big>(p);
}
inline std::uint16_t load_le16(const unsigned char* p) {
  return byte_order_detail::load<std::uint16_t, std::endian::little>(p);
}
inline std::uint32_t load_le32(const unsigned char* p) {
  return byte_order_detail::load<std::uint32_t, std::endian::little>(p);
}
inline std::uint64_t load_le64(const unsigned char* p) {
  return byte_order_detail::load<std::uint64_t, std::endian::little>(p);
}

// Writes the field at `p`; the caller has made room for it.
inline void store_be16(unsigned char* p, std::uint16_t v) {
  byte_order_detail::store<std::uint16_t, std::endian::big>(p, v);
}
inline void store_be32(unsigned char* p, std::uint32_t v) {
  byte_order_detail::store<std::uint32_t, std::endian::big>(p, v);
}
inline void store_be64(unsigned char* p, std::uint64_t v) {
  byte_order_detail::store<std::uint64_t, std::endian::big>(p, v);
}
inline void store_le16(unsigned char* p, std::uint16_t v) {
  byte_order_detail::store<std::uint16_t, std::endian::little>(p, v);
}
inline void store_le32(unsigned char* p, std::uint32_t v) {
  byte_order_detail::store<std::uint32_t, std::endian::little>(p, v);
}
inline void store_le64(unsigned char* p, std::uint64_t v) {
  byte_order_detail::store<std::uint64_t, std::endian::little>(p, v);
}

// Adds the field at the end of `out`, a vector of bytes or a string.
template <typename Buffer>
void append_be16(Buffer& out, std::uint16_t v) {
  byte_order_detail::append<std::uint16_t, std::endian::big>(out, v);
}
template <typename Buffer>
void append_be32(Buffer& out, std::uint32_t v) {
  byte_order_detail::append<std::uint32_t, std::endian::big>(out, v);
}
template <typename Buffer>
void append_be64(Buffer& out, std::uint64_t v) {
  byte_order_detail::append<std::uint64_t, std::endian::big>(out, v);
}
template <typename Buffer>
void append_le16(Buffer& out, std::uint16_t v) {
  byte_order_detail::append<std::uint16_t, std::endian::little>(out, v);
}
template <typename Buffer>
void append_le32(Buffer& out, std::uint32_t v) {
  byte_order_detail::append<std::uint32_t, std::endian::little>(out, v);
}
template <typename Buffer>
void append_le64(Buffer& out, std::uint64_t v) {
  byte_order_detail::append<std::uint64_t, std::endian::little>(out, v);
}

// Reads fields front to back. A read that would run past the end reads as zero (or as no
// bytes) and fails the cursor, and every read after it fails too, so that a parser may
// read a run of fields and check once.
class ByteCursor {
 public:
  // Reading begins `at` bytes in; a start beyond the end is a failed cursor.
  explicit ByteCursor(std::span<const unsigned char> bytes, std::uint64_t at = 0)
      : bytes_(bytes), at_(at <= bytes.size() ? at : bytes.size()), ok_(at <= bytes.size()) {}

  // False once a read has run past the end.
  bool ok() const { return ok_; }
  // How far reading has come, and the bytes after that.
  std::size_t offset() const { return at_; }
  std::size_t left() const { return bytes_.size() - at_; }

  // The next `size` bytes, as a view of the cursor's.
  std::span<const unsigned char> take(std::uint64_t size) {
    if (!ok_ || size > left()) {
      ok_ = false;
      return {};
    }
    const std::span<const unsigned char> taken = bytes_.subspan(at_, size);
    at_ += size;
    return taken;
  }

  std::uint16_t be16() { return load_be16(next(2)); }
  std::uint32_t be32() { return load_be32(next(4)); }
  std::uint64_t be64() { return load_be64(next(8)); }
  std::uint16_t le16() { return load_le16(next(2)); }
  std::uint32_t le32() { return load_le32(next(4)); }
  std::uint64_t le64() { return load_le64(next(8)); }

 private:
  // The next `size` bytes (at most 8), or as many zeros once they would run past the end.
  const unsigned char* next(std::size_t size) {
    const std::span<const unsigned char> bytes = take(size);
    return ok_ ? bytes.data() : byte_order_detail::zeros;
  }

  std::span<const unsigned char> bytes_;
  std::size_t at_;
  bool ok_;
};

}  // namespace payload
