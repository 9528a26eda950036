#include "pack/resource_section.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "pack/pack_names.h"
#include "payload/byte_order.h"
#include "payload/pe_headers.h"
#include "payload/utf.h"

namespace pack {
using namespace payload;

namespace {

constexpr std::uint16_t rt_icon = 3, rt_group_icon = 14, rt_version = 16;
constexpr std::uint16_t english_us = 1033;
constexpr std::string_view group_name = "VANTORIA_ICON";
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

Failure refuse(std::string why) { return failure(std::move(why)); }

// Images may share their bytes in a crafted file, so the file's size bounds nothing: a
// hostile icon must not make the packer copy gigabytes.
constexpr std::uint64_t max_icon_bytes = 64ull << 20;

Expected<void> count_icon_bytes(std::uint64_t& total, std::size_t more) {
  // The running total is kept by the caller, who stops at the first refusal, so it does not climb
  // on past the cap.
  total += more;
  if (total > max_icon_bytes) return refuse("its images take more than 64 MiB");
  return {};
}

// Little-endian reads at any offset that refuse to leave the bytes; `what` names the
// structure read.
struct Bytes {
  ResourceBytes all;

  Expected<ResourceBytes> view(std::uint64_t offset, std::uint64_t size, const char* what) const {
    ByteCursor in(all, offset);
    const ResourceBytes viewed = in.take(size);
    if (!in.ok()) return refuse(std::string(what) + " runs past the end of the file");
    return viewed;
  }
  Expected<std::uint16_t> u16(std::uint64_t offset, const char* what) const {
    const auto b = view(offset, 2, what);
    if (!b) return b.error();
    return load_le16(b->data());
  }
  Expected<std::uint32_t> u32(std::uint64_t offset, const char* what) const {
    const auto b = view(offset, 4, what);
    if (!b) return b.error();
    return load_le32(b->data());
  }
};

bool starts_with(ResourceBytes bytes, std::string_view prefix) {
  // The file's byte is converted to char for the comparison, because a signature byte such as 0x89
  // is negative where char is signed.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                     [](char a, unsigned char b) { return a == char(b); });
}

// The CRC-32 that PNG prescribes, computed bit by bit without a table. The term 0 - (crc & 1) is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch.
std::uint32_t crc32(ResourceBytes data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

struct PngHeader {
  std::uint32_t width, height;
  std::uint16_t bits_per_pixel;
};

// Checks every chunk (length, CRC, IHDR first, IEND last) so that a damaged picture is
// refused at pack time rather than shown as nothing by Windows.
Expected<PngHeader> check_png(ResourceBytes png) {
  if (!starts_with(png, png_signature)) return refuse("it is not a PNG image");
  std::size_t at = png_signature.size();
  std::optional<PngHeader> header;
  for (;;) {
    if (png.size() - at < 12) return refuse("the PNG image is cut short");
    const std::uint32_t length = load_be32(png.data() + at);
    if (length > png.size() - at - 12) return refuse("the PNG image is cut short");
    const auto typed = png.subspan(at + 4, 4 + std::size_t{length});
    if (crc32(typed) != load_be32(png.data() + at + 8 + length))
      return refuse("the PNG image is damaged (a chunk's CRC is wrong)");
    const std::string_view type(reinterpret_cast<const char*>(typed.data()), 4);
    const auto data = typed.subspan(4);
    if (!header) {
      if (type != "IHDR" || length != 13) return refuse("the PNG image does not begin with its header chunk");
      const std::uint32_t width = load_be32(data.data()), height = load_be32(data.data() + 4);
      const unsigned depth = data[8], colour = data[9];
      static constexpr std::array<unsigned, 7> channels{1, 0, 3, 1, 2, 0, 4};
      const bool valid_depth = colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                               : colour == 0
                                   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                                   : (depth == 8 || depth == 16);
      if (colour >= channels.size() || channels[colour] == 0 || !valid_depth) {
        return refuse("the PNG image has an invalid colour type or bit depth");
      }
      if (width == 0 || height == 0) return refuse("the PNG image is empty");
      if (width > 256 || height > 256) {
        return refuse("the PNG image is " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels; an icon image is at most 256x256");
      }
      header = PngHeader{width, height, static_cast<std::uint16_t>(channels[colour] * depth)};
    }
    at += 12 + std::size_t{length};
    if (type == "IEND") break;
  }
  if (at != png.size()) return refuse("the PNG image has bytes after its end");
  return *header;
}

Expected<IconImage> png_image(ResourceBytes png) {
  const Expected<PngHeader> checked = check_png(png);
  if (!checked) return checked.error();
  const PngHeader& h = *checked;
  IconImage image;
  image.width = static_cast<std::uint8_t>(h.width & 0xFF);  // 256 is stored as 0
  image.height = static_cast<std::uint8_t>(h.height & 0xFF);
  image.bit_count = h.bits_per_pixel;
  image.data.assign(png.begin(), png.end());
  return image;
}

// The bits per pixel of an icon's DIB: a BITMAPINFOHEADER (or a later, longer version)
// followed by the pixels.
Expected<std::uint16_t> check_dib(ResourceBytes dib) {
  const Bytes b{dib};
  const Expected<std::uint32_t> header_size = b.u32(0, "the bitmap header");
  if (!header_size) return header_size.error();
  // The sizes of BITMAPINFOHEADER and of its version 4 and version 5 successors. The bit count
  // lies at offset 14 in all three, after the size, width, height (4 bytes each) and planes (2
  // bytes).
  if (*header_size != 40 && *header_size != 108 && *header_size != 124)
    return refuse("an icon image is neither PNG nor a bitmap");
  if (auto header = b.view(0, *header_size, "the bitmap header"); !header) return header.error();
  const Expected<std::uint16_t> read = b.u16(14, "the bitmap header");
  if (!read) return read.error();
  const std::uint16_t bits = *read;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return refuse("an icon bitmap has " + std::to_string(bits) + " bits per pixel");
  }
  return bits;
}

// An image taken from an icon file or group: its data must be a PNG or a DIB, and a zero
// bit count (which some tools write) is filled in from the image so that Windows can still
// pick the best size.
Expected<IconImage> checked_image(IconImage image) {
  std::uint16_t bits = 0;
  // The data itself decides between PNG and bitmap; the directory entry has no field that says
  // which it is.
  if (starts_with(image.data, png_signature)) {
    const Expected<PngHeader> png = check_png(image.data);
    if (!png) return png.error();
    bits = png->bits_per_pixel;
  } else {
    const Expected<std::uint16_t> dib = check_dib(image.data);
    if (!dib) return dib.error();
    bits = *dib;
  }
  // Only a missing value is filled in. A bit count that is not zero stays as the directory gave
  // it, even when the image says otherwise.
  if (image.bit_count == 0) image.bit_count = bits;
  if (image.planes == 0) image.planes = 1;
  return image;
}

// --- Windows programs -------------------------------------------------------------------

struct PeFile {
  Bytes bytes;
  struct Section {
    std::uint32_t rva, raw_size, raw_offset;
  };
  std::vector<Section> sections;
  // Both stay zero when the program has no resource directory, which resource_tree turns into an
  // empty tree.
  std::uint32_t resource_rva = 0, resource_size = 0;

  // The file bytes of [rva, rva + size), which must lie in one section's file data.
  Expected<ResourceBytes> at_rva(std::uint32_t rva, std::uint32_t size, const char* what) const {
    for (const Section& s : sections) {
      const std::uint32_t span = s.raw_size;  // data beyond it would be zeros the file does not hold
      // The first comparison keeps the subtraction from wrapping. With a section at RVA 0x1000
      // whose data starts at file offset 0x400, RVA 0x1010 is read from file offset 0x410. The sum
      // is made in 64 bits, and view() then checks it against the file.
      if (rva >= s.rva && rva - s.rva < span) {
        if (size > span - (rva - s.rva))
          return refuse(std::string(what) + " runs past the end of its section");
        return bytes.view(std::uint64_t{s.raw_offset} + (rva - s.rva), size, what);
      }
    }
    return refuse(std::string(what) + " lies outside the program's sections");
  }
};

Expected<PeFile> read_pe(ResourceBytes file) {
  if (!starts_with(file, "MZ")) return refuse("it is not a Windows program");
  const Expected<PeHeaders> read = read_pe_headers(file);
  if (!read) return refuse("it is not a Windows program (" + read.error().message + ")");
  PeFile pe{Bytes{file}, {}, 0, 0};
  // A program may declare fewer data directories than the resource one's index, so the count is
  // tested before the lookup.
  if (read->data_directories.size() > resource_data_directory) {
    pe.resource_rva = read->data_directories[resource_data_directory].rva;
    pe.resource_size = read->data_directories[resource_data_directory].size;
  }
  for (const PeSection& section : read->sections) {
    pe.sections.push_back({section.virtual_address, section.raw_size, section.raw_offset});
  }
  return pe;
}

// One level of the resource tree; offsets are relative to the tree's start.
struct DirectoryEntry {
  bool named;
  std::uint32_t id_or_name;
  bool subdirectory;
  std::uint32_t offset;
};

struct ResourceTree {
  // A reference, so the PeFile must outlive the tree; the callers keep both as locals of the same
  // function.
  const PeFile& pe;
  ResourceBytes tree;

  // At most `limit` entries: a lookup that needs the first one reads no more.
  Expected<std::vector<DirectoryEntry>> directory(std::uint32_t offset, unsigned limit = 0x20000) const {
    const Bytes b{tree};
    // A directory is a 16-byte header, with the counts of named and numbered entries at 12 and 14,
    // followed by 8-byte entries. The default limit of 131072 is above the 131070 that two 16-bit
    // counts can reach, so it cuts nothing off.
    const Expected<std::uint16_t> named = b.u16(offset + 12, "a resource directory");
    if (!named) return named.error();
    const Expected<std::uint16_t> ids = b.u16(offset + 14, "a resource directory");
    if (!ids) return ids.error();
    const unsigned count = std::min(limit, unsigned{*named} + *ids);
    std::vector<DirectoryEntry> entries;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint64_t at = offset + 16ull + 8ull * i;
      const Expected<std::uint32_t> name = b.u32(at, "a resource directory");
      if (!name) return name.error();
      const Expected<std::uint32_t> target = b.u32(at + 4, "a resource directory");
      if (!target) return target.error();
      // The top bit of each field is a flag: in the first it marks a name's offset instead of an
      // id, in the second a subdirectory instead of a data entry. The other 31 bits are the value,
      // so 0x80000050 as a target means a subdirectory at offset 0x50.
      entries.push_back(
          {(*name & 0x80000000) != 0, *name & 0x7FFFFFFF, (*target & 0x80000000) != 0, *target & 0x7FFFFFFF});
    }
    return entries;
  }

  // The first language of a named or numbered resource: its data and language id.
  Expected<std::pair<ResourceBytes, std::uint16_t>> first_language(const DirectoryEntry& resource) const {
    if (!resource.subdirectory) return refuse("its resource tree is malformed");
    // This is the third and last level of the tree, so its entry must lead to data; one that is a
    // further subdirectory is refused.
    const auto languages = directory(resource.offset, 1);
    if (!languages) return languages.error();
    if (languages->empty() || (*languages)[0].subdirectory) return refuse("its resource tree is malformed");
    const DirectoryEntry& language = (*languages)[0];
    const Bytes b{tree};
    const Expected<std::uint32_t> rva = b.u32(language.offset, "a resource data entry");
    if (!rva) return rva.error();
    const Expected<std::uint32_t> size = b.u32(language.offset + 4, "a resource data entry");
    if (!size) return size.error();
    // A data entry holds an RVA into the program, not an offset into the tree, so the data is
    // looked up through the sections and may lie outside the resource directory's own range.
    const Expected<ResourceBytes> data = pe.at_rva(*rva, *size, "a resource's data");
    if (!data) return data.error();
    return std::pair{*data, static_cast<std::uint16_t>(language.id_or_name)};
  }

  // The resources of one type, in the tree's order (names first, then ids).
  Expected<std::vector<DirectoryEntry>> of_type(std::uint16_t type) const {
    const auto types = directory(0);
    if (!types) return types.error();
    const auto found = std::find_if(types->begin(), types->end(), [&](const DirectoryEntry& e) {
      return !e.named && e.id_or_name == type;
    });
    // A type that is absent gives an empty list, not an error; the callers word their own refusal.
    // An empty tree, by contrast, fails at the root directory above, so they test for it first.
    if (found == types->end()) return std::vector<DirectoryEntry>{};
    if (!found->subdirectory) return refuse("its resource tree is malformed");
    return directory(found->offset);
  }
};

Expected<ResourceTree> resource_tree(const PeFile& pe) {
  if (pe.resource_rva == 0 || pe.resource_size == 0) return ResourceTree{pe, {}};
  const Expected<ResourceBytes> tree = pe.at_rva(pe.resource_rva, pe.resource_size, "the resource section");
  if (!tree) return tree.error();
  return ResourceTree{pe, *tree};
}

// --- writing ----------------------------------------------------------------------------

struct Out {
  std::vector<unsigned char> bytes;

