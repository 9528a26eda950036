#include "launcher/product_name.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher {

namespace {

using Bytes = std::span<const unsigned char>;

std::uint16_t u16_at(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Blocks and their values begin on 4-byte boundaries of the resource.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One block of the tree: its key, its value's bytes, and where its children lie.
struct Block {
  std::u16string key;
  std::size_t value = 0;
  std::size_t value_size = 0;
  std::size_t children = 0;
  std::size_t end = 0;
};

std::optional<Block> block_at(Bytes bytes, std::size_t at, std::size_t limit) {
  if (limit > bytes.size() || at + 6 > limit) return std::nullopt;
  const std::size_t length = u16_at(bytes, at);
  if (length < 6 || length > limit - at) return std::nullopt;
  Block block;
  block.end = at + length;
  const std::size_t value_length = u16_at(bytes, at + 2);
  const bool text = u16_at(bytes, at + 4) == 1;
  std::size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > block.end) return std::nullopt;
    const char16_t c = u16_at(bytes, p);
    if (c == 0) break;
    block.key += c;
  }
  block.value = align4(p + 2);
  if (block.value > block.end) block.value = block.end;
  // A text value's length counts UTF-16 units; some writers count bytes, so it is held to the block.
  block.value_size = text ? value_length * 2 : value_length;
  if (block.value_size > block.end - block.value) block.value_size = block.end - block.value;
  block.children = align4(block.value + block.value_size);
  return block;
}

// The text of a string block's value, up to its NUL.
std::u16string value_text(Bytes bytes, const Block& block) {
  std::u16string text;
  for (std::size_t p = block.value; p + 2 <= block.value + block.value_size; p += 2) {
    const char16_t c = u16_at(bytes, p);
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace

std::u16string product_name(Bytes bytes) {
  const std::optional<Block> root = block_at(bytes, 0, bytes.size());
  if (!root || root->key != u"VS_VERSION_INFO") return {};
  // VS_VERSION_INFO > StringFileInfo > one table per language > the strings.
  for (std::size_t at = root->children; at < root->end;) {
    const std::optional<Block> info = block_at(bytes, at, root->end);
    if (!info) break;
    at = align4(info->end);
    if (info->key != u"StringFileInfo") continue;
    for (std::size_t t = info->children; t < info->end;) {
      const std::optional<Block> table = block_at(bytes, t, info->end);
      if (!table) break;
      t = align4(table->end);
      for (std::size_t s = table->children; s < table->end;) {
        const std::optional<Block> string = block_at(bytes, s, table->end);
        if (!string) break;
        s = align4(string->end);
        if (string->key != u"ProductName") continue;
        if (std::u16string name = value_text(bytes, *string); !name.empty()) return name;
      }
    }
  }
  return {};
}

}  // namespace launcher
