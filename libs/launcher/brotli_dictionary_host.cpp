// Native builds use the installed Brotli library, which has its dictionary built in.
#include "launcher/brotli_dictionary.h"

namespace launcher {
void ensure_brotli_dictionary() {}

}  // namespace launcher
