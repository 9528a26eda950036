#include "pack_names.h"

#include <stdexcept>

#include "utf.h"

namespace {

void check_component(const std::string& component, const std::string& whole) {
  if (lossy_utf8(as_bytes(component)) != component) {
    throw std::runtime_error("file name is not valid UTF-8: " + whole);
  }
  if (component.find_first_of("\\:") != std::string::npos) {
    throw std::runtime_error("file name holds \\ or :, which Windows reads as a path: " + whole);
  }
  if (component.find_first_not_of('.') == std::string::npos) {
    throw std::runtime_error("file name made of dots only: " + whole);
  }
}

}  // namespace

std::string stored_name(const std::filesystem::path& relative) {
  std::string name = ".";
  for (const auto& part : relative) {
    const std::string component = part.string();
    check_component(component, relative.string());
    name += '\\';
    name += component;
  }
  if (name.size() > 0xFFFFFFFFull) throw std::runtime_error("file name too long: " + relative.string());
  return name;
}

std::string stored_name_of_target(const std::string& target) {
  std::string text = target;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with("./")) text.erase(0, 2);
  if (text.empty() || text.starts_with("/")) throw std::runtime_error("launch target must be a path inside the folder: " + target);
  return stored_name(std::filesystem::path(text).lexically_normal());
}
