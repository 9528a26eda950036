/*
 * Folds letter case by looking each code point up in a sorted table of runs, with text decoded
 * from UTF-8 to UTF-16 and encoded again.
 */
#include "pack/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "payload/utf.h"

namespace pack {
using namespace payload;

namespace {

struct FoldRun {
  char32_t first, last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr FoldRun fold_runs[] = {
#include "case_fold_table.inc"
};

}  // namespace

char32_t simple_case_fold(char32_t cp) {
  // Finds the first run that starts beyond `cp`; the one before it is the only candidate, which
  // needs runs sorted by `first`.
  const auto after = std::upper_bound(std::begin(fold_runs), std::end(fold_runs), cp,
                                      [](char32_t c, const FoldRun& run) { return c < run.first; });
  if (after == std::begin(fold_runs)) return cp;
  const FoldRun& run = *std::prev(after);
  // In a run from 0x100 with stride 2, 0x102 is shifted by `delta` while 0x101 stays unchanged.
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

std::string case_folded(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and skips its second half: 0xD801 0xDC00 gives 0x10400.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    append_utf8(out, simple_case_fold(cp));
  }
  return out;
}

}  // namespace pack
