// Icon and version resources: what the readers accept and refuse, and a laid-out section
// read back through a program built around it.
#include "pack/resource_section.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "payload/byte_order.h"
#include "payload/utf.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

namespace {

void chunk(Bytes& png, const std::string& type, const Bytes& data) {
  append_be32(png, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  append_be32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<unsigned>(typed.size()))));
}

// A structurally valid PNG (the pixel data is not decoded by the packer).
Bytes png(std::uint32_t width, std::uint32_t height, unsigned depth = 8, unsigned colour = 6) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(),
                {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour), 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", {1, 2, 3});
  chunk(out, "IEND", {});
  return out;
}

// A BITMAPINFOHEADER of an icon image (height doubled for the mask) and some pixels.
Bytes dib(std::uint32_t size, std::uint16_t bits) {
  Bytes out;
  append_le32(out, 40);
  append_le32(out, size);
  append_le32(out, size * 2);
  append_le16(out, 1);
  append_le16(out, bits);
  out.resize(40 + 64, 0x55);
  return out;
}

// Width to bits go into the directory entry as given and need not agree with the data, which lets
// a test leave planes and bits at 0. A width or height of 0 stands for 256.
struct IcoImage {
  unsigned char width, height;
  std::uint16_t planes, bits;
  Bytes data;
};

Bytes ico(const std::vector<IcoImage>& images, std::uint16_t type = 1) {
  Bytes out;
  append_le16(out, 0);
  append_le16(out, type);
  append_le16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    out.insert(out.end(), {image.width, image.height, 0, 0});
    append_le16(out, image.planes);
    append_le16(out, image.bits);
    append_le32(out, static_cast<std::uint32_t>(image.data.size()));
    append_le32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

constexpr std::uint32_t section_rva = 0x5000;

// A minimal PE32+ (or PE32, with the same 240-byte optional header) file whose one section
// holds `rsrc` at `rva`.
Bytes program_with(const Bytes& rsrc, std::uint32_t rva = section_rva, bool resource_directory = true,
                   bool pe32 = false) {
  const auto size = static_cast<std::uint32_t>(rsrc.size());
  PeLayout layout{
      .pe32 = pe32, .optional_size = 240, .sections = {{".rsrc", size, rva, size, 0x200, 0}}, .size = 0x200};
  if (resource_directory) layout.directories = {{2, {rva, size}}};  // the resource directory
  Bytes out = pe_file(layout);
  out.insert(out.end(), rsrc.begin(), rsrc.end());
  return out;
}

template <typename T>
std::string refusal(const Expected<T>& read) {
  // An accepted input gives a text that holds none of the expected reasons, so a missing refusal
  // fails the search and shows up in its output.
  return read ? "(accepted)" : read.error().message;
}

// What a reader is expected to accept; a refusal fails the test with its message.
template <typename T>
T accepted(Expected<T> read) {
  if (!read) {
    // Records the failure without leaving the function, as the fatal assertions cannot be used in
    // one that returns a value. The caller goes on with an empty T, so it should check sizes
    // before indexing.
    ADD_FAILURE() << "refused: " << read.error().message;
    return T{};
  }
  return std::move(*read);
}

// A version block walked independently of the writer: the fixed information and every
// string of every table, keyed "table/name".
struct VersionRead {
  Bytes fixed;
  std::map<std::string, std::string> strings;
  std::vector<std::uint32_t> translations;
};

std::string key_at(const Bytes& b, std::size_t at, std::size_t& end) {
  std::u16string key;
  for (; get16(b, at); at += 2) key += static_cast<char16_t>(get16(b, at));
  // `at` is on the NUL: step over it, then round up to a multiple of 4. For "VS_VERSION_INFO",
  // starting at 6, the NUL is at 36 and the value at 40.
  end = (at + 2 + 3) / 4 * 4;
  return utf16_to_utf8_lossy(key);
}

void walk(const Bytes& b, std::size_t at, const std::string& path, VersionRead& read) {
  // The length covers the whole block with its children. The value length is in bytes for binary
  // values but in 16-bit units for text, hence the factor 2 in the string branch.
  const std::size_t length = get16(b, at), value_length = get16(b, at + 2), type = get16(b, at + 4);
  // A failed assertion here leaves only this call; the callers above it go on.
  ASSERT_LE(at + length, b.size()) << path;
  std::size_t value_at;
  const std::string key = key_at(b, at + 6, value_at);
  const std::string here = path.empty() ? key : path + "/" + key;
  std::size_t children = value_at;
  if (key == "VS_VERSION_INFO") {
    EXPECT_EQ(type, 0u);
    read.fixed.assign(b.begin() + static_cast<long>(value_at),
                      b.begin() + static_cast<long>(value_at + value_length));
    children = value_at + value_length;
  } else if (key == "Translation") {
    EXPECT_EQ(type, 0u);
    for (std::size_t i = 0; i < value_length; i += 4) read.translations.push_back(get32(b, value_at + i));
    children = value_at + value_length;
  } else if (type == 1 && value_length > 0) {
    std::u16string text;
    // Stops one unit early, as the value length includes the closing NUL. An empty string thus has
    // length 1 and is recorded, while a block of length 0 is treated as a mere container.
    for (std::size_t i = 0; i + 1 < value_length; ++i)
      text += static_cast<char16_t>(get16(b, value_at + 2 * i));
    EXPECT_EQ(get16(b, value_at + 2 * (value_length - 1)), 0u) << here << ": value not ended by NUL";
    // Cuts off the root's name up to the first slash.
    read.strings[here.substr(here.find('/') + 1)] = utf16_to_utf8_lossy(text);
    children = value_at + 2 * value_length;
  }
  // A child's length leaves out the padding behind it, so the next one starts at the rounded-up
  // end.
  for (std::size_t child = (children + 3) / 4 * 4; child < at + length;
       child = (child + get16(b, child) + 3) / 4 * 4) {
    // Six bytes are the three header fields. A length of 0 would otherwise keep the loop on the
    // same child for ever.
    ASSERT_GE(get16(b, child), 6u) << here;
    walk(b, child, here, read);
  }
}

VersionRead read_version(const Bytes& block) {
  VersionRead read;
  walk(block, 0, "", read);
  // The root's length must match the block exactly, with no bytes left over behind it.
  EXPECT_EQ(get16(block, 0), block.size());
  return read;
}

TEST(ResourceSection, ReadsEveryImageOfAnIcoFile) {
  const Bytes big = png(256, 256), small = dib(16, 4);
  // The first entry says 0x0 for a 256-pixel PNG; the second leaves planes and bits at 0 to be
  // taken from its bitmap header.
  const auto images = accepted(read_icon_images(ico({{0, 0, 1, 32, big}, {16, 16, 0, 0, small}})));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 0);  // 256
  EXPECT_EQ(images[0].bit_count, 32);
  EXPECT_EQ(images[0].data, big);
  EXPECT_EQ(images[1].width, 16);
  EXPECT_EQ(images[1].planes, 1);     // filled in where the file has 0
  EXPECT_EQ(images[1].bit_count, 4);  // from the bitmap header
  EXPECT_EQ(images[1].data, small);
}

