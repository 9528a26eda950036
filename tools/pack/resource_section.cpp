#include "pack/resource_section.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string_view>

#include "pack/pack_names.h"
#include "payload/pe_headers.h"
#include "payload/utf.h"

namespace pack {
using namespace payload;

namespace {

constexpr std::uint16_t rt_icon = 3, rt_group_icon = 14, rt_version = 16;
constexpr std::uint16_t english_us = 1033;
constexpr std::string_view group_name = "VANTORIA_ICON";
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// Images may share their bytes in a crafted file, so the file's size bounds nothing: a
// hostile icon must not make the packer copy gigabytes.
constexpr std::uint64_t max_icon_bytes = 64ull << 20;

void count_icon_bytes(std::uint64_t& total, std::size_t more) {
  total += more;
  if (total > max_icon_bytes) refuse("its images take more than 64 MiB");
}

// Little-endian reads that refuse to leave the bytes; `what` names the structure read.
struct Bytes {
  ResourceBytes all;

  bool holds(std::uint64_t offset, std::uint64_t size) const {
    return offset <= all.size() && size <= all.size() - offset;
  }
  ResourceBytes view(std::uint64_t offset, std::uint64_t size, const char* what) const {
    if (!holds(offset, size)) refuse(std::string(what) + " runs past the end of the file");
    return all.subspan(offset, size);
  }
  std::uint16_t u16(std::uint64_t offset, const char* what) const {
    const auto b = view(offset, 2, what);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t u32(std::uint64_t offset, const char* what) const {
    const auto b = view(offset, 4, what);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
};

bool starts_with(ResourceBytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                     [](char a, unsigned char b) { return a == char(b); });
}

std::uint32_t be32(ResourceBytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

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
PngHeader check_png(ResourceBytes png) {
  if (!starts_with(png, png_signature)) refuse("it is not a PNG image");
  std::size_t at = png_signature.size();
  std::optional<PngHeader> header;
  for (;;) {
    if (png.size() - at < 12) refuse("the PNG image is cut short");
    const std::uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) refuse("the PNG image is cut short");
    const auto typed = png.subspan(at + 4, 4 + std::size_t{length});
    if (crc32(typed) != be32(png, at + 8 + length))
      refuse("the PNG image is damaged (a chunk's CRC is wrong)");
    const std::string_view type(reinterpret_cast<const char*>(typed.data()), 4);
    const auto data = typed.subspan(4);
    if (!header) {
      if (type != "IHDR" || length != 13) refuse("the PNG image does not begin with its header chunk");
      const std::uint32_t width = be32(data, 0), height = be32(data, 4);
      const unsigned depth = data[8], colour = data[9];
      static constexpr std::array<unsigned, 7> channels{1, 0, 3, 1, 2, 0, 4};
      const bool valid_depth = colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                               : colour == 0
                                   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                                   : (depth == 8 || depth == 16);
      if (colour >= channels.size() || channels[colour] == 0 || !valid_depth) {
        refuse("the PNG image has an invalid colour type or bit depth");
      }
      if (width == 0 || height == 0) refuse("the PNG image is empty");
      if (width > 256 || height > 256) {
        refuse("the PNG image is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels; an icon image is at most 256x256");
      }
      header = PngHeader{width, height, static_cast<std::uint16_t>(channels[colour] * depth)};
    }
    at += 12 + std::size_t{length};
    if (type == "IEND") break;
  }
  if (at != png.size()) refuse("the PNG image has bytes after its end");
  return *header;
}

IconImage png_image(ResourceBytes png) {
  const PngHeader h = check_png(png);
  IconImage image;
  image.width = static_cast<std::uint8_t>(h.width & 0xFF);  // 256 is stored as 0
  image.height = static_cast<std::uint8_t>(h.height & 0xFF);
  image.bit_count = h.bits_per_pixel;
  image.data.assign(png.begin(), png.end());
  return image;
}

// The bits per pixel of an icon's DIB: a BITMAPINFOHEADER (or a later, longer version)
// followed by the pixels.
std::uint16_t check_dib(ResourceBytes dib) {
  const Bytes b{dib};
  const std::uint32_t header_size = b.u32(0, "the bitmap header");
  if (header_size != 40 && header_size != 108 && header_size != 124)
    refuse("an icon image is neither PNG nor a bitmap");
  b.view(0, header_size, "the bitmap header");
  const std::uint16_t bits = b.u16(14, "the bitmap header");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    refuse("an icon bitmap has " + std::to_string(bits) + " bits per pixel");
  }
  return bits;
}

// An image taken from an icon file or group: its data must be a PNG or a DIB, and a zero
// bit count (which some tools write) is filled in from the image so that Windows can still
// pick the best size.
IconImage checked_image(IconImage image) {
  const std::uint16_t bits =
      starts_with(image.data, png_signature) ? check_png(image.data).bits_per_pixel : check_dib(image.data);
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
  std::uint32_t resource_rva = 0, resource_size = 0;

  // The file bytes of [rva, rva + size), which must lie in one section's file data.
  ResourceBytes at_rva(std::uint32_t rva, std::uint32_t size, const char* what) const {
    for (const Section& s : sections) {
      const std::uint32_t span = s.raw_size;  // data beyond it would be zeros the file does not hold
      if (rva >= s.rva && rva - s.rva < span) {
        if (size > span - (rva - s.rva)) refuse(std::string(what) + " runs past the end of its section");
        return bytes.view(std::uint64_t{s.raw_offset} + (rva - s.rva), size, what);
      }
    }
    refuse(std::string(what) + " lies outside the program's sections");
  }
};

PeFile read_pe(ResourceBytes file) {
  if (!starts_with(file, "MZ")) refuse("it is not a Windows program");
  const Expected<PeHeaders> read = read_pe_headers(file);
  if (!read) refuse("it is not a Windows program (" + read.error().message + ")");
  PeFile pe{Bytes{file}, {}, 0, 0};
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
  const PeFile& pe;
  ResourceBytes tree;

  // At most `limit` entries: a lookup that needs the first one reads no more.
  std::vector<DirectoryEntry> directory(std::uint32_t offset, unsigned limit = 0x20000) const {
    const Bytes b{tree};
    const unsigned count = std::min(limit, unsigned{b.u16(offset + 12, "a resource directory")} +
                                               b.u16(offset + 14, "a resource directory"));
    std::vector<DirectoryEntry> entries;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint64_t at = offset + 16ull + 8ull * i;
      const std::uint32_t name = b.u32(at, "a resource directory"),
                          target = b.u32(at + 4, "a resource directory");
      entries.push_back(
          {(name & 0x80000000) != 0, name & 0x7FFFFFFF, (target & 0x80000000) != 0, target & 0x7FFFFFFF});
    }
    return entries;
  }

