#include "launcher/messages.h"

namespace launcher {
std::string fatal_report_first_line(std::string_view message, payload::CodePlace where) {
  std::string line = "thread 'main' stopped with '";
  line += message;
  line += "' at ";
  line += where.file_name();
  line += ':';
  line += std::to_string(where.line());
  line += ':';
  line += std::to_string(where.column());
  line += '\n';
  return line;
}

}  // namespace launcher
