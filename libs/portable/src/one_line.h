// System texts made fit for a message line.
#pragma once

#include <string>
#include <string_view>

// `text` as one line: each run of line breaks (CR, LF), with the blanks around it, becomes
// one space, and blanks and breaks at either end are dropped. A fatal report is always
// two lines, whatever a system message holds.
std::string one_line(std::string_view text);
