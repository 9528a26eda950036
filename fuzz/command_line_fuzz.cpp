// Splitting a command line, converting its arguments to UTF-8 and showing them in their
// debug form: the split never faults, conversion fails exactly on unpaired surrogates, and
// the debug form is one printable line that reads back to the original units.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/command_line.h"
#include "launcher/messages.h"
#include "payload/debug_form.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

namespace {

// Reads a debug form back into UTF-16 units; nothing when it is not one.
std::optional<std::u16string> read_debug_form(const std::string& form) {
  // The size check matters for a lone quote, which would pass as both the opening and the closing
  // one.
  if (form.size() < 2 || form.front() != '"' || form.back() != '"') return std::nullopt;
  // Working in UTF-16 turns an unescaped character above U+FFFF back into its surrogate pair, as
  // the original text holds it.
  const std::u16string inner = utf8_to_utf16(std::string_view(form).substr(1, form.size() - 2));
  std::u16string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char16_t unit = inner[i];
    if (unit == u'"') return std::nullopt;  // an unescaped quote would end the form early
    if (unit != u'\\') {
      out += unit;
      continue;
    }
    // A backslash with nothing after it escapes nothing, so the form is malformed.
    if (++i == inner.size()) return std::nullopt;
    switch (inner[i]) {
      case u'\\':
        out += u'\\';
        break;
      case u'"':
        out += u'"';
        break;
      case u'\'':
        out += u'\'';
        break;
      case u't':
        out += u'\t';
        break;
      case u'n':
        out += u'\n';
        break;
      case u'r':
        out += u'\r';
        break;
      case u'0':
        out += u'\0';
        break;
      case u'u': {
        if (i + 1 >= inner.size() || inner[i + 1] != u'{') return std::nullopt;
        char32_t cp = 0;
        std::size_t j = i + 2;
        for (; j < inner.size() && inner[j] != u'}'; ++j) {
          const char16_t h = inner[j];
          const int digit = h >= u'0' && h <= u'9' ? h - u'0' : h >= u'a' && h <= u'f' ? h - u'a' + 10 : -1;
          // Testing cp before it grows keeps a long run of digits from wrapping: cp is at most
          // 0x10FFFF here, so cp * 16 + 15 still fits in 32 bits.
          if (digit < 0 || cp > 0x10FFFF) return std::nullopt;
          cp = cp * 16 + static_cast<char32_t>(digit);
        }
        // Refuses a missing closing brace, empty braces, and a value that the last digit pushed
        // past the limit.
        if (j == inner.size() || j == i + 2 || cp > 0x10FFFF) return std::nullopt;
        if (cp >= 0x10000) {
          // For 1f600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten,
          // 0x200, give 0xDE00.
          out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          // Surrogate values are let through, so an unpaired one written as an escape comes back
          // as the same single unit.
          out += static_cast<char16_t>(cp);
        }
        // Leaves i on the closing brace; the loop's own increment steps past it.
        i = j;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

void check_debug_form(const std::u16string& text) {
  const std::string form = debug_form(text);
  require(lossy_utf8(as_bytes(form)) == form, "the debug form is valid UTF-8");
  for (const unsigned char byte : form)
    require(byte >= 0x20 && byte != 0x7F, "the debug form holds no control byte");
  require(form.find("\xE2\x80\xA8") == std::string::npos && form.find("\xE2\x80\xA9") == std::string::npos &&
              form.find("\xE2\x80\xAE") == std::string::npos,
          "the debug form holds no separator or reordering character");
  // A form that cannot be read gives nullopt, which never equals text, so this catches malformed
  // forms too.
  require(read_debug_form(form) == text, "the debug form reads back to the original text");
}

}  // namespace

// Checks each argument alone first, noting in all_valid whether each one converts to UTF-8, then
// holds to_arguments on the whole list to that verdict in both directions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string line = units_of(data, size);  // c_str() ends it at its first NUL
  const std::vector<std::u16string> split = split_command_line(line.c_str(), u"C:\\own\\launcher.exe");
  // Must hold before split[0] is read below.
  require(!split.empty(), "a split is never empty");

  bool all_valid = true;
  for (const std::u16string& arg : split) {
    require(arg.find(u'\0') == std::u16string::npos, "no argument holds a NUL");
    const std::optional<std::string> text = utf16_to_utf8(arg);
    if (text) {
      require(utf8_to_utf16(*text) == arg, "valid UTF-16 converts both ways unchanged");
    } else {
      all_valid = false;
    }
    // Runs for arguments that failed to convert as well, since the debug form has to represent
    // unpaired surrogates too.
    check_debug_form(arg);
  }

  const Expected<Arguments> arguments = to_arguments(split);
  if (arguments) {
    require(all_valid, "conversion succeeds only when every argument is valid");
    // The one extra is the invocation name: a split of three leaves two user arguments.
    require(arguments->user_args.size() + 1 == split.size(), "every argument is kept");
    require(utf8_to_utf16(arguments->invocation_name) == split[0],
            "the first argument is the invocation name");
  } else {
    require(!all_valid, "conversion fails only on an unpaired surrogate");
    require(starts_with(arguments.error().message, failed_result_message), "the failure has its message");
  }
  return 0;
}
