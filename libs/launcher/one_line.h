// System texts made fit for a message line.
#pragma once

#include <string>
#include <string_view>

namespace launcher {
// `text` as one line: each run of line breaks (CR, LF), with the blanks around it, becomes
// one space, and blanks and breaks at either end are dropped. A fatal report is always
// two lines, whatever a system message holds.
std::string one_line(std::string_view text);

// `text` with every "%1" insert replaced by `subject`: some system messages ("Bad EXE format
// for %1.") name the file they are about only through it. Other inserts stay as they are.
std::string with_subject(std::string_view text, std::string_view subject);

}  // namespace launcher