TEST(ResourceSection, ReadsOnePngAsOneImage) {
  // Bits are depth times channels: 8 * 4 = 32 for colour type 6, 8 * 3 = 24 for type 2, 4 * 1 for
  // the palette type 3 and 16 * 4 = 64. A size of 256 does not fit a byte and is stored as 0.
  const struct {
    std::uint32_t size;
    unsigned depth, colour;
    std::uint8_t stored_width;
    std::uint16_t bits;
  } cases[] = {
      {48, 8, 6, 48, 32}, {256, 8, 6, 0, 32}, {32, 8, 2, 32, 24}, {16, 4, 3, 16, 4}, {1, 16, 6, 1, 64}};
  for (const auto& c : cases) {
    const Bytes file = png(c.size, c.size, c.depth, c.colour);
    const auto images = accepted(read_icon_images(file));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, c.stored_width) << c.size;
    EXPECT_EQ(images[0].height, c.stored_width) << c.size;
    EXPECT_EQ(images[0].bit_count, c.bits) << c.size;
    // The PNG file is kept whole, signature included, as the image's data.
    EXPECT_EQ(images[0].data, file);
  }
}

TEST(ResourceSection, RefusesWhatIsNoIcon) {
  Bytes bad_crc = png(48, 48);
  bad_crc[30] ^= 1;
  Bytes cut = png(48, 48);
  cut.resize(cut.size() - 5);
  Bytes trailing = png(48, 48);
  trailing.push_back(0);
  Bytes outside = ico({{16, 16, 1, 32, png(16, 16)}});
  outside[18] = 0xF0;  // the image's offset
  const Bytes no_resources = program_with({}, section_rva, false);
  Bytes renumbered = accepted(layout_resource_section({{{16, 16, 0, 1, 32, png(16, 16)}}, {}}, section_rva));
  renumbered.at(48) = 2;  // the id of the one RT_ICON, first entry of the directory after the root
  const Bytes no_icon = program_with(renumbered);
  // Seventy entries that all point at one 1 MiB image.
  Bytes large_dib = dib(16, 32);
  large_dib.resize(1 << 20, 0x55);
  Bytes shared = ico({{16, 16, 1, 32, large_dib}});
  shared[4] = 70;
  for (int i = 1; i < 70; ++i)
    shared.insert(shared.begin() + 6 + 16 * i, shared.begin() + 6, shared.begin() + 22);
  for (int i = 0; i < 70; ++i) {  // every entry: the one image, after the directory
    Bytes offset;
    append_le32(offset, 6 + 16 * 70);
    std::copy(offset.begin(), offset.end(), shared.begin() + 6 + 16 * i + 12);
  }

  const struct {
    const char* what;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'},
       "neither an icon file (.ico), a PNG image nor a Windows program"},
      {"empty", Bytes{}, "neither"},
      {"cursor", ico({{16, 16, 1, 32, png(16, 16)}}, 2), "neither"},
      {"ico without images", ico({}), "holds no image"},
      {"ico image outside the file", outside, "runs past the end of the file"},
      {"ico image neither PNG nor bitmap", ico({{16, 16, 1, 32, Bytes(64, 7)}}), "neither PNG nor a bitmap"},
      {"ico with a damaged PNG", ico({{48, 48, 1, 32, bad_crc}}),
       "image 1 of the icon file: the PNG image is damaged"},
      {"PNG with a wrong CRC", bad_crc, "CRC"},
      {"PNG cut short", cut, "cut short"},
      {"PNG with bytes after its end", trailing, "after its end"},
      {"PNG too large", png(512, 300), "512x300 pixels; an icon image is at most 256x256"},
      {"PNG without pixels", png(0, 10), "empty"},
      {"PNG with a bad colour type", png(16, 16, 8, 5), "colour type"},
      {"PNG with a bad depth", png(16, 16, 4, 6), "bit depth"},
      {"PE without resources", no_resources, "no resources"},
      {"PE cut short", Bytes{'M', 'Z', 0, 0}, "it is not a Windows program (no DOS header)"},
      {"PE whose group lacks its icon", no_icon, "names icon 1, which it lacks"},
      {"ico whose images share their bytes, 64 MiB and more", shared, "more than 64 MiB"},
  };
  for (const auto& c : cases) {
    const std::string why = refusal(read_icon_images(c.file));
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(ResourceSection, LaysOutTheDefaultIconAsTheLauncherHasIt) {
  const Bytes icon = png(48, 48);
  const auto images = accepted(icon_images_from_png(icon));
  const Bytes rsrc = accepted(layout_resource_section({images, {}}, section_rva));
  // Root: two types by id (RT_ICON, RT_GROUP_ICON), nothing named.
  EXPECT_EQ(get16(rsrc, 12), 0u);
  EXPECT_EQ(get16(rsrc, 14), 2u);
  EXPECT_EQ(get32(rsrc, 16), 3u);
  EXPECT_EQ(get32(rsrc, 24), 14u);

  const Bytes program = program_with(rsrc);
  const auto back = accepted(icon_images_from_pe(program));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].data, icon);
  EXPECT_EQ(back[0].width, 48);
  EXPECT_EQ(back[0].bit_count, 32);
  EXPECT_EQ(back[0].planes, 1);
  EXPECT_NE(refusal(version_from_pe(program)).find("no version resource"), std::string::npos);

  // The group's name, as a counted UTF-16 string somewhere in the section.
  Bytes name;
  append_le16(name, 13);
  for (char c : std::string("VANTORIA_ICON")) append_le16(name, static_cast<unsigned char>(c));
  EXPECT_NE(std::search(rsrc.begin(), rsrc.end(), name.begin(), name.end()), rsrc.end());
}

