// What the Windows files of the packer share about open files: the handle behind a C
// runtime descriptor and the identity of an open handle.
#pragma once

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "pack/file_io.h"

namespace pack {

inline HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// False with errno set when Windows does not tell.
inline bool identity_of(HANDLE file, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    errno = EIO;
    return false;
  }
  out = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace pack
