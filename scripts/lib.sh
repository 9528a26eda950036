# Shared by the scripts: the repository root, messages, and a setup check.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { echo "$(basename "$0"): $*" >&2; }

# Runs scripts/setup when a tool or the brotli source the build needs is missing.
ensure_setup() {
  local cache=${VANTORIA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantoria}
  if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v wine >/dev/null ||
     ! command -v cmake >/dev/null || ! command -v ninja >/dev/null ||
     ! pkg-config --exists libbrotlienc 2>/dev/null || [[ ! -f $cache/brotli-1.0.9/c/dec/decode.c ]]; then
    say "some build tools are missing; running scripts/setup"
    "$root/scripts/setup"
  fi
}