TEST(ResourceSection, IconsAndVersionSurviveARoundTripThroughAProgram) {
  const std::vector<IconImage> icons = accepted(icon_images_from_ico(
      ico({{16, 16, 1, 32, png(16, 16)}, {32, 32, 1, 8, dib(32, 8)}, {0, 0, 1, 32, png(256, 256)}})));
  VersionFields fields;
  fields.file_version = "1.2.3.4";
  // One character outside ASCII and one outside the 16-bit range, which takes a surrogate pair in
  // the version block.
  fields.product_name = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  const VersionResource version{accepted(build_version_info(fields)), 1033};
  // The resource data entries hold addresses relative to the image, so the layout must be given
  // the address at which the program places the section. A low, a usual and a very high one are
  // tried, one of them in a PE32 file.
  for (const auto& [rva, pe32] : {std::pair{0x1000u, false}, {0x5000u, true}, {0x7FFF0000u, false}}) {
    const Bytes rsrc = accepted(layout_resource_section({icons, version}, rva));
    const Bytes program = program_with(rsrc, rva, true, pe32);
    const auto back = accepted(icon_images_from_pe(program));
    // Fatal, because the loop below indexes `back` by the count of the original icons.
    ASSERT_EQ(back.size(), icons.size()) << rva;
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_EQ(back[i].data, icons[i].data) << i;
      EXPECT_EQ(back[i].width, icons[i].width) << i;
      EXPECT_EQ(back[i].bit_count, icons[i].bit_count) << i;
    }
    const VersionResource copied = accepted(version_from_pe(program));
    EXPECT_EQ(copied.data, version.data);
    EXPECT_EQ(copied.language, 1033);
  }
}

