// Unicode simple case folding, the way names are compared when letter case is ignored.
#pragma once

#include <string>
#include <string_view>

namespace pack {
// The simple case folding of `cp` (CaseFolding.txt, status C and S); itself when it has none.
char32_t simple_case_fold(char32_t cp);

// `text` (valid UTF-8) with every code point folded.
std::string case_folded(std::string_view text);

}  // namespace pack
