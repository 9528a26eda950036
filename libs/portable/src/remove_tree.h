// The clean-reinstall removal of the install directory tree.
#pragma once

#include <string>

// Removes the install directory tree without ever following a link, silently: a path that
// is missing or is not a directory is left alone, and the removal stops at the first item
// it cannot delete. Windows only.
void remove_install_dir(const std::u16string& install_dir);
