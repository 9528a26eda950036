#include "pack/source_tree.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pack/case_fold.h"
#include "pack/folder_walk.h"
#include "pack/launch_target.h"
#include "pack/name_collisions.h"
#include "pack/open_beneath.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"

namespace pack {
namespace fs = std::filesystem;

namespace {

// The most names Windows cannot hold that one refusal lists; the rest are counted.
constexpr std::size_t listed_name_faults = 20;

// Every regular file below `dir`. Links are followed while they stay inside `root`; a link
// back to a folder being walked would make the walk endless, so it is refused. A name
// Windows cannot hold goes to `name_faults` and the walk goes on, so that one run tells
// them all; a folder with such a name is told once and not entered.
Expected<void> collect(const fs::path& root, const WalkFolder& dir, const fs::path& relative,
                       std::vector<fs::path>& walking, std::vector<SourceFile>& files,
                       std::vector<std::string>& name_faults) {
  std::error_code ec;
  walking.push_back(dir.walk);
  const std::vector<fs::path> names = folder_entries(dir, ec);
  if (ec) return failure("cannot list " + shown(dir.path) + ": " + ec.message());
  for (const fs::path& name : names) {
    const fs::path path = dir.path / name;
    const fs::path rel = relative / name;
    std::uintmax_t size = 0;
    const fs::file_status status = entry_status(dir, name, size, ec);
    if (ec) return failure("cannot read " + shown(path) + ": " + ec.message());
    // Where it lies, without links: what is read below the folder's descriptor.
    fs::path real = dir.walk / name;
    fs::file_status target = status;
    const bool link = fs::is_symlink(status);
    if (link) {
      real = walk_path(real, ec);
      // A link is followed by its full path: one deeper than the system's limit on a path
      // cannot be.
      if (ec == std::errc::filename_too_long)
        return failure("cannot follow " + shown(path) + ": " + ec.message());
      if (ec) return failure(shown(path) + ": the symbolic link leads nowhere (" + ec.message() + ")");
      if (!path_inside(root, real)) {
        return failure(shown(path) + ": the symbolic link points outside " + shown(root) + " (to " +
                       shown(real) + ")");
      }
      target = fs::status(system_path(real), ec);
      if (!ec && fs::is_regular_file(target)) size = fs::file_size(system_path(real), ec);
      if (ec) return failure("cannot read " + shown(path) + ": " + ec.message());
    }
    if (fs::is_directory(target)) {
      if (Expected<std::string> stored = stored_name(rel); !stored) {
        name_faults.push_back(shown(path) + ": " + stored.error().message);
        continue;
      }
      if (std::find(walking.begin(), walking.end(), real) != walking.end()) {
        return failure(shown(path) + ": the symbolic link leads back to a folder that holds it");
      }
      WalkFolder below;
      const bool opened =
          link ? open_linked_folder(dir, name, real, below, ec) : open_walk_folder(dir, name, below, ec);
      if (!opened) return failure("cannot open the folder " + shown(path) + ": " + ec.message());
      if (auto walked = collect(root, below, rel, walking, files, name_faults); !walked) return walked;
    } else if (fs::is_regular_file(target)) {
      SourceFile file;
      file.path = path;
      Expected<std::string> stored = stored_name(rel);
      if (!stored) {
        name_faults.push_back(shown(path) + ": " + stored.error().message);
        continue;
      }
      file.name = std::move(*stored);
      file.resolved = real.lexically_relative(root);
      file.relative = rel.generic_string();
      file.size = size;
      files.push_back(std::move(file));
    } else {
      return failure(shown(path) + ": not a regular file or folder");
    }
  }
  walking.pop_back();
  return {};
}

Expected<PackedFolder> open_packed_folder(const fs::path& given) {
  PackedFolder folder;
  std::error_code ec;
  folder.app_dir = plain_path(given);
  if (!fs::is_directory(system_path(folder.app_dir), ec)) return failure("not a folder: " + shown(given));
  folder.root = walk_path(folder.app_dir, ec);
  if (ec) return failure("cannot read " + shown(given) + ": " + ec.message());
  folder.roots = {fs::absolute(folder.app_dir).lexically_normal(), folder.root};
  folder.fd = UniqueFd(open_folder_for_lookup(system_path(folder.root)));
  if (!folder.fd) return failure("cannot open " + shown(folder.root) + ": " + system_error_text(errno));
  if (!file_identity(folder.fd.get(), folder.identity))
    return failure("cannot read " + shown(folder.root) + ": " + system_error_text(errno));
  return folder;
}

}  // namespace

Expected<PackedNames> packed_names(const PackOptions& options) {
  Expected<PackedFolder> folder = open_packed_folder(options.app_dir);
  if (!folder) return folder.error();
  if (auto allowed = output_fault(options.output, folder->identity); !allowed)
    return failure("refusing to write " + shown(options.output) + ": " + allowed.error().message);
  // A folder given in the extended-length form is shown in it.
  Expected<std::vector<SourceFile>> files =
      source_files(folder->root, folder->app_dir == options.app_dir ? folder->root : options.app_dir);
  if (!files) return files.error();
  return PackedNames{std::move(*folder), std::move(*files)};
}

Expected<std::vector<SourceFile>> source_files(const fs::path& root, const fs::path& dir) {
  std::vector<SourceFile> files;
  std::vector<fs::path> walking;
  WalkFolder top;
  std::error_code ec;
  if (!open_walk_root(root, dir, top, ec))
    return failure("cannot open the folder " + shown(dir) + ": " + ec.message());
  std::vector<std::string> name_faults;
  if (auto walked = collect(root, top, {}, walking, files, name_faults); !walked) return walked.error();
  if (!name_faults.empty()) {
    std::sort(name_faults.begin(), name_faults.end());  // in path order, whatever the folder's own
    std::string message = name_faults[0];
    for (std::size_t i = 1; i < name_faults.size() && i < listed_name_faults; ++i)
      message += "\n" + name_faults[i];
    if (name_faults.size() > listed_name_faults)
      message += "\nand " + std::to_string(name_faults.size() - listed_name_faults) + " more";
    return failure(std::move(message));
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  std::vector<std::string> relatives;
  for (const auto& f : files) relatives.push_back(f.relative);
  if (const auto same = find_name_collision(relatives)) {
    return failure(shown(files[same->first].path) + " and " + shown(files[same->second].path) +
                   " would be the same file on Windows, which does not tell letter case apart");
  }
  return files;
}

Expected<UniqueFd> open_packed_file(int root_fd, const fs::path& relative, const fs::path& path) {
  const int fd = open_beneath(root_fd, relative);
  if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
    return failure(
        "cannot read " + shown(path) +
        ": it was changed during the pack into a link that leads outside the folder or through a link");
  }
  if (fd < 0) return failure("cannot read " + shown(path) + ": " + system_error_text(errno));
  return UniqueFd(fd);
}

Expected<LaunchTarget> launch_target(const std::vector<SourceFile>& files, const PackOptions& options,
                                     const std::vector<fs::path>& roots, int root_fd) {
  const std::string given = printable(options.launch_target);
  std::string given_path = options.launch_target;
  // An absolute path that reaches the folder only through a link is taken as resolved.
  if (path_from_utf8(given_path).is_absolute() &&
      std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) {
        return path_inside(r, path_from_utf8(given_path).lexically_normal());
      })) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path_from_utf8(given_path), ec);
    if (!ec && path_inside(roots.back(), real)) given_path = utf8_of(real);
  }
  const Expected<std::string> stored = stored_name_of_target(given_path, roots);
  if (!stored) return failure("the launch target " + given + ": " + stored.error().message);
  const std::string& wanted = *stored;
  auto found =
      std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == wanted; });
  if (found == files.end()) {
    const std::string folded = case_folded(wanted);
    found = std::find_if(files.begin(), files.end(),
                         [&](const SourceFile& f) { return case_folded(f.name) == folded; });
  }
  if (found == files.end()) {
    return failure("the launch target " + given + " names no file in " + shown(options.app_dir));
  }
  const Expected<UniqueFd> file = open_packed_file(root_fd, found->resolved, found->path);
  if (!file) return file.error();
  const auto head = read_all(file->get(), found->path, launch_target_head_size);
  if (!head) return head.error();
  if (auto fits = launch_target_fault(found->name, *head); !fits) {
    return failure("the launch target " + shown(found->path) + ": " + fits.error().message);
  }
  return LaunchTarget{found->name, found->path, program_subsystem(*head)};
}

}  // namespace pack
