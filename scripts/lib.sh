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

# read_options SHORT LONG "$@": reads the command line as getopt_long does - "--opt=value"
# like "--opt value", a long option by any unique abbreviation, short options together
# ("-qh"), operands anywhere, and every word after "--" an operand even when it reads like an
# option - without handing a word to the shell to evaluate and whatever the environment
# says (getopt(1) leaves its output unquoted under GETOPT_COMPATIBLE). SHORT and LONG list the
# options as getopt does ("q", "quality:,quiet": ":" after one that takes a value). -h/--help
# print $usage on stdout and exit 0 once the whole line is valid; a fault is named on stderr
# with a hint, status 2. The words are left in `options` ("--name value", "--flag", "-q")
# and `operands`.
# With pass_on set to a function's name, an option that is none of these is no fault: it is
# left in `passed` as given (a short one on its own, "-x"), with its value when
# `$pass_on OPTION` says it takes one ("--name"/"-c" as written), for the program that
# knows it to judge.
read_options() {
  local short=h$1 long_list=help${2:+,$2}
  shift 2
  local -a long
  IFS=, read -ra long <<<"$long_list"
  options=() operands=() passed=()
  local help=0 word name value has_value known found i c
  local -a fits
  while (($#)); do
    word=$1
    shift
    case $word in
      --) operands+=("$@"); break ;;
      --*)
        name=${word#--} value="" has_value=0
        if [[ $name == *=* ]]; then value=${name#*=} name=${name%%=*} has_value=1; fi
        found="" fits=()
        for known in "${long[@]}"; do
          if [[ ${known%:} == "$name" ]]; then found=$known; break; fi
          [[ -n $name && ${known%:} == "$name"* ]] && fits+=("$known")
        done
        if [[ -z $found ]]; then
          ((${#fits[@]} > 1)) && option_fault "option '$word' is ambiguous; possibilities:$(printf " '--%s'" "${fits[@]%:}")"
          if ((${#fits[@]} == 0)) && [[ -n ${pass_on-} ]]; then
            passed+=("$word")
            if "$pass_on" "--$name" && ((!has_value)); then
              (($#)) || option_fault "option '$word' requires an argument"
              passed+=("$1")
              shift
            fi
            continue
          fi
          ((${#fits[@]} == 1)) || option_fault "unrecognized option '$word'"
          found=${fits[0]}
        fi
        if [[ $found == *: ]]; then
          if ((!has_value)); then
            (($#)) || option_fault "option '--${found%:}' requires an argument"
            value=$1
            shift
          fi
          options+=("--${found%:}" "$value")
        else
          ((has_value)) && option_fault "option '--$found' doesn't allow an argument"
          options+=("--$found")
          [[ $found == help ]] && help=1
        fi
        ;;
      -?*)
        for ((i = 1; i < ${#word}; i++)); do
          c=${word:i:1}
          if [[ ($c == : || $short != *"$c"*) && -n ${pass_on-} ]]; then
            if "$pass_on" "-$c"; then
              value=${word:i+1}
              if [[ -n $value ]]; then
                passed+=("-$c$value")
              else
                (($#)) || option_fault "option requires an argument -- '$c'"
                passed+=("-$c" "$1")
                shift
              fi
              break
            fi
            passed+=("-$c")
            continue
          fi
          [[ $c != : && $short == *"$c"* ]] || option_fault "invalid option -- '$c'"
          if [[ $short == *"$c:"* ]]; then
            value=${word:i+1}
            if [[ -z $value ]]; then
              (($#)) || option_fault "option requires an argument -- '$c'"
              value=$1
              shift
            fi
            options+=("-$c" "$value")
            break
          fi
          options+=("-$c")
          [[ $c == h ]] && help=1
        done
        ;;
      *) operands+=("$word") ;;
    esac
  done
  if ((help)); then
    printf '%s\n' "$usage"
    exit 0
  fi
}

# A fault in the command line's options, in getopt's words.
option_fault() {
  echo "scripts/$(basename "$0"): $1" >&2
  usage_error
}

# Ends with status 2 after a command-line fault, optionally saying what it was.
usage_error() {
  (($#)) && say "$*"
  echo "Try 'scripts/$(basename "$0") --help' for more information." >&2
  exit 2
}

# check_output OUT [APP_DIR]: refuses, before any work, an output that exists and is not a
# regular file (it would be replaced: /dev/null, a folder) or that lies inside APP_DIR
# (the next pack would take it in).
check_output() {
  local out=$1 app_dir=${2-}
  if [[ -e $out && ! -f $out ]]; then
    say "refusing to write $out: it exists and is not a regular file"
    exit 1
  fi
  if [[ -n $app_dir ]]; then
    local real_out real_app
    real_out=$(realpath -m -- "$out") real_app=$(realpath -m -- "$app_dir")
    if [[ $real_out == "$real_app"/* ]]; then
      say "refusing to write $out: it lies inside $app_dir, so the next pack would take it in; write it elsewhere"
      exit 1
    fi
  fi
}

# lock_folder DIR: creates DIR and holds its lock until the script ends (or the descriptor in
# $lock is closed), so that runs at the same time take turns at one build folder.
lock_folder() {
  mkdir -p "$1"
  exec {lock}>"$1/.lock"
  if ! flock -n "$lock"; then
    say "waiting for another build in $1"
    flock "$lock"
  fi
}

# Runs a build step quietly, showing its output only when it fails.
quiet_build() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    say "build failed: $*"
    return 1
  fi
  rm -f "$log"
}

# preset_build PRESET DIR [CONFIGURE-ARGUMENTS...] [-- BUILD-ARGUMENTS...]: configures and
# builds through the preset, quietly unless show_build is set. A build preset cannot follow a folder moved with -B,
# so a DIR other than the preset's own (build/PRESET) is built by its path. CMake reads the
# presets from the current folder: the steps run from the root.
preset_build() {
  local preset=$1 dir
  dir=$(realpath -m -- "$2")
  shift 2
  local -a configure=()
  while (($#)) && [[ $1 != -- ]]; do configure+=("$1"); shift; done
  (($#)) && shift
  local run=quiet_build
  [[ -z ${show_build-} ]] || run=""
  (
    cd "$root" || exit 1
    if [[ $dir == "$root/build/$preset" ]]; then
      $run cmake --preset "$preset" ${configure[@]+"${configure[@]}"} >/dev/null &&
        $run cmake --build --preset "$preset" "$@"
    else
      $run cmake --preset "$preset" -B "$dir" ${configure[@]+"${configure[@]}"} >/dev/null &&
        $run cmake --build "$dir" "$@"
    fi
  )
}

# --- the packer ---------------------------------------------------------------------------
# Sets `packer`: $VANTORIA_PACK when given, otherwise a vantoria-pack built here (the tools
# preset, in $VANTORIA_TOOLS_BUILD). The packer carries the launcher, so the launcher's
# Windows build comes first. Runs at the same time take turns at the build folders.
ensure_packer() {
  [[ -z ${packer-} ]] || return 0
  if [[ -n ${VANTORIA_PACK:-} ]]; then
    packer=$VANTORIA_PACK
    [[ -x $packer ]] || { say "VANTORIA_PACK=$packer is not an executable"; exit 1; }
    return 0
  fi
  ensure_setup
  local windows=${VANTORIA_WINDOWS_BUILD:-$root/build/windows} tools=${VANTORIA_TOOLS_BUILD:-$root/build/tools}
  lock_folder "$tools"  # two first runs at once must not configure or build one folder together
  [[ -x $tools/vantoria-pack ]] || say "building the launcher in $windows and the packer in $tools"
  preset_build windows "$windows" -- --target launcher || exit 1
  preset_build tools "$tools" -DVANTORIA_WINDOWS_BUILD="$windows" -- --target vantoria-pack || exit 1
  exec {lock}>&-
  packer=$tools/vantoria-pack
}
