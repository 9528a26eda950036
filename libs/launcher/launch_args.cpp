#include "launcher/launch_args.h"

#include <algorithm>

#include "payload/path.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

namespace {

// Folding goes upward because the order depends on it: "_" (0x5F) sorts after "A" (0x41) but would
// sort before "a" (0x61).
char16_t fold(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
}

// Windows orders and matches variable names by their upper-cased units.
bool name_less(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

bool same_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// The name of a "NAME=value" string. A leading "=" belongs to the name: Windows keeps the
// current directory of each drive in variables such as "=C:".
std::u16string_view name_of(std::u16string_view variable) {
  // The search starts at index 1, so "=C:=C:\work" gives "=C:"; a string with no later "=" is all
  // name.
  const std::size_t equals = variable.find(u'=', 1);
  return equals == std::u16string_view::npos ? variable : variable.substr(0, equals);
}

}  // namespace

void append_encoded_argument(std::u16string& command_line, std::u16string_view arg) {
  const bool quoted = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  if (quoted) command_line += u'"';
  // Backslashes are held back until the next unit shows whether they stand before a quote: a\"b
  // comes out as a\\\"b, while a\b stays as it is.
  std::size_t backslashes = 0;
  for (const char16_t unit : arg) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    if (unit == u'"') {
      command_line.append(2 * backslashes + 1, u'\\');
    } else {
      command_line.append(backslashes, u'\\');
    }
    backslashes = 0;
    command_line += unit;
  }
  // Only a closing quote turns trailing backslashes into escapes.
  command_line.append(quoted ? 2 * backslashes : backslashes, u'\\');
  if (quoted) command_line += u'"';
}

std::u16string child_command_line(std::u16string_view launch_path, const std::vector<std::string>& args) {
  std::u16string line;
  line += u'"';
  line += launch_path;
  line += u'"';
  for (const std::string& arg : args) {
    line += u' ';
    append_encoded_argument(line, utf8_to_utf16(arg));
  }
  return line;
}

std::optional<std::u16string_view> file_name_of(std::u16string_view path) {
  // The drive goes first, so that "C:tool.exe" gives "tool.exe" and a bare "C:" gives nothing. The
  // result is a view into the caller's path.
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  while (!path.empty() && is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  const std::u16string_view name = path.substr(start);
  if (name.empty() || name == u"." || name == u"..") return std::nullopt;
  return name;
}

std::optional<std::u16string> child_environment_block(const char16_t* current, std::u16string_view app_name,
                                                      const std::vector<std::u16string>& extra) {
  if (current == nullptr) return std::nullopt;
  constexpr std::u16string_view app_variable = u"VANTORIA_APPNAME";
  std::u16string own = std::u16string(app_variable) + u'=' + std::u16string(app_name);

  std::vector<std::u16string_view> variables;
  for (const char16_t* p = current; *p != u'\0';) {
    variables.emplace_back(p);
    p += variables.back().size() + 1;
  }
  // Each later one takes the place of an earlier one of its name.
  const auto set = [&variables](std::u16string_view variable) {
    std::erase_if(variables, [&](std::u16string_view v) { return same_name(name_of(v), name_of(variable)); });
    variables.push_back(variable);
  };
  for (const std::u16string& variable : extra) set(variable);
  set(own);
  // Sorted by insertion: stable, so that names equal but for case keep the order they had,
  // and a block holds few enough variables that the library's merge sort is not worth its size.
  for (std::size_t i = 1; i < variables.size(); ++i) {
    const std::u16string_view variable = variables[i];
    std::size_t j = i;
    for (; j > 0 && name_less(name_of(variable), name_of(variables[j - 1])); --j)
      variables[j] = variables[j - 1];
    variables[j] = variable;
  }

  std::u16string block;
  for (const std::u16string_view variable : variables) {
    block += variable;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

std::optional<std::u16string_view> variable_value(const char16_t* block, std::u16string_view name) {
  for (const char16_t* p = block; p != nullptr && *p != u'\0';) {
    const std::u16string_view variable(p);
    const std::u16string_view variable_name = name_of(variable);
    if (variable_name.size() < variable.size() && same_name(variable_name, name)) {
      return variable.substr(variable_name.size() + 1);
    }
    p += variable.size() + 1;
  }
  return std::nullopt;
}

std::u16string fill_template(std::string_view text, const TemplateValues& values) {
  std::u16string out;
  const std::u16string wide = utf8_to_utf16(text);
  const std::u16string_view rest_of(wide);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit == u'}' || (unit == u'{' && i + 1 < wide.size() && wide[i + 1] == u'{')) {
      out += unit;
      ++i;  // the second of "}}" or "{{"
      continue;
    }
    if (unit != u'{') {
      out += unit;
      continue;
    }
    const std::size_t close = rest_of.find(u'}', i);
    if (close == std::u16string_view::npos) break;
    const std::u16string_view inside = rest_of.substr(i + 1, close - i - 1);
    if (inside == u"install_dir") {
      out += values.install_dir;
    } else if (inside == u"app_dir") {
      out += values.app_dir;
    } else if (inside == u"launcher_dir") {
      out += values.launcher_dir;
    } else if (inside.starts_with(u"env:")) {
      out += variable_value(values.environment, inside.substr(4)).value_or(std::u16string_view());
    }
    i = close;
  }
  return out;
}

}  // namespace launcher
