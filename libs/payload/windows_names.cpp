#include "payload/windows_names.h"

#include <array>

#include "payload/ascii.h"

namespace payload {
namespace {

// Text made up wholly of `characters` has no last other character and gives an empty view.
std::string_view without_trailing(std::string_view text, std::string_view characters) {
  const std::size_t last = text.find_last_not_of(characters);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The digits Windows accepts after COM and LPT: 0-9, and the superscripts 1, 2 and 3
// (U+00B9, U+00B2, U+00B3) in UTF-8.
bool is_port_number(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // In UTF-8 each superscript takes two bytes, so the test of a single byte above cannot meet one.
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// Serves both widths of path. Trailing dots and spaces go first, so "run.BAT. " is judged by
// ".bat"; a path that is nothing but ".bat" counts as well.
template <typename Char>
bool ends_as_batch_file(std::basic_string_view<Char> path) {
  while (!path.empty() && (path.back() == Char('.') || path.back() == Char(' '))) path.remove_suffix(1);
  if (path.size() < 4) return false;
  std::string extension;
  for (const Char c : path.substr(path.size() - 4)) extension += static_cast<char>(ascii_lower(c));
  return extension == ".bat" || extension == ".cmd";
}

}  // namespace

bool is_batch_file(std::u16string_view path) { return ends_as_batch_file(path); }
bool is_batch_file(std::string_view path) { return ends_as_batch_file(path); }

bool windows_reads_as(std::string_view component, std::string_view name) {
  component = without_trailing(component, ". ");
  std::size_t at = 0;
  for (const char wanted : name) {
    if (at == component.size()) return false;
    char c = component[at++];
    // Dotless i and long s, in UTF-8.
    if (c == '\xC4' && at < component.size() && component[at] == '\xB1')
      c = 'i', ++at;
    else if (c == '\xC5' && at < component.size() && component[at] == '\xBF')
      c = 's', ++at;
    if (ascii_lower(c) != ascii_lower(wanted)) return false;
  }
  return at == component.size();
}

bool is_dos_device_name(std::string_view component) {
  // Windows drops trailing dots and spaces, then looks only at what stands before the
  // first dot, without the spaces at its end.
  std::string_view base = without_trailing(component, ". ");
  // The second trim is needed for names such as "con .txt", where cutting at the dot leaves "con "
  // with its space. Without a dot, the whole base is kept.
  base = without_trailing(base.substr(0, base.find('.')), " ");

  static constexpr std::array<std::string_view, 6> fixed = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string_view device : fixed) {
    if (equals_ignoring_ascii_case(base, device)) return true;
  }
  // A bare "com" is no device; a number must follow. "com1.txt" is reduced to "com1" and matches,
  // while "com10" leaves "10", which is no port number.
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  return (equals_ignoring_ascii_case(prefix, "com") || equals_ignoring_ascii_case(prefix, "lpt")) &&
         is_port_number(base.substr(3));
}

std::optional<std::string> windows_name_fault(std::string_view component) {
  const std::string quoted = "\"" + std::string(component) + "\"";
  if (component.empty()) return "the name has an empty component";
  if (component.find('\\') != std::string_view::npos) {
    return "the name holds \"\\\", which Windows reads as a folder separator";
  }
  if (component.find(':') != std::string_view::npos) {
    return "the name holds \":\", which Windows reads as a drive or a data stream";
  }
  // Empty components have already returned, so at least one dot is present here.
  if (component.find_first_not_of('.') == std::string_view::npos) {
    return "the name has a component " + quoted +
           " of dots only, which Windows reads as this folder or one above";
  }
  for (const char c : component) {
    // A plain char may be signed; without the cast, the bytes of non-ASCII UTF-8 would be negative
    // and pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      constexpr char hex[] = "0123456789ABCDEF";
      // A line feed, 0x0A, is shown as U+000A.
      const char code[] = {'U', '+', '0', '0', hex[byte >> 4], hex[byte & 0xF], '\0'};
      return std::string("the name holds the control character ") + code +
             ", which Windows does not allow in a file name";
    }
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return std::string("the name holds \"") + c + "\", which Windows does not allow in a file name";
    }
  }
  // Stands before the trailing test, whose message would otherwise offer an empty name as the
  // result.
  if (component.find_first_not_of(' ') == std::string_view::npos) {
    return "the name has a component of spaces only, which Windows cannot create";
  }
  if (component.back() == '.' || component.back() == ' ') {
    return "the name " + quoted + " ends in " + (component.back() == '.' ? "a dot" : "a space") +
           ", which Windows drops: it would be written as \"" +
           std::string(without_trailing(component, ". ")) + "\"";
  }
  // By now no trailing dot or space is left, but an extension may be: "nul.txt" is still refused.
  if (is_dos_device_name(component)) {
    return "the name " + quoted + " is a device to Windows, which would open the device instead of a file";
  }
  return std::nullopt;
}

}  // namespace payload
