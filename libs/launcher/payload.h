// The payload image that the packer placed in the launcher's executable.
#pragma once

#include <span>

namespace launcher {
// The bytes of the launcher's payload section, found through the headers of the
// launcher's own module; its length is the section's virtual size. A launcher without
// that section ends with a fatal error. Windows only.
std::span<const unsigned char> payload_image();

}  // namespace launcher
