#include "pack/mapped_file.h"

#include <cerrno>

#include "pack/pack_names.h"

namespace pack {
Expected<MappedFile> map_for_reading(const std::filesystem::path& path) {
  const UniqueFd file(open_for_reading(path));
  MappedFile out;
  bool regular = false;
  std::uint64_t size = 0;
  if (!file || !file_kind_and_size(file.get(), regular, size) || !file_identity(file.get(), out.identity)) {
    return failure("cannot read " + shown(path) + ": " + system_error_text(errno));
  }
  if (!regular) return failure("cannot read " + shown(path) + ": it is not a regular file");
  MappedBytes mapped;
  if (!map_file(file.get(), size, mapped)) {
    return failure("cannot read " + shown(path) + ": " + system_error_text(errno));
  }
  out.mapped.reset(mapped);
  return out;
}

}  // namespace pack
