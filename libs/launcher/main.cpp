// The launcher's run: arguments, payload, install directory, extraction, launch.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/digest_window.h"
#include "launcher/fast_start.h"
#include "launcher/install_dir.h"
#include "launcher/launch.h"
#include "launcher/messages.h"
#include "launcher/payload.h"
#include "launcher/progress_window.h"
#include "launcher/remove_tree.h"
#include "launcher/side_by_side.h"
#include "launcher/system_library.h"
#include "launcher/win.h"
#include "launcher/work_ahead.h"
#include "launcher/write_entry.h"
#include "payload/bin_reader.h"
#include "payload/launcher_settings.h"
#include "payload/path.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

namespace {

void name_main_thread() {
  // Not every Windows version has it, so it is looked up rather than imported.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
      set(GetCurrentThread(), L"main");
    }
  }
}

bool verbose_requested() {
  wchar_t value[4];
  const DWORD length = GetEnvironmentVariableW(L"VANTORIA_VERBOSE", value, 4);
  return length == 1 && value[0] == L'1';
}

}  // namespace

int main() {
  // Windows DLLs come from System32 only, never from the folder the launcher sits in.
  restrict_dll_search();
  name_main_thread();

  // The command line, and the modes its first word selects.
  Arguments arguments = read_arguments();
  LaunchModes modes;
  detect_name_modes(modes, arguments.invocation_name, arguments.user_args);

  std::u16string launch_path;
  std::u16string install_dir;
  std::u16string run_dir;  // the folder the program runs from: the install directory or its version's
  SideBySide side;         // holds the version folder until the program has ended
  const OwnSettings own = own_settings();
  {
    Expected<BinReader> parsed = BinReader::parse(payload_image());
    if (!parsed) fatal_error(parsed.error());
    const BinReader& reader = *parsed;

    // A console program's standard output is its user's: the progress lines only on request.
    if (own.console) set_progress_lines(verbose_requested());

    modes.clean_reinstall = decide_clean_reinstall(modes.named_install, arguments.user_args);

    // Without a local application-data folder there is nowhere to unpack and nothing is
    // started: an ordinary end for a windowed launcher, a failure for a console one, whose
    // status a shell or a script reads.
    const std::optional<std::u16string> local = local_app_data_dir();
    if (!local) {
      print_error_message("not found data local dir\n");
      return own.console ? 1 : 0;
    }
    install_dir = join_path(*local, utf8_to_utf16(own.install_name));
    // A folder of another name may be someone else's: only a folder this launcher made, and
    // marked as its own, goes whole.
    const bool named = !is_default_install_folder(own.install_name);
    // Side by side, the packed files lie in version folders: none of their names is at the top.
    const OwnedRemoval removal =
        modes.clean_reinstall
            ? remove_install_dir(install_dir, own.side_by_side ? std::vector<PayloadEntry>{} : reader.entries,
                                 named)
            : OwnedRemoval::none;
    if (own.progress_window && !own.console) begin_progress_window(reader, install_dir, own.install_name);
    if (named) make_owned_install_dir(install_dir, removal == OwnedRemoval::whole);
    if (own.side_by_side) side = begin_side_by_side(reader, install_dir);
    run_dir = own.side_by_side ? side.version_dir : install_dir;

    // Taken before any entry is looked at; a fatal error ends the process inside the loop, so
    // only a run whose every entry ended comes to write the record.
    const FastStart fast = own.fast_start ? begin_fast_start(reader, run_dir) : FastStart{};
    bool every_entry_ended = true;
    // With threads working ahead, they take the digest test ahead; without, the digest window.
    start_work_ahead(reader, run_dir, fast.on ? fast.trusted : std::span<const unsigned char>(), own.threads);
    if (!own.threads) begin_digest_window(reader, run_dir, fast.trusted);
    for (std::size_t i = 0; i < reader.entries.size(); ++i) {
      const PayloadEntry& entry = reader.entries[i];
      progress_entry(entry.data.size());
      if (fast.on && fast.trusted[i]) {
        print_skip_line(entry);
        continue;
      }
      const EntryLook* look = own.threads ? nullptr : look_for_entry(i);
      if (write_entry_in_turn(i, entry, run_dir, own.side_by_side ? &side : nullptr, look) ==
          EntryOutcome::passed_over)
        every_entry_ended = false;
    }
    stop_work_ahead();
    end_digest_window();
    end_extraction();
    finish_fast_start(fast, reader, every_entry_ended);
    // Only a complete version lets the others go: until then they may still be needed.
    if (own.side_by_side && every_entry_ended) remove_unused_versions(install_dir, side);
    end_progress_window();

    launch_path = join_path(run_dir, utf8_to_utf16(reader.launch_target));
  }  // the payload records and the install directory are released before the launch

  std::vector<std::string> forwarded_args = choose_forwarded_args(modes, std::move(arguments.user_args));

  const std::uint32_t status =
      launch_program(launch_path, run_dir, install_dir, std::move(forwarded_args), own);
  // A windowed launcher ends with 0 whatever the program's status; a console one, as a
  // shell expects, with the program's.
  return own.console ? static_cast<int>(status) : 0;
}
