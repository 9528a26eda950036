// The launcher's run: arguments, payload, install directory, extraction, launch.
#include <string>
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

  // Step 1-2: arguments and name modes.
  // (command line)

  // Step 3: the payload image.
  BinReader reader = BinReader::parse(payload_image());

  // Step 4-10: install directory, extraction, launch.
  // (install directory)
  // (extraction)
  // (launch)
  (void)reader;
  return 0;
}
