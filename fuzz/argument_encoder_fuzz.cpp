// The started program's command line: whatever the arguments, splitting the encoded line
// gives back the launch path and every argument unchanged.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/command_line.h"
#include "launcher/launch_args.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses how the rest becomes arguments: UTF-16 units (low byte first)
  // handed to the encoder as they are, lone surrogates included, split at NUL units; or
  // bytes taken as UTF-8 through the whole command line, split at NUL bytes. A NUL can
  // never be inside an argument.
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  const std::u16string_view launch_path = u"C:\\Users\\u\\AppData\\Local\\vantoria\\.\\app dir\\app.exe";
  std::vector<std::u16string> expected{std::u16string(launch_path)};
  std::vector<std::string> utf8_args;
  if (raw) {
    const std::u16string units = units_of(data + 1, size - 1);
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(units.find(u'\0', start), units.size());
      expected.push_back(units.substr(start, end - start));
      if (end == units.size()) break;
      start = end + 1;
    }
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
      utf8_args.push_back(lossy_utf8(as_bytes(bytes.substr(start, end - start))));
      expected.push_back(utf8_to_utf16(utf8_args.back()));
      if (end == bytes.size()) break;
      start = end + 1;
    }
  }

  std::u16string line;
  if (raw) {
    line = u"\"" + std::u16string(launch_path) + u"\"";
    for (std::size_t i = 1; i < expected.size(); ++i) {
      line += u' ';
      append_encoded_argument(line, expected[i]);
    }
  } else {
    line = child_command_line(launch_path, utf8_args);
  }
  require(line.find(u'\0') == std::u16string::npos, "the command line holds no NUL");
  require(split_command_line(line.c_str(), u"unused") == expected, "the split gives back every argument");
  return 0;
}
