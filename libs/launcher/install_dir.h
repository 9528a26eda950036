// The install directory: where the local application-data folder is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The user's local application-data folder exactly as the shell reports it (kept as
// UTF-16, so unpaired surrogates survive); nothing when the shell cannot supply it.
// Windows only.
std::optional<std::u16string> local_app_data_dir();

}  // namespace launcher
