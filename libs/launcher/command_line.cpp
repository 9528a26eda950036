/*
 * Splits the command line into UTF-16 arguments, converts them to UTF-8, and derives from the
 * starting name and the arguments what the started program is given. read_arguments passes the
 * result of split_command_line to to_arguments. choose_forwarded_args reads the flags that
 * detect_name_modes sets, so it has to run after it; it may also empty user_args, so whatever else
 * looks at them has to come first.
 */
#include "launcher/command_line.h"

#include <algorithm>
#include <utility>

#include "launcher/messages.h"
#include "payload/ascii.h"
#include "payload/debug_form.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

namespace {

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

const char16_t* skip_blanks(const char16_t* p) {
  while (is_blank(*p)) ++p;
  return p;
}

}  // namespace

std::vector<std::u16string> split_command_line(const char16_t* command_line, std::u16string own_path) {
  std::vector<std::u16string> args;
  if (needs_own_path(command_line)) {
    args.push_back(std::move(own_path));
    return args;
  }

  // The program name: quotes only group, backslashes are plain characters.
  const char16_t* p = command_line;
  std::u16string current;
  bool in_quotes = false;
  for (; *p != u'\0' && (in_quotes || !is_blank(*p)); ++p) {
    if (*p == u'"') {
      in_quotes = !in_quotes;
    } else {
      current += *p;
    }
  }
  args.push_back(std::move(current));
  current.clear();
  p = skip_blanks(p);

  in_quotes = false;
  while (true) {
    const char16_t unit = *p;
    if (unit == u'\0') {
      // An open quote counts even with nothing after it, so a lone quote at the end gives an empty
      // argument, while trailing blanks give none.
      if (!current.empty() || in_quotes) args.push_back(std::move(current));
      break;
    }
    if (is_blank(unit) && !in_quotes) {
      args.push_back(std::move(current));
      current.clear();
      p = skip_blanks(p);
    } else if (unit == u'\\') {
      std::size_t n = 0;
      while (p[n] == u'\\') ++n;
      // Backslashes are special only before a quote: each pair gives one, and an odd one left over
      // makes the quote literal. Three and a quote give one backslash and a quote; two and a quote
      // give one backslash, and the next pass takes the quote as a delimiter.
      if (p[n] == u'"') {
        current.append(n / 2, u'\\');
        p += n;
        if (n % 2 == 1) {
          current += u'"';
          ++p;
        }
      } else {
        current.append(n, u'\\');
        p += n;
      }
    } else if (unit == u'"' && in_quotes) {
      // A doubled quote inside quotes gives one quote and stays quoted: "a""b" becomes a"b.
      if (p[1] == u'"') {
        current += u'"';
        p += 2;
      } else if (p[1] == u'\0') {
        args.push_back(std::move(current));
        break;
      } else {
        in_quotes = false;
        ++p;
      }
    } else if (unit == u'"') {
      in_quotes = true;
      ++p;
    } else {
      current += unit;
      ++p;
    }
  }
  return args;
}

Expected<Arguments> to_arguments(const std::vector<std::u16string>& split) {
  Arguments arguments;
  // Without the guard, an empty split would make size() - 1 wrap to a huge reservation.
  if (split.size() > 1) arguments.user_args.reserve(split.size() - 1);
  for (std::size_t i = 0; i < split.size(); ++i) {
    std::optional<std::string> text = utf16_to_utf8(split[i]);
    if (!text) return failure(std::string(failed_result_message) + ": " + debug_form(split[i]));
    if (i == 0) {
      arguments.invocation_name = std::move(*text);
    } else {
      arguments.user_args.push_back(std::move(*text));
    }
  }
  return arguments;
}

void detect_name_modes(LaunchModes& modes, std::string_view invocation_name,
                       const std::vector<std::string>& user_args) {
  modes.named_install = false;
  modes.named_quick_support = false;
  if (!user_args.empty()) return;
  // Folding A-Z alone is enough: no other character lower-cases to text that could
  // complete either ending, so full Unicode lower-casing would decide the same.
  std::string lower(invocation_name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return ascii_lower(c); });
  modes.named_install = lower.ends_with("install.exe");
  modes.named_quick_support = lower.ends_with("qs.exe");
}

bool decide_clean_reinstall(bool named_install, const std::vector<std::string>& user_args) {
  if (named_install) return true;
  return std::find(user_args.begin(), user_args.end(), "--silent-install") != user_args.end();
}

std::vector<std::string> choose_forwarded_args(const LaunchModes& modes,
                                               std::vector<std::string>&& user_args) {
  if (modes.named_install) return {"--install"};
  if (modes.named_quick_support) return {"--quick_support"};
  // detect_name_modes sets a name mode only when there are no user arguments, so the fixed lists
  // above drop nothing.
  return std::move(user_args);
}

}  // namespace launcher