  std::optional<DirectoryEntry> find_id(std::uint32_t offset, std::uint16_t id) const {
    for (const DirectoryEntry& e : directory(offset)) {
      if (!e.named && e.id_or_name == id) return e;
    }
    return std::nullopt;
  }

  // The first language of a named or numbered resource: its data and language id.
  std::pair<ResourceBytes, std::uint16_t> first_language(const DirectoryEntry& resource) const {
    if (!resource.subdirectory) refuse("its resource tree is malformed");
    const auto languages = directory(resource.offset, 1);
    if (languages.empty() || languages[0].subdirectory) refuse("its resource tree is malformed");
    const Bytes b{tree};
    const std::uint32_t rva = b.u32(languages[0].offset, "a resource data entry");
    const std::uint32_t size = b.u32(languages[0].offset + 4, "a resource data entry");
    return {pe.at_rva(rva, size, "a resource's data"), static_cast<std::uint16_t>(languages[0].id_or_name)};
  }

  // The resources of one type, in the tree's order (names first, then ids).
  std::vector<DirectoryEntry> of_type(std::uint16_t type) const {
    const auto found = find_id(0, type);
    if (!found) return {};
    if (!found->subdirectory) refuse("its resource tree is malformed");
    return directory(found->offset);
  }
};

ResourceTree resource_tree(const PeFile& pe) {
  if (pe.resource_rva == 0 || pe.resource_size == 0) return {pe, {}};
  return {pe, pe.at_rva(pe.resource_rva, pe.resource_size, "the resource section")};
}

// --- writing ----------------------------------------------------------------------------

struct Out {
  std::vector<unsigned char> bytes;

