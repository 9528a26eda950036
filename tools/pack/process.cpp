#include "pack/process.h"

#include <cstdio>
#include <optional>

#include "pack/pack_names.h"
#include "payload/utf.h"

namespace pack {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string hex_unit(char16_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(unit));
  return text;
}

}  // namespace

Expected<std::vector<std::string>> arguments_from_utf16(const std::vector<std::u16string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::optional<std::string> text = utf16_to_utf8(args[i])) {
      out.push_back(std::move(*text));
      continue;
    }
    // The argument as given, each unpaired surrogate as \uXXXX, and the first of them.
    const std::u16string_view arg = args[i];
    std::string shown_arg;
    std::optional<char16_t> first;
    for (std::size_t j = 0; j < arg.size(); ++j) {
      const bool pair = is_high_surrogate(arg[j]) && j + 1 < arg.size() && is_low_surrogate(arg[j + 1]);
      if (pair) {
        shown_arg += printable(utf16_to_utf8_lossy(arg.substr(j, 2)));
        ++j;
      } else if (is_high_surrogate(arg[j]) || is_low_surrogate(arg[j])) {
        shown_arg += "\\u" + hex_unit(arg[j]);
        if (!first) first = arg[j];
      } else {
        shown_arg += printable(utf16_to_utf8_lossy(arg.substr(j, 1)));
      }
    }
    return failure("argument " + std::to_string(i + 1) + " \"" + shown_arg +
                   "\" is not valid UTF-16: it holds the unpaired surrogate U+" + hex_unit(*first));
  }
  return out;
}

}  // namespace pack
