// The fast start's record reader on arbitrary bytes (whatever is found in the install
// folder): it refuses them, or what it read writes back as exactly those bytes, and every
// name it read is one of a kind.
#include <cstdint>
#include <set>

#include "fuzz_support.h"
#include "payload/start_record.h"

using namespace payload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Expected<StartRecord> parsed = parse_start_record({data, size});
  if (!parsed) {
    require(!parsed.error().message.empty(), "a refusal says why");
    return 0;
  }
  const std::vector<unsigned char> again = start_record_bytes(*parsed);
  require(again.size() == size && std::equal(again.begin(), again.end(), data), "the bytes round-trip");
  std::set<std::string> names;
  for (const RecordedFile& file : parsed->files) {
    require(file.digest.size() == 32, "a digest has 32 bytes");
    require(names.insert(file.name).second, "no name is given twice");
  }
  return 0;
}