  void u16(std::uint32_t v) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void put_u16(std::size_t at, std::uint32_t v) {
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
  }
  void put_u32(std::size_t at, std::uint32_t v) {
    put_u16(at, v & 0xFFFF);
    put_u16(at + 2, v >> 16);
  }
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
std::vector<unsigned char> version_node(std::u16string_view key, std::uint16_t type, ResourceBytes value,
                                        std::uint16_t value_length,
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
  if (out.bytes.size() > 0xFFFF) refuse("the version resource is too large (its texts are too long)");
  out.put_u16(0, static_cast<std::uint32_t>(out.bytes.size()));
  return out.bytes;
}

std::vector<unsigned char> string_node(std::u16string_view key, const std::string& value,
                                       const char* option) {
  if (lossy_utf8(as_bytes(value)) != value) refuse(std::string(option) + " is not valid UTF-8 text");
  if (value.find('\0') != std::string::npos) refuse(std::string(option) + " holds a NUL character");
  Out text;
  text.text(utf8_to_utf16(value));
  text.u16(0);
  if (text.bytes.size() / 2 > 0xFFFF) refuse(std::string(option) + " is too long");
  return version_node(key, 1, text.bytes, static_cast<std::uint16_t>(text.bytes.size() / 2), {});
}

// The fields an .ico's directory entry and an icon group's entry share, in the same place.
IconImage image_fields(const Bytes& b, std::uint64_t at, std::uint64_t entry_size, const char* what) {
  const auto entry = b.view(at, entry_size, what);
  IconImage image;
  image.width = entry[0];
  image.height = entry[1];
  image.colour_count = entry[2];
  image.planes = b.u16(at + 4, what);
  image.bit_count = b.u16(at + 6, what);
  return image;
}

}  // namespace

std::vector<IconImage> icon_images_from_png(ResourceBytes file) { return {png_image(file)}; }

std::vector<IconImage> icon_images_from_ico(ResourceBytes file) {
  const Bytes b{file};
  if (b.u16(0, "the icon header") != 0 || b.u16(2, "the icon header") != 1) refuse("it is not an icon file");
  const std::uint16_t count = b.u16(4, "the icon header");
  if (count == 0) refuse("the icon file holds no image");
  std::vector<IconImage> images;
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = 6 + 16ull * i;
    IconImage image = image_fields(b, at, 16, "the icon directory");
    const std::uint32_t size = b.u32(at + 8, "the icon directory"),
                        offset = b.u32(at + 12, "the icon directory");
    if (size == 0) refuse("image " + std::to_string(i + 1) + " of the icon file is empty");
    const auto data = b.view(offset, size, "an image of the icon file");
    count_icon_bytes(total, data.size());
    image.data.assign(data.begin(), data.end());
    try {
      images.push_back(checked_image(std::move(image)));
    } catch (const std::runtime_error& e) {
      refuse("image " + std::to_string(i + 1) + " of the icon file: " + e.what());
    }
  }
  return images;
}

std::vector<IconImage> icon_images_from_pe(ResourceBytes file) {
  const PeFile pe = read_pe(file);
  const ResourceTree tree = resource_tree(pe);
  if (tree.tree.empty()) refuse("the program has no resources, so no icon");
  const auto groups = tree.of_type(rt_group_icon);
  if (groups.empty()) refuse("the program has no icon");
  const Bytes group{tree.first_language(groups[0]).first};
  if (group.u16(0, "the icon group") != 0 || group.u16(2, "the icon group") != 1)
    refuse("its icon group is malformed");
  const std::uint16_t count = group.u16(4, "the icon group");
  if (count == 0) refuse("its icon group holds no image");
  std::map<std::uint32_t, DirectoryEntry> icons;  // by id; the first of an id counts
  for (const DirectoryEntry& e : tree.of_type(rt_icon)) {
    if (!e.named) icons.emplace(e.id_or_name, e);
  }
  std::vector<IconImage> images;
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = 6 + 14ull * i;
    IconImage image = image_fields(group, at, 14, "the icon group");
    const std::uint16_t id = group.u16(at + 12, "the icon group");
    const auto icon = icons.find(id);
    if (icon == icons.end()) refuse("its icon group names icon " + std::to_string(id) + ", which it lacks");
    const auto data = tree.first_language(icon->second).first;
    count_icon_bytes(total, data.size());
    image.data.assign(data.begin(), data.end());
    try {
      images.push_back(checked_image(std::move(image)));
    } catch (const std::runtime_error& e) {
      refuse("icon " + std::to_string(id) + " of the program: " + e.what());
    }
  }
  return images;
}

