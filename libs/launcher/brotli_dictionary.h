// The Brotli decoder's static dictionary, which the launcher carries compressed.
#pragma once

namespace launcher {
// Makes the dictionary available to every decoder made after it; decodes it on the first
// call. Ends the run with the fatal report when the carried copy does not decode.
void ensure_brotli_dictionary();

}  // namespace launcher
