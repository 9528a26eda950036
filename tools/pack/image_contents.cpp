#include "pack/image_contents.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "pack/extract_folder.h"
#include "pack/extract_paths.h"
#include "pack/file_io.h"
#include "pack/json_text.h"
#include "pack/launch_target.h"
#include "pack/mapped_file.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "pack/pe_image.h"
#include "payload/launcher_settings.h"
#include "payload/md5.h"
#include "payload/pe_headers.h"
#include "payload/stream_decoder.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

namespace {

std::string digest_text(const PayloadEntry& e) {
  return printable(std::string(e.digest.begin(), e.digest.end()));
}

// Opens (creating it if need be) the folder `name` inside `parent`, never following a
// link, so that nothing planted in the destination leads the files elsewhere.
Expected<FolderHandle> open_folder(const FolderHandle& parent, const std::string& name,
                                   const fs::path& shown_path) {
  FolderHandle folder;
  if (!open_subfolder(parent, name, folder))
    return failure("cannot open the folder " + shown(shown_path) + ": " + system_error_text(errno));
  return folder;
}

}  // namespace

namespace {

bool is_executable(ByteView file) { return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z'; }

// The headers as the launcher reads its own: from its first page only.
Expected<PeHeaders> launcher_headers(ByteView file, const std::string& path) {
  Expected<PeHeaders> read =
      read_pe_headers(file.first(std::min(file.size(), launcher_headers_size)), PeChecks::launcher);
  if (!read) {
    return failure(printable(path) +
                   " is an executable whose headers cannot be read: " + read.error().message);
  }
  return read;
}

// The section `name` the packer wrote, checked as the launcher checks its own, or null.
Expected<const PeSection*> section_of(const PeHeaders& headers, std::string_view name,
                                      const std::string& path) {
  Expected<const PeSection*> found = packed_section(headers, name);
  if (!found) return failure(printable(path) + ": " + found.error().message);
  return found;
}

// The bytes the loader places at the section's virtual address, which is where the launcher
// reads them: taken from the raw data of the section the table maps there, which the file
// must hold whole.
Expected<ByteView> loaded_bytes(ByteView file, const PeHeaders& headers, const PeSection& wanted,
                                const std::string& path) {
  const std::uint64_t start = wanted.virtual_address, end = start + wanted.virtual_size;
  for (const PeSection& s : headers.sections) {
    if (start < s.virtual_address || end > std::uint64_t{s.virtual_address} + s.raw_size) continue;
    if (std::uint64_t{s.raw_offset} + s.raw_size > file.size()) break;
    return file.subspan(s.raw_offset + (start - s.virtual_address), wanted.virtual_size);
  }
  return failure(printable(path) + ": the " + wanted.name + " section is cut short");
}

}  // namespace

Expected<ByteView> payload_of(ByteView file, const std::string& path) {
  if (!is_executable(file)) return file;
  const Expected<PeHeaders> read = launcher_headers(file, path);
  if (!read) return read.error();
  const Expected<const PeSection*> section = section_of(*read, payload_section_name, path);
  if (!section) return section.error();
  if (!*section) return failure(printable(path) + " is an executable without a payload image");
  return loaded_bytes(file, *read, **section, path);
}

Expected<std::optional<LauncherFacts>> launcher_facts(ByteView file, const std::string& path) {
  if (!is_executable(file)) return std::optional<LauncherFacts>();
  const Expected<PeHeaders> read = launcher_headers(file, path);
  if (!read) return read.error();
  LauncherFacts facts;
  facts.install_name = default_install_name;
  facts.subsystem = read->subsystem;
  facts.size_of_image = read->size_of_image;
  const Expected<const PeSection*> section = section_of(*read, settings_section_name, path);
  if (!section) return section.error();
  if (*section) {
    const Expected<ByteView> bytes = loaded_bytes(file, *read, **section, path);
    if (!bytes) return bytes.error();
    Expected<LauncherSettings> settings = parse_settings(*bytes);
    if (!settings) return failure(printable(path) + ": " + settings.error().message);
    facts.install_name = std::move(settings->install_name);
    facts.fast_start = settings->fast_start;
    facts.side_by_side = settings->side_by_side;
    facts.progress_window = settings->progress_window;
    facts.threads = settings->threads;
    // The launcher fills in whatever text it finds; what the packer would refuse is a fault here.
    if (const Expected<void> checked = check_launch_settings(*settings); !checked)
      return failure(printable(path) + ": the launcher's settings are damaged: " + checked.error().message);
    facts.working_dir = std::move(settings->working_dir);
    facts.args = std::move(settings->args);
    facts.env = std::move(settings->env);
  }
  return std::optional<LauncherFacts>(std::move(facts));
}

std::string subsystem_text(std::uint16_t subsystem) {
  if (subsystem == windows_subsystem) return "windows";
  if (subsystem == console_subsystem) return "console";
  return "other (" + std::to_string(subsystem) + ")";
}

Expected<BinReader> parse_image(ByteView image, const std::string& path) {
  Expected<BinReader> reader = BinReader::parse(image);
  if (!reader) return failure(printable(path) + " is not a valid payload image: " + reader.error().message);
  return reader;
}

namespace {

// The file `path`, mapped, and what the launcher would read of it before its first entry:
// its settings (nothing for a bare image), then its payload image.
struct OpenedImage {
  MappedFile file;
  std::optional<LauncherFacts> facts;
  BinReader reader;
};

Expected<OpenedImage> open_image(const std::string& path) {
  Expected<MappedFile> file = map_for_reading(path_from_utf8(path));
  if (!file) return file.error();
  Expected<std::optional<LauncherFacts>> facts = launcher_facts(file->bytes(), path);
  if (!facts) return facts.error();
  const Expected<ByteView> payload = payload_of(file->bytes(), path);
  if (!payload) return payload.error();
  Expected<BinReader> reader = parse_image(*payload, path);
  if (!reader) return reader.error();
  return OpenedImage{std::move(*file), std::move(*facts), std::move(*reader)};
}

}  // namespace

Expected<Decoded> decode(ByteView data, int fd, const fs::path& path, std::size_t head_size) {
  const StreamDecoder decoder = make_stream_decoder();
  if (!decoder) return failure("cannot create a Brotli decoder");
  Md5 md5;
  Decoded out;
  std::vector<unsigned char> buffer(1 << 16);
  DecodeStep step;
  do {
    step = decode_step(decoder, data, buffer);
    data = data.subspan(step.consumed);
    md5.update({buffer.data(), step.produced});
    const std::size_t kept = std::min(step.produced, head_size - std::min(head_size, out.head.size()));
    out.head.insert(out.head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
    if (fd >= 0) {
      if (auto written = write_all(fd, buffer.data(), step.produced, path); !written) return written.error();
    }
    out.size += step.produced;
  } while (step.status == DecodeStatus::needs_room);
  out.ok = step.status == DecodeStatus::ended && data.empty();
  out.digest = to_hex(md5.finish());
  return out;
}

namespace {

// The findings that `failed` stopped, with the messages found before it.
Findings stopped(Findings found, Failure failed) {
  found.failure = std::move(failed);
  return found;
}

Findings stopped(Failure failed) { return stopped(Findings{}, std::move(failed)); }

}  // namespace

Findings list(const std::string& path, bool json) {
  const Expected<OpenedImage> opened = open_image(path);
  if (!opened) return stopped(opened.error());
  const BinReader& reader = opened->reader;
  const std::optional<LauncherFacts>& facts = opened->facts;
  Listing listing;
  listing.launcher = facts.has_value();
  listing.launch_target = reader.launch_target;
  for (const auto& e : reader.entries) {
    const Expected<Decoded> content = decode(e.data);
    if (!content) return stopped(content.error());
    listing.entries.push_back({e.name, e.data.size(),
                               content->ok ? std::optional<std::uint64_t>(content->size) : std::nullopt,
                               std::string(e.digest.begin(), e.digest.end())});
  }
  if (facts) {
    listing.settings = ListedSettings{facts->install_name,     subsystem_text(facts->subsystem),
                                      facts->fast_start,       facts->working_dir,
                                      facts->args,             {},
                                      facts->progress_window,  facts->side_by_side,
                                      threads_text(facts->threads)};
    for (const LaunchVariable& variable : facts->env)
      listing.settings->env.emplace_back(variable.name, variable.value);
  }
  Findings found;
  if (json) {
    found.output = listing_json(listing);
    return found;
  }
  std::string& out = found.output;
  for (const ListedEntry& e : listing.entries) {
    const std::string unpacked = e.size ? std::to_string(*e.size) : "damaged";
    char sizes[40];
    std::snprintf(sizes, sizeof sizes, "  %12llu  %12s  ", static_cast<unsigned long long>(e.packed_size),
                  unpacked.c_str());
    out += printable(e.digest) + sizes + printable(e.name) + '\n';
  }
  // A launcher packed without options lists as its image does.
  if (facts &&
      (facts->install_name != default_install_name || facts->subsystem != windows_subsystem ||
       facts->fast_start || facts->side_by_side || facts->progress_window || facts->threads ||
       !facts->working_dir.empty() || !facts->args.empty() || !facts->env.empty())) {
    out += "install folder: " + printable(facts->install_name) + '\n';
    out += "subsystem: " + subsystem_text(facts->subsystem) + '\n';
    if (facts->fast_start) out += "fast start: yes\n";
    if (facts->side_by_side) out += "side by side: yes\n";
    if (facts->progress_window) out += "progress window: yes\n";
    if (facts->threads) out += "threads: " + threads_text(facts->threads) + '\n';
    if (!facts->working_dir.empty()) out += "working folder: " + printable(facts->working_dir) + '\n';
    for (const std::string& arg : facts->args) out += "argument: " + printable(arg) + '\n';
    for (const LaunchVariable& variable : facts->env)
      out += "variable: " + printable(variable.name) + '=' + printable(variable.value) + '\n';
  }
  out += "launch target: " + printable(reader.launch_target) + '\n';
  return found;
}

Findings verify(const std::string& path) {
  const Expected<OpenedImage> opened = open_image(path);
  if (!opened) return stopped(opened.error());
  const BinReader& reader = opened->reader;
  Findings found;
  const auto fault = [&](std::string text) {
    found.messages.push_back(std::move(text));
    ++found.faults;
  };
  if (opened->facts) {
    // The packer refuses the window for a console launcher, which would never show it.
    if (opened->facts->progress_window && opened->facts->subsystem == console_subsystem)
      fault(printable(path) +
            ": the launcher is a console program but carries the progress window, which only a "
            "windowed launcher shows");
    const std::uint64_t size = opened->facts->size_of_image;
    if (const Expected<void> fits = size_of_image_fault(size); !fits) {
      fault(printable(path) + ": " + fits.error().message);
    } else if (const std::string note = size_of_image_note(size); !note.empty()) {
      found.messages.push_back(printable(path) + ": note: " + note);
    }
  }
  // The launcher writes the entries in order, so the program it starts is the last one of its name.
  const PayloadEntry* target = nullptr;
  std::vector<unsigned char> target_head;
  for (const auto& e : reader.entries) {
    const std::string name = printable(e.name);
    const std::string digest = digest_text(e);
    const bool is_target = e.name == reader.launch_target;
    const Expected<Decoded> content = decode(e.data, -1, {}, is_target ? launch_target_head_size : 0);
    if (!content) return stopped(std::move(found), content.error());
    if (!content->ok) {
      fault(name + ": the compressed data cannot be decoded");
    } else if (content->digest != digest) {
      fault(name + ": the digest " + digest + " does not match the content's " + content->digest);
    }
    if (is_target) {
      target = content->ok ? &e : nullptr;
      target_head = content->head;
    }
  }
  if (std::none_of(reader.entries.begin(), reader.entries.end(),
                   [&](const PayloadEntry& e) { return e.name == reader.launch_target; })) {
    fault("the launch target " + printable(reader.launch_target) + " names no entry");
  } else if (target) {
    if (const Expected<void> startable = launch_target_fault(target->name, target_head); !startable) {
      fault("the launch target " + printable(target->name) + ": " + startable.error().message);
    }
  }
  if (opened->facts && opened->facts->threads) found.output = "threads: " + threads_text(opened->facts->threads) + '\n';
  found.output +=
      std::to_string(reader.entries.size()) + " entries, " + std::to_string(found.faults) + " faults\n";
  return found;
}

Findings extract(const fs::path& dir, const std::string& path, bool quiet) {
  const Expected<OpenedImage> opened = open_image(path);
  if (!opened) return stopped(opened.error());
  const BinReader& reader = opened->reader;
  std::vector<std::string> names;
  for (const auto& e : reader.entries) names.push_back(e.name);
  const std::vector<std::vector<std::string>> paths = extract_paths(names);
  const auto where_of = [&](const std::vector<std::string>& parts) {
    fs::path where = dir;
    for (const auto& part : parts) where /= path_from_utf8(part);
    return where;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) return stopped(failure("the entry " + printable(names[i]) + " names no file"));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  FolderHandle root;
  if (!open_extract_root(dir, root))
    return stopped(failure("cannot open the folder " + shown(dir) + ": " + system_error_text(errno)));
  // The input is mapped while its entries are written: replaced, it would be lost, and
  // written through, it would change under the reads.
  for (const auto& parts : paths) {
    bool exists = false;
    FileIdentity there;
    if (!identity_below(root, parts, exists, there))
      return stopped(failure("cannot read " + shown(where_of(parts)) + ": " + system_error_text(errno)));
    if (exists && there == opened->file.identity) {
      return stopped(failure("refusing to write " + shown(where_of(parts)) + ": it is " + printable(path) +
                             ", the file being extracted"));
    }
  }
  Findings found;
  std::size_t written = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const PayloadEntry& e = reader.entries[i];
    const std::vector<std::string>& parts = paths[i];
    fs::path where = dir;
    std::vector<FolderHandle> folders;
    const FolderHandle* parent = &root;
    for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
      where /= path_from_utf8(parts[j]);
      Expected<FolderHandle> folder = open_folder(*parent, parts[j], where);
      if (!folder) return stopped(std::move(found), folder.error());
      folders.push_back(std::move(*folder));
      parent = &folders.back();
    }
    where /= path_from_utf8(parts.back());
    // Unnamed until complete and checked, then put in place in one step: a damaged entry, a
    // failure or a signal leaves what was there, and nothing of the file beside it.
    PendingOutput pending(*parent, parts.back(), where);
    if (auto created = pending.open(); !created) return stopped(std::move(found), created.error());
    const Expected<Decoded> content = decode(e.data, pending.fd, where);
    if (!content) return stopped(std::move(found), content.error());
    if (!content->ok)
      return stopped(std::move(found),
                     failure(printable(e.name) + ": the compressed data cannot be decoded"));
    if (content->digest != digest_text(e)) {
      found.messages.push_back(printable(e.name) + ": the digest " + digest_text(e) +
                               " does not match the content's " + content->digest);
      ++found.faults;
      continue;
    }
    if (auto committed = pending.commit(); !committed) return stopped(std::move(found), committed.error());
    ++written;
  }
  if (!quiet) {
    found.messages.push_back(std::to_string(written) + (written == 1 ? " file" : " files") + " into " +
                             shown(dir));
  }
  return found;
}

}  // namespace pack