std::vector<IconImage> read_icon_images(ResourceBytes file) {
  if (starts_with(file, png_signature)) return icon_images_from_png(file);
  if (starts_with(file, "MZ")) return icon_images_from_pe(file);
  if (starts_with(file, std::string_view("\0\0\1\0", 4))) return icon_images_from_ico(file);
  refuse("it is neither an icon file (.ico), a PNG image nor a Windows program");
}

bool VersionFields::any() const {
  return file_version || product_version || product_name || company || description || copyright ||
         original_filename;
}

std::uint64_t parse_version_number(const std::string& text) {
  const auto bad = [&] {
    refuse("the version \"" + printable(text) +
           "\" is not of the form 1, 1.2, 1.2.3 or 1.2.3.4 (numbers 0 to 65535)");
  };
  std::uint64_t parts[4] = {0, 0, 0, 0};
  std::size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || ++part == 4) bad();
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      if (++digits > 5 || parts[part] > 0xFFFF) bad();
    } else {
      bad();
    }
  }
  if (digits == 0) bad();
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

std::vector<unsigned char> build_version_info(const VersionFields& fields) {
  const std::uint64_t file_version = fields.file_version ? parse_version_number(*fields.file_version) : 0;
  const std::uint64_t product_version =
      fields.product_version ? parse_version_number(*fields.product_version) : 0;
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
    if (*value) strings.push_back(string_node(key.first, **value, key.second));
  }
  // Language 0409 (English, United States) with code page 1200 (UTF-16).
  const auto table = version_node(u"040904B0", 1, {}, 0, strings);
  const auto string_info = version_node(u"StringFileInfo", 1, {}, 0, {table});
  Out translation;
  translation.u16(english_us);
  translation.u16(1200);
  const auto var = version_node(u"Translation", 0, translation.bytes, 4, {});
  const auto var_info = version_node(u"VarFileInfo", 1, {}, 0, {var});
  return version_node(u"VS_VERSION_INFO", 0, fixed.bytes, static_cast<std::uint16_t>(fixed.bytes.size()),
                      {string_info, var_info});
}

VersionResource version_from_pe(ResourceBytes file) {
  const PeFile pe = read_pe(file);
  const ResourceTree tree = resource_tree(pe);
  const auto versions = tree.tree.empty() ? std::vector<DirectoryEntry>{} : tree.of_type(rt_version);
  if (versions.empty()) refuse("the program has no version resource");
  const auto [data, language] = tree.first_language(versions[0]);
  // Enough of a check that what is copied is a version block: its length and its key.
  const Bytes b{data};
  const std::uint16_t length = b.u16(0, "the version resource");
  Out key;
  key.text(u"VS_VERSION_INFO");
  if (length < 6 + key.bytes.size() || length > data.size() ||
      !std::equal(key.bytes.begin(), key.bytes.end(),
                  b.view(6, key.bytes.size(), "the version resource").begin())) {
    refuse("its version resource is malformed");
  }
  return {std::vector<unsigned char>(data.begin(), data.end()), language};
}

std::vector<unsigned char> layout_resource_section(const ResourceSet& resources, std::uint32_t section_rva) {
  if (resources.icons.empty()) refuse("an icon group needs at least one image");
  if (resources.icons.size() > 0xFFFF) refuse("an icon group holds at most 65535 images");

  Out group;
  group.u16(0);
  group.u16(1);
  group.u16(static_cast<std::uint32_t>(resources.icons.size()));
  for (std::size_t i = 0; i < resources.icons.size(); ++i) {
    const IconImage& icon = resources.icons[i];
    group.bytes.insert(group.bytes.end(), {icon.width, icon.height, icon.colour_count, 0});
    group.u16(icon.planes);
    group.u16(icon.bit_count);
    group.u32(static_cast<std::uint32_t>(icon.data.size()));
    group.u16(static_cast<std::uint32_t>(i + 1));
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
    if (rva > 0xFFFFFFFF || leaf.data.size() > 0xFFFFFFFF) refuse("the resources are too large");
    out.u32(static_cast<std::uint32_t>(rva));
    out.u32(static_cast<std::uint32_t>(leaf.data.size()));
    out.u32(0);  // code page
    out.u32(0);
    data_at += leaf.data.size();
  }
  out.u16(static_cast<std::uint32_t>(group_name.size()));
  for (char c : group_name) out.u16(static_cast<unsigned char>(c));
  for (const Leaf& leaf : leaves) {
    out.align(8);
    out.append(leaf.data);
  }
  return out.bytes;
}

}  // namespace pack
