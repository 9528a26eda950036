#include "launcher/fresh_file.h"

namespace launcher {

namespace {

UniqueHandle create_new(const std::u16string& path, DWORD attributes) {
  return UniqueHandle(CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
}

}  // namespace

UniqueHandle create_fresh_file(const std::u16string& path, DWORD attributes) {
  if (UniqueHandle file = create_new(path, attributes); file || GetLastError() != ERROR_FILE_EXISTS)
    return file;
  // The name is taken: by a file a run left when it ended while writing, or by a link.
  // Deleting the name could delete what a link reaches (Wine does so for a symbolic link to
  // a file), so an empty file of this process is moved over it instead: a move replaces the
  // name itself.
  std::u16string side = path + u'.';
  for (DWORD id = GetCurrentProcessId(); id != 0; id >>= 4) side += u"0123456789abcdef"[id & 15];
  if (!create_new(side, attributes)) return UniqueHandle();  // closed again at once, for the move
  if (!move_over(side, path)) return UniqueHandle();
  return UniqueHandle(CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

bool move_over(const std::u16string& fresh, const std::u16string& path) {
  if (MoveFileExW(wide(fresh), wide(path), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD error = GetLastError();
  DeleteFileW(wide(fresh));
  SetLastError(error);
  return false;
}

}  // namespace launcher