  void u16(std::uint16_t v) { append_le16(bytes, v); }
  void u32(std::uint32_t v) { append_le32(bytes, v); }
  void put_u16(std::size_t at, std::uint16_t v) { store_le16(bytes.data() + at, v); }
  void text(std::u16string_view s) {
    for (char16_t c : s) u16(c);
  }
  void align(std::size_t to) {
    while (bytes.size() % to) bytes.push_back(0);
  }
  void append(ResourceBytes b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// One node of a version block: header, key, value, then its children, each on a 4-byte
// boundary. `value_length` is in bytes for binary values and in characters for text.
Expected<std::vector<unsigned char>> version_node(std::u16string_view key, std::uint16_t type,
                                                  ResourceBytes value, std::uint16_t value_length,
                                                  const std::vector<std::vector<unsigned char>>& children) {
  Out out;
  out.u16(0);
  out.u16(value_length);
  out.u16(type);
  out.text(key);
  out.u16(0);
  out.align(4);
  out.append(value);
  for (const auto& child : children) {
    out.align(4);
    out.append(child);
  }
  if (out.bytes.size() > 0xFFFF) return refuse("the version resource is too large (its texts are too long)");
  out.put_u16(0, static_cast<std::uint16_t>(out.bytes.size()));
  return out.bytes;
}

Expected<std::vector<unsigned char>> string_node(std::u16string_view key, const std::string& value,
                                                 const char* option) {
  // The text is compared with its lossily converted form: a difference means that something had to
  // be replaced, and it is refused instead of being stored altered.
  if (lossy_utf8(as_bytes(value)) != value) return refuse(std::string(option) + " is not valid UTF-8 text");
  // The stored text ends with a NUL, so one inside it would cut it short for readers.
  if (value.find('\0') != std::string::npos) return refuse(std::string(option) + " holds a NUL character");
  Out text;
  text.text(utf8_to_utf16(value));
  text.u16(0);
  // Tested before the cast to 16 bits below. The length counts UTF-16 units with the terminator,
  // so "Acme" is stored with 5.
  if (text.bytes.size() / 2 > 0xFFFF) return refuse(std::string(option) + " is too long");
  return version_node(key, 1, text.bytes, static_cast<std::uint16_t>(text.bytes.size() / 2), {});
}

// The fields an .ico's directory entry and an icon group's entry share, in the same place.
Expected<IconImage> image_fields(const Bytes& b, std::uint64_t at, std::uint64_t entry_size,
                                 const char* what) {
  const auto entry = b.view(at, entry_size, what);
  if (!entry) return entry.error();
  IconImage image;
  image.width = (*entry)[0];
  image.height = (*entry)[1];
  image.colour_count = (*entry)[2];
  image.planes = load_le16(entry->data() + 4);
  image.bit_count = load_le16(entry->data() + 6);
  return image;
}

// The image count of an .ico header or an icon group (reserved 0, type 1, count), which
// share their layout.
Expected<std::uint16_t> image_count(const Bytes& b, const char* what, const char* malformed,
                                    const char* empty) {
  const Expected<std::uint16_t> reserved = b.u16(0, what);
  if (!reserved) return reserved.error();
  if (*reserved != 0) return refuse(malformed);
  const Expected<std::uint16_t> kind = b.u16(2, what);
  if (!kind) return kind.error();
  if (*kind != 1) return refuse(malformed);
  const Expected<std::uint16_t> count = b.u16(4, what);
  if (!count) return count.error();
  // Because zero is refused, the readers that loop over this count never return an empty list.
  if (*count == 0) return refuse(empty);
  return count;
}

// The images read so far, and their bytes together, which are capped.
struct ImageList {
  std::vector<IconImage> images;
  std::uint64_t total = 0;
};

// Gives `image` its `data` and adds it to `list`; a refusal of the data is named `name`.
Expected<void> add_image(ImageList& list, IconImage image, ResourceBytes data, const std::string& name) {
  // Counted before the copy, so that an image over the cap costs no memory.
  if (auto counted = count_icon_bytes(list.total, data.size()); !counted) return counted;
  image.data.assign(data.begin(), data.end());
  Expected<IconImage> checked = checked_image(std::move(image));
  if (!checked) return refuse(name + ": " + checked.error().message);
  list.images.push_back(std::move(*checked));
  return {};
}

}  // namespace

Expected<std::vector<IconImage>> icon_images_from_png(ResourceBytes file) {
  // No byte count is needed here: the one image is the file itself and is copied once.
  Expected<IconImage> image = png_image(file);
  if (!image) return image.error();
  return std::vector<IconImage>{std::move(*image)};
}

Expected<std::vector<IconImage>> icon_images_from_ico(ResourceBytes file) {
  const Bytes b{file};
  const Expected<std::uint16_t> count =
      image_count(b, "the icon header", "it is not an icon file", "the icon file holds no image");
  if (!count) return count.error();
  ImageList list;
  for (std::uint16_t i = 0; i < *count; ++i) {
    // The entries follow a 6-byte header, so the second image's entry (i = 1) is at 22. The sum is
    // made in 64 bits and image_fields checks it against the file.
    const std::uint64_t at = 6 + 16ull * i;
    Expected<IconImage> image = image_fields(b, at, 16, "the icon directory");
    if (!image) return image.error();
    // The entry is whole, so its size and offset are read from it.
    const std::uint32_t size = *b.u32(at + 8, "the icon directory"),
                        offset = *b.u32(at + 12, "the icon directory");
    const std::string name = "image " + std::to_string(i + 1) + " of the icon file";
    if (size == 0) return refuse(name + " is empty");
    const auto data = b.view(offset, size, "an image of the icon file");
    if (!data) return data.error();
    if (auto added = add_image(list, std::move(*image), *data, name); !added) return added.error();
  }
  return std::move(list.images);
}

Expected<std::vector<IconImage>> icon_images_from_pe(ResourceBytes file) {
  const Expected<PeFile> pe = read_pe(file);
  if (!pe) return pe.error();
  const Expected<ResourceTree> tree = resource_tree(*pe);
  if (!tree) return tree.error();
  // Tested before the first lookup, since an empty tree has no root directory to read.
  if (tree->tree.empty()) return refuse("the program has no resources, so no icon");
  const auto groups = tree->of_type(rt_group_icon);
  if (!groups) return groups.error();
  if (groups->empty()) return refuse("the program has no icon");
  // The first group in the tree's order is used, so a named group goes before numbered ones.
  const auto group_data = tree->first_language((*groups)[0]);
  if (!group_data) return group_data.error();
  const Bytes group{group_data->first};
  const Expected<std::uint16_t> count =
      image_count(group, "the icon group", "its icon group is malformed", "its icon group holds no image");
  if (!count) return count.error();
  const auto icon_entries = tree->of_type(rt_icon);
  if (!icon_entries) return icon_entries.error();
  // The group refers to its images by id, in an order of its own. The map spares a search through
  // the whole list for each image.
  std::map<std::uint32_t, DirectoryEntry> icons;  // by id; the first of an id counts
  for (const DirectoryEntry& e : *icon_entries) {
    if (!e.named) icons.emplace(e.id_or_name, e);
  }
  ImageList list;
  for (std::uint16_t i = 0; i < *count; ++i) {
    const std::uint64_t at = 6 + 14ull * i;
    Expected<IconImage> image = image_fields(group, at, 14, "the icon group");
    if (!image) return image.error();
    const std::uint16_t id = *group.u16(at + 12, "the icon group");  // inside the whole entry
    const auto icon = icons.find(id);
    if (icon == icons.end())
      return refuse("its icon group names icon " + std::to_string(id) + ", which it lacks");
    // The image's size comes from its resource's data entry; the size repeated in the group entry
    // is not used.
    const auto data = tree->first_language(icon->second);
    if (!data) return data.error();
    const std::string name = "icon " + std::to_string(id) + " of the program";
    if (auto added = add_image(list, std::move(*image), data->first, name); !added) return added.error();
  }
  return std::move(list.images);
}

Expected<std::vector<IconImage>> read_icon_images(ResourceBytes file) {
  if (starts_with(file, png_signature)) return icon_images_from_png(file);
  if (starts_with(file, "MZ")) return icon_images_from_pe(file);
  // The length is given because the literal begins with a NUL, at which a view made from a plain
  // pointer would end.
  if (starts_with(file, std::string_view("\0\0\1\0", 4))) return icon_images_from_ico(file);
  return refuse("it is neither an icon file (.ico), a PNG image nor a Windows program");
}

bool VersionFields::any() const {
  // Asks whether a field is set, not what it holds, so one set to an empty text counts.
  return file_version || product_version || product_name || company || description || copyright ||
         original_filename;
}

Expected<std::uint64_t> parse_version_number(const std::string& text) {
  const auto bad = [&] {
    return refuse("the version \"" + printable(text) +
                  "\" is not of the form 1, 1.2, 1.2.3 or 1.2.3.4 (numbers 0 to 65535)");
  };
  std::uint64_t parts[4] = {0, 0, 0, 0};
  std::size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      // Refuses an empty part, as in ".1" or "1..2". The fourth dot is refused before a digit
      // could be written past the end of `parts`.
      if (digits == 0 || ++part == 4) return bad();
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      // The digit limit keeps the value below 100000, so it cannot overflow, and it also turns
      // away long runs of leading zeros such as "000001".
      if (++digits > 5 || parts[part] > 0xFFFF) return bad();
    } else {
      return bad();
    }
  }
  // Catches an empty text and a dot at the end.
  if (digits == 0) return bad();
  // The first part is the most significant and absent parts are zero, so "1.2" gives
  // 0x0001000200000000.
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

Expected<std::vector<unsigned char>> build_version_info(const VersionFields& fields) {
  std::uint64_t file_version = 0, product_version = 0;
  // An unset version leaves zeros in the fixed block and no string in the table.
  if (fields.file_version) {
    const Expected<std::uint64_t> parsed = parse_version_number(*fields.file_version);
    if (!parsed) return parsed.error();
    file_version = *parsed;
  }
  if (fields.product_version) {
    const Expected<std::uint64_t> parsed = parse_version_number(*fields.product_version);
    if (!parsed) return parsed.error();
    product_version = *parsed;
  }
  Out fixed;
  fixed.u32(0xFEEF04BD);  // signature
  fixed.u32(0x00010000);  // structure version 1.0
  fixed.u32(static_cast<std::uint32_t>(file_version >> 32));
  fixed.u32(static_cast<std::uint32_t>(file_version));
  fixed.u32(static_cast<std::uint32_t>(product_version >> 32));
  fixed.u32(static_cast<std::uint32_t>(product_version));
  fixed.u32(0x3F);     // file flags mask
  fixed.u32(0);        // file flags
  fixed.u32(0x40004);  // VOS_NT_WINDOWS32
  fixed.u32(1);        // VFT_APP
  fixed.u32(0);        // subtype
  fixed.u32(0);        // date, high
  fixed.u32(0);        // date, low

  std::vector<std::vector<unsigned char>> strings;
  // Ties each field to its key in the block and to the option that a refusal names. The version
  // texts are stored as given, so "1.2" stays "1.2" although the fixed block holds four parts.
  const std::pair<const std::optional<std::string>*, std::pair<std::u16string_view, const char*>> keyed[] = {
      {&fields.company, {u"CompanyName", "--company"}},
      {&fields.description, {u"FileDescription", "--description"}},
      {&fields.file_version, {u"FileVersion", "--file-version"}},
      {&fields.copyright, {u"LegalCopyright", "--copyright"}},
      {&fields.original_filename, {u"OriginalFilename", "--original-filename"}},
      {&fields.product_name, {u"ProductName", "--product-name"}},
      {&fields.product_version, {u"ProductVersion", "--product-version"}},
  };
  for (const auto& [value, key] : keyed) {
    if (!*value) continue;
    Expected<std::vector<unsigned char>> node = string_node(key.first, **value, key.second);
    if (!node) return node.error();
    strings.push_back(std::move(*node));
  }
  // Language 0409 (English, United States) with code page 1200 (UTF-16).
  const auto table = version_node(u"040904B0", 1, {}, 0, strings);
  if (!table) return table.error();
  const auto string_info = version_node(u"StringFileInfo", 1, {}, 0, {*table});
  if (!string_info) return string_info.error();
  Out translation;
  // This pair must match the string table's key, since readers use it to find the table: 1033 is
  // 0x0409 and 1200 is 0x04B0, which together make 040904B0.
  translation.u16(english_us);
  translation.u16(1200);
  const auto var = version_node(u"Translation", 0, translation.bytes, 4, {});
  if (!var) return var.error();
  const auto var_info = version_node(u"VarFileInfo", 1, {}, 0, {*var});
  if (!var_info) return var_info.error();
  // The fixed block is binary, so its length is given in bytes: 13 fields of 4 bytes, 52 in all.
  return version_node(u"VS_VERSION_INFO", 0, fixed.bytes, static_cast<std::uint16_t>(fixed.bytes.size()),
                      {*string_info, *var_info});
}

Expected<VersionResource> version_from_pe(ResourceBytes file) {
  const Expected<PeFile> pe = read_pe(file);
  if (!pe) return pe.error();
  const Expected<ResourceTree> tree = resource_tree(*pe);
  if (!tree) return tree.error();
  std::vector<DirectoryEntry> versions;
  // A program without resources and one whose resources include no version both leave the list
  // empty and get the same refusal.
  if (!tree->tree.empty()) {
    auto of_type = tree->of_type(rt_version);
    if (!of_type) return of_type.error();
    versions = std::move(*of_type);
  }
  if (versions.empty()) return refuse("the program has no version resource");
  const auto found = tree->first_language(versions[0]);
  if (!found) return found.error();
  const auto [data, language] = *found;
  // Enough of a check that what is copied is a version block: its length and its key.
  const Bytes b{data};
  const Expected<std::uint16_t> length = b.u16(0, "the version resource");
  if (!length) return length.error();
  Out key;
  key.text(u"VS_VERSION_INFO");
  // The least length is the 6-byte header plus the key's 30 bytes, so 36. The upper bound stops a
  // block that claims more than its resource holds.
  if (*length < 6 + key.bytes.size() || *length > data.size())
    return refuse("its version resource is malformed");
  const Expected<ResourceBytes> stored_key = b.view(6, key.bytes.size(), "the version resource");
  if (!stored_key) return stored_key.error();
  if (!std::equal(key.bytes.begin(), key.bytes.end(), stored_key->begin())) {
    return refuse("its version resource is malformed");
  }
  // The data is copied whole, with its language, under which layout_resource_section files it
  // again.
  return VersionResource{std::vector<unsigned char>(data.begin(), data.end()), language};
}

Expected<std::vector<unsigned char>> layout_resource_section(const ResourceSet& resources,
                                                             std::uint32_t section_rva) {
  if (resources.icons.empty()) return refuse("an icon group needs at least one image");
  if (resources.icons.size() > 0xFFFF) return refuse("an icon group holds at most 65535 images");

  Out group;
  group.u16(0);
  group.u16(1);
  group.u16(static_cast<std::uint16_t>(resources.icons.size()));
  for (std::size_t i = 0; i < resources.icons.size(); ++i) {
    const IconImage& icon = resources.icons[i];
    group.bytes.insert(group.bytes.end(), {icon.width, icon.height, icon.colour_count, 0});
    group.u16(icon.planes);
    group.u16(icon.bit_count);
    group.u32(static_cast<std::uint32_t>(icon.data.size()));
    group.u16(static_cast<std::uint16_t>(i + 1));
  }

  // The leaves in tree order: RT_ICON 1..n, RT_GROUP_ICON VANTORIA_ICON, RT_VERSION 1.
  struct Leaf {
    ResourceBytes data;
    std::uint16_t language;
  };
  std::vector<Leaf> leaves;
  for (const IconImage& icon : resources.icons) leaves.push_back({icon.data, english_us});
  leaves.push_back({group.bytes, english_us});
  if (resources.version) leaves.push_back({resources.version->data, resources.version->language});

  const std::size_t type_count = resources.version ? 3 : 2;
  const std::size_t icon_count = resources.icons.size();
  const auto directory_size = [](std::size_t entries) { return 16 + 8 * entries; };
  // Directories first (root, one per type, one per resource), then the data entries, the
  // group's name, and the data itself on 8-byte boundaries.
  std::size_t size = directory_size(type_count) + directory_size(icon_count) + directory_size(1) +
                     (resources.version ? directory_size(1) : 0) + leaves.size() * directory_size(1);
  const std::size_t data_entries = size;
  size += 16 * leaves.size();
  const std::size_t name_offset = size;
  size += 2 + 2 * group_name.size();

  Out out;
  const auto directory = [&](std::uint16_t named, std::uint16_t ids) {
    out.u32(0);  // characteristics
    out.u32(0);  // time stamp: none, for reproducible output
    out.u32(0);  // version
    out.u16(named);
    out.u16(ids);
  };
  const auto entry = [&](std::uint32_t name, std::size_t offset, bool subdirectory) {
    out.u32(name);
    out.u32(static_cast<std::uint32_t>(offset) | (subdirectory ? 0x80000000u : 0));
  };

  const std::size_t icon_dir = directory_size(type_count);
  const std::size_t group_dir = icon_dir + directory_size(icon_count);
  const std::size_t version_dir = group_dir + directory_size(1);
  std::size_t language_dir = version_dir + (resources.version ? directory_size(1) : 0);

  directory(0, static_cast<std::uint16_t>(type_count));
  entry(rt_icon, icon_dir, true);
  entry(rt_group_icon, group_dir, true);
  if (resources.version) entry(rt_version, version_dir, true);

  const auto language_dir_of = [&](std::size_t leaf) { return language_dir + leaf * directory_size(1); };
  directory(0, static_cast<std::uint16_t>(icon_count));
  for (std::size_t i = 0; i < icon_count; ++i)
    entry(static_cast<std::uint32_t>(i + 1), language_dir_of(i), true);
  directory(1, 0);
  entry(0x80000000u | static_cast<std::uint32_t>(name_offset), language_dir_of(icon_count), true);
  if (resources.version) {
    directory(0, 1);
    entry(1, language_dir_of(icon_count + 1), true);
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    directory(0, 1);
    entry(leaves[i].language, data_entries + 16 * i, false);
  }

  // Data entries point at their data by RVA, which is why the layout needs the section's.
  std::size_t data_at = size;
  for (const Leaf& leaf : leaves) {
    data_at = (data_at + 7) / 8 * 8;
    const std::uint64_t rva = std::uint64_t{section_rva} + data_at;
    if (rva > 0xFFFFFFFF || leaf.data.size() > 0xFFFFFFFF) return refuse("the resources are too large");
    out.u32(static_cast<std::uint32_t>(rva));
    out.u32(static_cast<std::uint32_t>(leaf.data.size()));
    out.u32(0);  // code page
    out.u32(0);
    data_at += leaf.data.size();
  }
  out.u16(static_cast<std::uint16_t>(group_name.size()));
  for (char c : group_name) out.u16(static_cast<unsigned char>(c));
  for (const Leaf& leaf : leaves) {
    out.align(8);
    out.append(leaf.data);
  }
  return out.bytes;
}

}  // namespace pack
