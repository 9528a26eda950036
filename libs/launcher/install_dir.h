// The install directory: where the local application-data folder is, and the folder a
// launcher with an install name of its own makes and marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The user's local application-data folder exactly as the shell reports it (kept as
// UTF-16, so unpaired surrogates survive); nothing when the shell cannot supply it.
// Windows only.
std::optional<std::u16string> local_app_data_dir();

// Makes the install directory when it is missing and puts the owner marker into it, so
// that its clean reinstall may later remove it whole; the marker too when the folder is
// still there after its clean reinstall `emptied` it (a removal stopped on the way may
// have taken the marker). Any other folder that is already there is left as it is,
// unmarked if it was. Windows only.
void make_owned_install_dir(const std::u16string& install_dir, bool emptied);

}  // namespace launcher
