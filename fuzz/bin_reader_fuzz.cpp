// The payload reader on arbitrary images: it either ends with one of its fatal errors or
// returns entries that lie inside the image and names that stay inside the install folder.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "payload/bin_reader.h"
#include "payload/byte_order.h"
#include "payload/payload_format.h"
#include "payload/utf.h"

using namespace payload;

namespace {

void append(std::vector<unsigned char>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool inside(ByteView view, ByteView image) {
  return view.data() >= image.data() && view.data() + view.size() <= image.data() + image.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView image(data, size);
  const std::string_view as_text(reinterpret_cast<const char*>(data), size);
  // The check alone, on the input taken as one name: it must not fault, and the names it
  // accepts never start at a root nor name a stream.
  if (is_safe_relative_name(as_text)) {
    require(as_text.find(':') == std::string_view::npos, "a safe name holds no colon");
    require(as_text.empty() || (as_text[0] != '\\' && as_text[0] != '/'), "a safe name is not rooted");
  }

  Expected<BinReader> parsed = BinReader::parse(image);
  if (!parsed) {
    const std::string_view message = parsed.error().message;
    require(message == "bin file is not valid!" || starts_with(message, "range end index ") ||
                starts_with(message, "index out of bounds: the len is ") || starts_with(message, "payload "),
            "a malformed image ends with one of the reader's messages");
    return 0;
  }
  const BinReader& reader = *parsed;

  // The entries must account for every byte: the image rebuilt from them, with each name
  // taken from where the views say it lies, is the input again, and each name and the
  // launch target are the lossy decoding of those bytes.
  require(is_safe_relative_name(reader.launch_target), "the launch target is safe");
  std::vector<unsigned char> rebuilt;
  append(rebuilt, payload_magic);
  std::size_t boundary = 8;
  for (const PayloadEntry& entry : reader.entries) {
    require(is_safe_relative_name(entry.name), "every entry name is safe");
    require(inside(entry.data, image) && inside(entry.digest, image), "views lie inside the image");
    require(entry.digest.size() == 32, "a digest is 32 bytes");
    require(entry.digest.data() == entry.data.data() + entry.data.size(), "the digest follows the data");
    const std::size_t data_offset = static_cast<std::size_t>(entry.data.data() - data);
    require(data_offset >= boundary + 8, "the data follows a name and two lengths");
    const ByteView raw_name = image.subspan(boundary + 4, data_offset - 4 - boundary - 4);
    require(lossy_utf8(raw_name) == entry.name, "the name is the decoding of its bytes");
    append_be32(rebuilt, static_cast<std::uint32_t>(raw_name.size()));
    rebuilt.insert(rebuilt.end(), raw_name.begin(), raw_name.end());
    append_be32(rebuilt, static_cast<std::uint32_t>(entry.data.size()));
    rebuilt.insert(rebuilt.end(), entry.data.begin(), entry.data.end());
    rebuilt.insert(rebuilt.end(), entry.digest.begin(), entry.digest.end());
    boundary = data_offset + entry.data.size() + 32;
  }
  require(boundary + 8 <= size, "the terminator lies inside the image");
  const ByteView raw_target = image.subspan(boundary + 8);
  require(lossy_utf8(raw_target) == reader.launch_target, "the launch target is the decoding of the tail");
  append(rebuilt, payload_magic);
  rebuilt.insert(rebuilt.end(), raw_target.begin(), raw_target.end());
  require(rebuilt.size() == size && std::equal(rebuilt.begin(), rebuilt.end(), data),
          "the image is rebuilt from its entries");
  return 0;
}
