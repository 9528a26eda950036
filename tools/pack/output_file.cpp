#include "pack/output_file.h"

namespace pack {
namespace fs = std::filesystem;

Expected<void> output_fault(const fs::path& output, const std::optional<FileIdentity>& app_dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);  // a link as the output: what it leads to
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    return failure(
        std::string(fs::is_directory(status) ? "it is a folder" : "it exists and is not a regular file") +
        "; the output must be a new or a regular file");
  }
  // The folder is what counts, not the name: a link as the output is replaced, not followed.
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  if (app_dir && lies_within(folder, *app_dir)) {
    return failure(
        "it lies inside the folder being packed, so the next pack would take it in; write it elsewhere");
  }
  return {};
}

}  // namespace pack
