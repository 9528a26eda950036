#include "pack/output_file.h"

#include "pack/pack_names.h"
#include "payload/windows_names.h"

namespace pack {
namespace fs = std::filesystem;

Expected<void> output_fault(const fs::path& output, const std::optional<FileIdentity>& app_dir) {
  // Before anything looks at the path: on Windows even asking about "com1.exe" may open the
  // port, and a launcher of such a name could be neither copied nor started there.
  const std::string name = utf8_of(output.filename());
  if (is_dos_device_name(name)) {
    return failure("the name \"" + printable(name) +
                   "\" is a device to Windows, which would open the device instead of a file; give the "
                   "output another name");
  }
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
