// The launcher's run: arguments, payload, install directory, extraction, launch.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin_reader.h"
#include "messages.h"
#include "payload.h"
#include "utf.h"
#include "win.h"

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

}  // namespace

int main() {
  name_main_thread();

  // BEGIN arguments (steps 1-2)
  // END arguments

  std::u16string launch_path;
  {
    BinReader reader = BinReader::parse(payload_image());

    // BEGIN clean-reinstall decision (step 4)
    // END clean-reinstall decision

    // BEGIN install directory (steps 5-6)
    // END install directory

    // BEGIN extraction (step 7)
    // END extraction

    // BEGIN launch path (step 8)
    (void)reader;
    // END launch path
  }  // the payload records and the install directory are released before the launch

  // BEGIN forwarded arguments (step 9)
  // END forwarded arguments

  // BEGIN launch (step 10)
  (void)launch_path;
  // END launch
  return 0;
}
