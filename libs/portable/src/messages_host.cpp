#include "messages_host.h"

#include "messages.h"

std::string& captured_stdout() {
  static std::string text;
  return text;
}

std::string& captured_stderr() {
  static std::string text;
  return text;
}

void print_message(std::string_view text) { captured_stdout() += text; }
void print_error_message(std::string_view text) { captured_stderr() += text; }

void fatal_error(std::string_view message, std::source_location where) {
  throw FatalError(std::string(message), where.file_name(), where.line());
}

void allocation_failed(std::size_t size) { throw AllocationFailure(size); }
