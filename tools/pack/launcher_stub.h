// The launcher executable without a payload, carried inside the packer: the build takes
// it in byte for byte (launcher_stub_gnu.s.in).
#pragma once

#include <cstdint>
#include <span>

namespace pack {
extern "C" const unsigned char vantoria_launcher_stub[];
extern "C" const std::uint64_t vantoria_launcher_stub_size;

inline std::span<const unsigned char> launcher_stub() {
  return {vantoria_launcher_stub, static_cast<std::size_t>(vantoria_launcher_stub_size)};
}

}  // namespace pack
