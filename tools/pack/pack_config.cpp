#include "pack/pack_config.h"

// Header-only, without exceptions: parse() gives a result to test.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>

#include "pack/pack_names.h"

namespace pack {
using payload::Expected;
using payload::failure;

namespace {

// Files of the build machine, taken relative to the config file's folder. The target is
// relative to the source, and a working folder is one of the launcher's, on Windows.
constexpr std::string_view build_paths[] = {"output", "icon", "version-from", "timings"};

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "a whole number";
    case toml::node_type::floating_point:
      return "a fraction";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      return "a date or time";
  }
}

// A value option's text: a string as it is, a whole number in decimal.
std::optional<std::string> scalar_text(const toml::node& node) {
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* whole = node.as_integer()) return std::to_string(whole->get());
  return std::nullopt;
}

std::string with_folder(const std::filesystem::path& folder, const std::string& value) {
  if (value.empty() || folder.empty() || path_from_utf8(value).has_root_path()) return value;
  return utf8_of(folder / path_from_utf8(value));
}

}  // namespace

bool replaced_by_command_line(bool merged_by_name, std::string_view file_value,
                              std::span<const std::string> command_line_values) {
  if (!merged_by_name) return !command_line_values.empty();
  const std::string_view name = file_value.substr(0, file_value.find('='));
  return std::any_of(command_line_values.begin(), command_line_values.end(), [&](const std::string& value) {
    return std::string_view(value).substr(0, value.find('=')) == name;
  });
}

Expected<PackConfig> read_pack_config(std::string_view text, std::string_view shown,
                                      const std::filesystem::path& folder,
                                      std::span<const ConfigOption> options) {
  const std::string where(shown);
  const auto at = [&](int line, const std::string& message) {
    return failure(where + ":" + std::to_string(line) + ": " + message);
  };
  toml::parse_result parsed = toml::parse(text, where);
  if (!parsed) {
    const toml::parse_error& fault = parsed.error();
    return at(static_cast<int>(fault.source().begin.line), std::string(fault.description()));
  }
  PackConfig config;
  for (const auto& [key, node] : parsed.table()) {
    const std::string name(key.str());
    const int line = static_cast<int>(key.source().begin.line);
    const auto wrong = [&](const std::string& wanted) {
      return at(line, "'" + name + "' must be " + wanted + ", not " + type_name(node));
    };
    if (name == "source" || name == "target") {
      const auto* value = node.as_string();
      if (!value) return wrong("a string");
      (name == "source" ? config.source : config.target) =
          name == "source" ? with_folder(folder, value->get()) : value->get();
      continue;
    }
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const ConfigOption& o) { return o.name == name; });
    if (option == options.end()) return at(line, "unknown key '" + name + "'");
    if (!option->takes_value) {
      const auto* flag = node.as_boolean();
      if (!flag) return wrong("true or false");
      config.settings.push_back({name, "", flag->get(), line});
      continue;
    }
    const bool is_path = std::ranges::find(build_paths, name) != std::end(build_paths);
    const auto add = [&](std::string value, int value_line) {
      config.settings.push_back({name, is_path ? with_folder(folder, value) : std::move(value), true, value_line});
    };
    if (!option->repeatable) {
      const std::optional<std::string> value = scalar_text(node);
      if (!value) return wrong("a string or a whole number");
      add(*value, line);
    } else if (const auto* list = node.as_array()) {
      for (const toml::node& element : *list) {
        const std::optional<std::string> value = scalar_text(element);
        if (!value) return at(line_of(element), "'" + name + "' must hold strings, not " + type_name(element));
        add(*value, line_of(element));
      }
    } else if (const auto* table = node.as_table()) {
      for (const auto& [entry, entry_value] : *table) {
        const std::optional<std::string> value = scalar_text(entry_value);
        if (!value) {
          return at(static_cast<int>(entry.source().begin.line),
                    "'" + name + "." + std::string(entry.str()) + "' must be a string, not " + type_name(entry_value));
        }
        add(std::string(entry.str()) + "=" + *value, static_cast<int>(entry.source().begin.line));
      }
    } else {
      return wrong("an array or a table");
    }
  }
  return config;
}

}  // namespace pack
