#include "launcher/product_name.h"

#include <gtest/gtest.h>

#include "pack/resource_section.h"

using namespace launcher;

namespace {

std::vector<unsigned char> version_info(const pack::VersionFields& fields) {
  const auto built = pack::build_version_info(fields);
  EXPECT_TRUE(built) << built.error().message;
  return built ? *built : std::vector<unsigned char>{};
}

TEST(ProductName, FoundAmongTheStrings) {
  pack::VersionFields fields;
  fields.company = "Example Ltd";
  fields.product_name = "Caf\xC3\xA9 Studio";
  fields.product_version = "2.1";
  EXPECT_EQ(product_name(version_info(fields)), u"Caf\u00e9 Studio");

  pack::VersionFields without;
  without.company = "Example Ltd";
  without.file_version = "1.2.3.4";
  EXPECT_EQ(product_name(version_info(without)), u"");
  EXPECT_EQ(product_name({}), u"");
}

TEST(ProductName, DamagedResourcesGiveNothingAndReadNoFurther) {
  pack::VersionFields fields;
  fields.product_name = "Studio";
  const std::vector<unsigned char> whole = version_info(fields);
  // Every cut is read within its bytes (the sanitizers watch), and a cut into the name's
  // string gives no half name.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const std::u16string name = product_name(cut);
    EXPECT_TRUE(name.empty() || name == u"Studio") << size;
  }
  // A length field pointing past the end, and a key that is not the version block's.
  std::vector<unsigned char> long_block = whole;
  long_block[0] = 0xFF;
  long_block[1] = 0xFF;
  EXPECT_EQ(product_name(long_block), u"");
  std::vector<unsigned char> other_key = whole;
  other_key[6] = 'X';
  EXPECT_EQ(product_name(other_key), u"");
}

}  // namespace
