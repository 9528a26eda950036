#include "pack/case_fold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace pack;

namespace {

TEST(CaseFold, FoldsBySimpleCaseFoldingOnly) {
  const struct {
    char32_t from, to;
  } cases[] = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'0', U'0'},
      {U'\u00C9', U'\u00E9'},  // É
      {U'\u00DF', U'\u00DF'},  // ß: only a full folding
      {U'\u1E9E', U'\u00DF'},  // ẞ
      {U'\u03A3', U'\u03C3'},
      {U'\u03C2', U'\u03C3'},  // Σ, final ς
      {U'\u212A', U'k'},       // Kelvin sign
      {U'\u0130', U'\u0130'},  // İ: Turkic only
      {U'\u0100', U'\u0101'},
      {U'\u0101', U'\u0101'},
      {U'\u0102', U'\u0103'},          // a run of pairs
      {U'\u2160', U'\u2170'},          // Roman numeral one
      {U'\U00010400', U'\U00010428'},  // Deseret
      {U'\U0001E900', U'\U0001E922'},  // Adlam
      {U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(simple_case_fold(c.from), c.to) << std::hex << static_cast<unsigned>(c.from);
  EXPECT_EQ(case_folded("Data/\xC3\x89T\xC3\x89.TXT"), "data/\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(case_folded("\xF0\x90\x90\x80x"), "\xF0\x90\x90\xA8x");
}

// The committed table against the Unicode data it was made from, where Debian's
// unicode-data package is installed.
TEST(CaseFold, MatchesCaseFoldingTxtForEveryCodePoint) {
  std::ifstream file("/usr/share/unicode/CaseFolding.txt");
  if (!file) GTEST_SKIP() << "no /usr/share/unicode/CaseFolding.txt (apt-get install unicode-data)";
  std::vector<char32_t> expected(0x110000);
  for (char32_t cp = 0; cp < expected.size(); ++cp) expected[cp] = cp;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string code, status, mapping;
    if (std::getline(fields, code, ';') && std::getline(fields, status, ';') &&
        std::getline(fields, mapping, ';') && (status == " C" || status == " S")) {
      expected[std::stoul(code, nullptr, 16)] = static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
    }
  }
  for (char32_t cp = 0; cp < expected.size(); ++cp) {
    ASSERT_EQ(simple_case_fold(cp), expected[cp]) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
