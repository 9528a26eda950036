// The launcher is built without exceptions. The C++ library still reports a misuse (a string
// grown past its largest size, a position beyond the end) through these functions; here they
// end the run with the fatal error report instead of throwing, which also keeps the library's
// exception machinery and its name demangler out of the executable. All of them are defined,
// so that the library's own versions are never linked in beside them.
#include <cstdarg>
#include <cstddef>
#include <string>

#include "launcher/messages.h"

namespace {

// The library's messages use only %s, %zu and %%.
std::string library_message(const char* format, va_list args) {
  std::string text;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      text += *p;
    } else if (p[1] == 's') {
      text += va_arg(args, const char*);
      ++p;
    } else if (p[1] == 'z' && p[2] == 'u') {
      text += std::to_string(va_arg(args, std::size_t));
      p += 2;
    } else if (p[1] == '%') {
      text += '%';
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

// One call for all of them, so that each costs the executable a jump.
[[noreturn, gnu::noinline]] void library_failure(const char* what) { launcher::fatal_error(what); }

}  // namespace

namespace std {
void __throw_bad_exception() { library_failure("std::bad_exception"); }
void __throw_bad_alloc() { library_failure("std::bad_alloc"); }
void __throw_bad_array_new_length() { library_failure("std::bad_array_new_length"); }
void __throw_bad_cast() { library_failure("std::bad_cast"); }
void __throw_bad_typeid() { library_failure("std::bad_typeid"); }
void __throw_logic_error(const char* what) { library_failure(what); }
void __throw_domain_error(const char* what) { library_failure(what); }
void __throw_invalid_argument(const char* what) { library_failure(what); }
void __throw_length_error(const char* what) { library_failure(what); }
void __throw_out_of_range(const char* what) { library_failure(what); }
void __throw_runtime_error(const char* what) { library_failure(what); }
void __throw_range_error(const char* what) { library_failure(what); }
void __throw_overflow_error(const char* what) { library_failure(what); }
void __throw_underflow_error(const char* what) { library_failure(what); }

void __throw_out_of_range_fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = library_message(format, args);
  va_end(args);
  launcher::fatal_error(text);
}

}  // namespace std
