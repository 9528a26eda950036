/*
 * Walks the folder to be packed into a sorted list of its files and finds the launch target in
 * that list. The recursive walk resolves links as it meets them, and one failure ends the whole
 * walk. Each entry keeps two paths: the one as walked, for names and messages, and a link-free one
 * below the root, for opening. The launch target lookup needs the finished list and opens its
 * match through the root's descriptor to check the start of the file.
 */
#include "pack/source_tree.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pack/case_fold.h"
#include "pack/folder_walk.h"
#include "pack/launch_target.h"
#include "pack/name_collisions.h"
#include "pack/open_beneath.h"
#include "pack/pack_names.h"

namespace pack {
namespace fs = std::filesystem;

namespace {

// Every regular file below `dir`. Links are followed while they stay inside `root`; a link
// back to a folder being walked would make the walk endless, so it is refused.
Expected<void> collect(const fs::path& root, const fs::path& dir, const fs::path& relative,
                       std::vector<fs::path>& walking, std::vector<SourceFile>& files) {
  std::error_code ec;
  // The stack holds the resolved path of each folder from the top down to this one, so a link is
  // recognised however it is spelled.
  walking.push_back(walk_path(dir, ec));
  const std::vector<fs::path> children = folder_entries(dir, ec);
  if (ec) return failure("cannot list " + shown(dir) + ": " + ec.message());
  for (const fs::path& path : children) {
    const fs::path rel = relative / path.filename();
    const fs::file_status status = fs::symlink_status(system_path(path), ec);
    if (ec) return failure("cannot read " + shown(path) + ": " + ec.message());
    fs::path resolved = path;
    if (fs::is_symlink(status)) {
      resolved = walk_path(path, ec);
      if (ec) return failure(shown(path) + ": the symbolic link leads nowhere (" + ec.message() + ")");
      if (!path_inside(root, resolved)) {
        return failure(shown(path) + ": the symbolic link points outside " + shown(root) + " (to " +
                       shown(resolved) + ")");
      }
    }
    const fs::file_status target = fs::status(system_path(resolved), ec);
    if (ec) return failure("cannot read " + shown(path) + ": " + ec.message());
    if (fs::is_directory(target)) {
      // Only folders still open on the stack count. With root/a/up linking to root/a, the stack is
      // root, root/a and the link is refused; a link to a finished sibling root/b passes, and b's
      // files are listed again under the link's name.
      if (std::find(walking.begin(), walking.end(), walk_path(resolved, ec)) != walking.end()) {
        return failure(shown(path) + ": the symbolic link leads back to a folder that holds it");
      }
      // Descends by the path as walked, not the resolved one, so names below a linked folder keep
      // the link's own name.
      if (auto below = collect(root, path, rel, walking, files); !below) return below;
    } else if (fs::is_regular_file(target)) {
      SourceFile file;
      file.path = path;
      Expected<std::string> name = stored_name(rel);
      if (!name) return failure(shown(path) + ": " + name.error().message);
      file.name = std::move(*name);
      const fs::path real = walk_path(resolved, ec);
      if (ec) return failure("cannot read " + shown(path) + ": " + ec.message());
      // Relative to the root because open_packed_file opens it below the root's descriptor.
      file.resolved = real.lexically_relative(root);
      file.relative = rel.generic_string();
      file.size = fs::file_size(system_path(real), ec);
      files.push_back(std::move(file));
    } else {
      return failure(shown(path) + ": not a regular file or folder");
    }
  }
  // Error returns skip this, which is harmless because the caller then drops the whole walk along
  // with the stack.
  walking.pop_back();
  return {};
}

}  // namespace

Expected<std::vector<SourceFile>> source_files(const fs::path& root, const fs::path& dir) {
  std::vector<SourceFile> files;
  std::vector<fs::path> walking;
  if (auto walked = collect(root, dir, {}, walking, files); !walked) return walked.error();
  // Sorting by stored name makes the result independent of the order in which folders were listed.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  std::vector<std::string> relatives;
  // Filled after the sort, so the indices of a collision are valid for both lists.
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

Expected<std::string> launch_target(const std::vector<SourceFile>& files, const PackOptions& options,
                                    const std::vector<fs::path>& roots, int root_fd) {
  const std::string given = printable(options.launch_target);
  std::string given_path = options.launch_target;
  // An absolute path that reaches the folder only through a link is taken as resolved.
  if (path_from_utf8(given_path).is_absolute() &&
      std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) {
        return path_inside(r, path_from_utf8(given_path).lexically_normal());
      })) {
    // Resolving copes with a folder given as /link that points to /data/app: a target
    // /data/app/run.exe matches once the last root is the resolved folder. The list of roots must
    // therefore not be empty. If resolving fails or ends elsewhere, the text stays as given and
    // stored_name_of_target decides.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path_from_utf8(given_path), ec);
    if (!ec && path_inside(roots.back(), real)) given_path = utf8_of(real);
  }
  const Expected<std::string> stored = stored_name_of_target(given_path, roots);
  if (!stored) return failure("the launch target " + given + ": " + stored.error().message);
  const std::string& wanted = *stored;
  auto found =
      std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == wanted; });
  // The exact spelling wins; letter case is ignored only when nothing matches exactly.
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
  // The name as stored in the list, which may differ in letter case from what was typed.
  return found->name;
}

}  // namespace pack
