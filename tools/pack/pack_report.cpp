#include "pack/pack_report.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "pack/pack_names.h"
#include "pack/pe_image.h"
#include "pack/progress.h"
#include "payload/launcher_settings.h"
#include "payload/pe_headers.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// One line a file, in image order, with a header line: tab-separated, for a script.
Expected<void> write_timings(const std::vector<SourceFile>& files, const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "start\tend\tcpu\twritten\tsize\tstored\tname\n";
  char line[160];
  for (const auto& f : files) {
    std::snprintf(line, sizeof line, "%.6f\t%.6f\t%.6f\t%.6f\t%llu\t%llu\t", f.compress_start, f.compress_end,
                  f.compress_cpu, f.written_at, static_cast<unsigned long long>(f.content_size),
                  static_cast<unsigned long long>(f.stream.size));
    out << line << f.name << '\n';
  }
  out.close();
  if (!out) return failure("cannot write " + shown(path));
  return {};
}

// The note for a launcher written to `out` whose size in memory is near the largest
// Windows starts; nothing for a bare image.
void print_size_of_image_note(const ImageOutput& out) {
  const std::uint64_t size = out.launcher ? size_of_image(out.launcher->headers) : 0;
  if (const std::string note = size_of_image_note(size); !note.empty())
    std::fprintf(stderr, "vantoria-pack: note: %s\n", note.c_str());
}

void print_note(const std::string& text) { std::fprintf(stderr, "vantoria-pack: note: %s\n", text.c_str()); }

// The notes on what the user left to the packer: the install folder, and a console program
// started by a windowed launcher. `options` is as given, `used` as packed.
void print_choice_notes(const PackOptions& options, const PackOptions& used,
                        const std::optional<LaunchTarget>& target) {
  // The output is not named: a script that writes it elsewhere first (to sign it) passes them on.
  if (!used.install_name) {
    print_note("the launcher installs into the shared %LOCALAPPDATA%\\" + std::string(default_install_name) +
               ", as every launcher without a folder of its own does; give it one with --install-name=NAME" +
               (target ? " or --from-target" : ""));
  } else if (!options.install_name) {
    print_note("the launcher installs into %LOCALAPPDATA%\\" + printable(*used.install_name) +
               ", named after its launch target");
  }
  if (target && target->subsystem == console_subsystem && !used.console) {
    print_note("the launch target " + printable(options.launch_target) +
               " is a console program, but the launcher is a windowed one: the program's output and exit "
               "status are lost; give --console or --from-target");
  }
}

}  // namespace

Expected<void> report_pack(const PackOptions& options, const UsedOptions& used,
                           const std::vector<SourceFile>& files, const ImageOutput& out,
                           std::chrono::steady_clock::time_point start) {
  if (!options.timings.empty()) {
    if (auto written = write_timings(files, options.timings); !written) return written;
  }
  if (!options.quiet) {
    std::uint64_t input_bytes = 0;
    for (const auto& f : files) input_bytes += f.content_size;
    std::error_code ignored;
    const std::uint64_t image_bytes = fs::file_size(options.output, ignored);  // a launcher or a bare image
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(
        stderr, "vantoria-pack: %s\n",
        closing_text(files.size(), input_bytes, shown(options.output), image_bytes, seconds).c_str());
  }
  // Notes are printed with --quiet too: they say what a script would want to know.
  if (!options.image_only) {
    print_launcher_name_note(options.output);
    print_choice_notes(options, used.options, used.target);
  }
  print_size_of_image_note(out);
  return {};
}

void report_embed(const PackOptions& options, const ImageOutput& out) {
  if (!options.quiet) {
    std::fprintf(stderr, "vantoria-pack: %s into %s\n", shown(options.image).c_str(),
                 shown(options.output).c_str());
  }
  print_launcher_name_note(options.output);
  print_choice_notes(options, options, std::nullopt);
  print_size_of_image_note(out);
}

}  // namespace pack