TEST(ResourceSection, VersionBlockHoldsTheGivenFieldsOnly) {
  VersionFields all;
  all.file_version = "1.2.3.4";
  all.product_version = "10.20";
  all.product_name = "Vantoria Demo";
  all.company = "Example \xC3\x84G";
  all.description = "A demo";
  all.copyright = "(c) 2026";
  all.original_filename = "demo.exe";
  VersionFields name_only;
  // Given but empty, which must stay distinct from a field that was never set.
  name_only.product_name = "";

  const VersionRead read = read_version(accepted(build_version_info(all)));
  ASSERT_EQ(read.fixed.size(), 52u);
  EXPECT_EQ(get32(read.fixed, 0), 0xFEEF04BDu);
  // Two 16-bit parts to a word, the higher part first: 1.2 and 3.4 here, then 10.20 as 0x000A0014
  // for the product, whose missing parts are 0.
  EXPECT_EQ(get32(read.fixed, 8), 0x00010002u);
  EXPECT_EQ(get32(read.fixed, 12), 0x00030004u);
  EXPECT_EQ(get32(read.fixed, 16), 0x000A0014u);
  EXPECT_EQ(get32(read.fixed, 20), 0u);
  // The low half is the language 0x0409, the high half the code page 0x04B0. The string table's
  // key has them the other way round, "040904B0".
  EXPECT_EQ(read.translations, std::vector<std::uint32_t>{0x04B00409});
  const std::map<std::string, std::string> expected = {
      {"StringFileInfo/040904B0/CompanyName", "Example \xC3\x84G"},
      {"StringFileInfo/040904B0/FileDescription", "A demo"},
      {"StringFileInfo/040904B0/FileVersion", "1.2.3.4"},
      {"StringFileInfo/040904B0/LegalCopyright", "(c) 2026"},
      {"StringFileInfo/040904B0/OriginalFilename", "demo.exe"},
      {"StringFileInfo/040904B0/ProductName", "Vantoria Demo"},
      {"StringFileInfo/040904B0/ProductVersion", "10.20"},
  };
  // Compared as a sorted map, so the order in which the strings were written is not checked.
  EXPECT_EQ(read.strings, expected);

  const VersionRead sparse = read_version(accepted(build_version_info(name_only)));
  EXPECT_EQ(get32(sparse.fixed, 8), 0u);
  // The empty name is still written and the unset fields leave no string, so exactly one entry
  // remains.
  EXPECT_EQ(sparse.strings,
            (std::map<std::string, std::string>{{"StringFileInfo/040904B0/ProductName", ""}}));
}

TEST(ResourceSection, VersionNumbersAndTextsThatAreRefused) {
  // The first part takes the top 16 bits and missing parts are 0: "1.2" is 1 << 48 | 2 << 32.
  // Leading zeros are allowed, as in "007".
  const struct {
    const char* text;
    std::uint64_t value;
  } good[] = {{"1", 1ull << 48},
              {"1.2", 1ull << 48 | 2ull << 32},
              {"0.0.0.0", 0},
              {"65535.65535.65535.65535", ~0ull},
              {"007.1.2", 7ull << 48 | 1ull << 32 | 2ull << 16}};
  for (const auto& c : good) EXPECT_EQ(accepted(parse_version_number(c.text)), c.value) << c.text;
  // 65536 is one more than a part can hold. "1.000001" is refused although its second part is
  // worth only 1, so leading zeros are not unlimited.
  for (const char* bad :
       {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.2a", "-1", " 1", "1.000001", "v1"}) {
    EXPECT_NE(refusal(parse_version_number(bad)).find("is not of the form"), std::string::npos) << bad;
  }

  VersionFields invalid_utf8;
  // The byte 0xFF never occurs in UTF-8. The message must name the command-line option, so that
  // the user knows which text to correct.
  invalid_utf8.company = "bad \xFF";
  EXPECT_NE(refusal(build_version_info(invalid_utf8)).find("--company is not valid UTF-8"),
            std::string::npos);
  VersionFields too_long;
  // 40000 characters take 80000 bytes in UTF-16, more than the block's 16-bit length can express.
  too_long.description = std::string(40000, 'x');
  EXPECT_NE(refusal(build_version_info(too_long)).find("too large"), std::string::npos);
  VersionFields bad_number;
  bad_number.product_version = "2.0 beta";
  EXPECT_NE(refusal(build_version_info(bad_number)).find("\"2.0 beta\""), std::string::npos);
}

}  // namespace
