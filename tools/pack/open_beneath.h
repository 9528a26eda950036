// Opening a file so that nothing outside a folder can be reached, whatever happens to the
// tree meanwhile.
#pragma once

#include <filesystem>

namespace pack {
// Opens `relative` (a path without "..", as a walk of the folder found it) below the folder
// `root_fd` for reading. With openat2 (Linux 5.6+), symbolic links are followed only while
// they stay below the folder, and never through /proc-style magic links. Without it, with
// `use_openat2` false, or for a path longer than the system takes in one call, every
// component is opened with O_NOFOLLOW from its parent's descriptor, so that no link is
// followed at all. Returns the descriptor, or -1 with errno set: EXDEV or ELOOP when the
// path would lead outside or through a link.
int open_beneath(int root_fd, const std::filesystem::path& relative, bool use_openat2 = true);

// The folder being packed, held open so that reads below it (open_beneath) start there.
int open_folder_for_lookup(const std::filesystem::path& path);

}  // namespace pack
