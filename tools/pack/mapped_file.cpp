#include "pack/mapped_file.h"

#include <cerrno>

#include "pack/pack_names.h"

MappedFile::MappedFile(const std::string& path) {
  const UniqueFd file(open_for_reading(path_from_utf8(path)));
  bool regular = false;
  std::uint64_t size = 0;
  if (!file || !file_kind_and_size(file.get(), regular, size) || !file_identity(file.get(), identity)) {
    throw PackError("cannot read " + printable(path) + ": " + system_error_text(errno));
  }
  if (!regular) throw PackError("cannot read " + printable(path) + ": it is not a regular file");
  if (!map_file(file.get(), size, mapped)) {
    throw PackError("cannot read " + printable(path) + ": " + system_error_text(errno));
  }
}
