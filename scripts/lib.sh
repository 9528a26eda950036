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
read_options() {
  local short=h$1 long_list=help${2:+,$2}
  shift 2
  local -a long
  IFS=, read -ra long <<<"$long_list"
  options=() operands=()
  local help=0 word name value has_value spec found i c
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
        for spec in "${long[@]}"; do
          if [[ ${spec%:} == "$name" ]]; then found=$spec; break; fi
          [[ -n $name && ${spec%:} == "$name"* ]] && fits+=("$spec")
        done
        if [[ -z $found ]]; then
          ((${#fits[@]} > 1)) && option_fault "option '$word' is ambiguous; possibilities:$(printf " '--%s'" "${fits[@]%:}")"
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

# --- Authenticode signing of a built launcher -------------------------------------------
# The options --sign CERT.pfx (or --sign-cert CERT.pem with --sign-key KEY.pem),
# --sign-password-file FILE and --timestamp URL: take_sign_option records one of them (from
# the words read_options left) in sign_cert, sign_cert_pem, sign_key_pem,
# sign_password_file, sign_timestamp, and again in sign_options, to pass on.
# The password comes from the file or from $VANTORIA_SIGN_PASSWORD and is handed to
# openssl and osslsigncode through a file, the environment or standard input, never on a
# command line.
sign_long_options=sign:,sign-cert:,sign-key:,sign-password-file:,timestamp:
sign_options=() sign_cert="" sign_cert_pem="" sign_key_pem="" sign_password_file="" sign_timestamp=""
take_sign_option() {
  case $1 in
    --sign) sign_cert=$2 ;;
    --sign-cert) sign_cert_pem=$2 ;;
    --sign-key) sign_key_pem=$2 ;;
    --sign-password-file) sign_password_file=$2 ;;
    --timestamp) sign_timestamp=$2 ;;
    *) return 1 ;;
  esac
  sign_options+=("$1" "$2")
}

# Whether signing was asked for at all.
signing() { [[ -n $sign_cert$sign_cert_pem$sign_key_pem ]]; }

# Fails early, before anything is packed or built, when signing was asked for and cannot
# work: the tool, the files, the password and the key are all checked here.
check_signing() {
  if ! signing && { [[ -n $sign_password_file ]] || [[ -n $sign_timestamp ]]; }; then
    usage_error "--sign-password-file and --timestamp need --sign CERT.pfx (or --sign-cert and --sign-key)"
  fi
  if [[ -n $sign_cert && -n $sign_cert_pem$sign_key_pem ]]; then
    usage_error "give either --sign CERT.pfx or --sign-cert CERT.pem with --sign-key KEY.pem, not both"
  fi
  if [[ -n $sign_cert_pem$sign_key_pem && (-z $sign_cert_pem || -z $sign_key_pem) ]]; then
    usage_error "--sign-cert and --sign-key go together"
  fi
  signing || return 0
  if ! command -v osslsigncode >/dev/null; then
    say "signing needs osslsigncode, which is not installed; install it with: apt-get install osslsigncode"
    exit 1
  fi
  local file=${sign_cert:-$sign_cert_pem}
  [[ -f $file && -r $file ]] || { say "cannot read the certificate $file"; exit 1; }
  if [[ -n $sign_key_pem ]] && [[ ! -f $sign_key_pem || ! -r $sign_key_pem ]]; then
    say "cannot read the key $sign_key_pem"
    exit 1
  fi
  if [[ -n $sign_password_file ]] && [[ ! -f $sign_password_file || ! -r $sign_password_file ]]; then
    say "cannot read the password file $sign_password_file"
    exit 1
  fi
  local passin=(-passin pass:)
  if [[ -n $sign_password_file ]]; then
    passin=(-passin "file:$sign_password_file")
  elif [[ -n ${VANTORIA_SIGN_PASSWORD+set} ]]; then
    passin=(-passin env:VANTORIA_SIGN_PASSWORD)
  fi
  local password_hint="(give it with --sign-password-file FILE or in VANTORIA_SIGN_PASSWORD)"
  if [[ -n $sign_cert ]]; then
    local info
    if ! info=$(openssl pkcs12 -in "$sign_cert" -noout -info "${passin[@]}" </dev/null 2>&1); then
      if grep -q "Mac verify error" <<<"$info"; then
        say "cannot open the certificate $sign_cert: the password is wrong or missing $password_hint"
      else
        say "cannot read the certificate $sign_cert: it is not a PKCS#12 (.pfx) file"
      fi
      exit 1
    fi
    if ! grep -q "Certificate bag" <<<"$info" || ! grep -q "Keybag" <<<"$info"; then
      say "cannot read the certificate $sign_cert: it is not a PKCS#12 (.pfx) file with a certificate and its key"
      exit 1
    fi
  else
    local cert_key key
    if ! cert_key=$(openssl x509 -in "$sign_cert_pem" -noout -pubkey </dev/null 2>/dev/null); then
      say "cannot read the certificate $sign_cert_pem: it is not a PEM certificate"
      exit 1
    fi
    if ! key=$(openssl pkey -in "$sign_key_pem" -pubout "${passin[@]}" </dev/null 2>/dev/null); then
      if grep -q -e ENCRYPTED -- "$sign_key_pem"; then
        say "cannot open the key $sign_key_pem: the password is wrong or missing $password_hint"
      else
        say "cannot read the key $sign_key_pem: it is not a PEM private key"
      fi
      exit 1
    fi
    if [[ $key != "$cert_key" ]]; then
      say "the key $sign_key_pem does not belong to the certificate $sign_cert_pem"
      exit 1
    fi
  fi
}

# sign_launcher IN OUT: writes a signed copy of IN to OUT, or leaves no OUT and exits.
sign_launcher() {
  local in=$1 out=$2 log status=0
  local args=(sign -h sha256)
  if [[ -n $sign_cert ]]; then
    args+=(-pkcs12 "$sign_cert")
  else
    args+=(-certs "$sign_cert_pem" -key "$sign_key_pem")
  fi
  [[ -n $sign_timestamp ]] && args+=(-ts "$sign_timestamp")
  log=$(mktemp)
  rm -f "$out"
  # osslsigncode never sees the variable: the password reaches it in a file or on its input.
  if [[ -n $sign_password_file ]]; then
    env -u VANTORIA_SIGN_PASSWORD osslsigncode "${args[@]}" -readpass "$sign_password_file" \
      -in "$in" -out "$out" </dev/null >"$log" 2>&1 || status=$?
  elif [[ -n ${VANTORIA_SIGN_PASSWORD+set} ]]; then
    printf '%s\n' "$VANTORIA_SIGN_PASSWORD" |
      env -u VANTORIA_SIGN_PASSWORD osslsigncode "${args[@]}" -readpass - -in "$in" -out "$out" \
        >"$log" 2>&1 || status=$?
  else
    osslsigncode "${args[@]}" -in "$in" -out "$out" </dev/null >"$log" 2>&1 || status=$?
  fi
  if ((status != 0)); then
    rm -f "$out"
    if grep -q "mac verify failure" "$log"; then
      say "cannot open the certificate $sign_cert: the password is wrong or missing" \
        "(give it with --sign-password-file FILE or in VANTORIA_SIGN_PASSWORD)"
    elif grep -q "Failed to read key or certificates" "$log"; then
      say "cannot read the certificate $sign_cert: it is not a PKCS#12 (.pfx) file with a certificate and its key"
    elif grep -q "timestamping failed" "$log"; then
      say "cannot get a time stamp from $sign_timestamp; osslsigncode said:"
      sed 's/^/  /' "$log" >&2
    else
      say "signing failed; osslsigncode said:"
      sed 's/^/  /' "$log" >&2
    fi
    rm -f "$log"
    say "no signed launcher was written"
    exit 1
  fi
  rm -f "$log"
  chmod --reference="$in" "$out"  # osslsigncode writes 0644; keep the launcher executable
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

# --- the packer ---------------------------------------------------------------------------
# Sets `packer`: $VANTORIA_PACK when given, otherwise a vantoria-pack built here. The packer
# carries the launcher, so the launcher's Windows build comes first. Runs at the same time
# take turns at the build folders.
ensure_packer() {
  if [[ -n ${VANTORIA_PACK:-} ]]; then
    packer=$VANTORIA_PACK
    [[ -x $packer ]] || { say "VANTORIA_PACK=$packer is not an executable"; exit 1; }
    return 0
  fi
  ensure_setup
  local windows=${VANTORIA_WINDOWS_BUILD:-$root/build/windows} tools=${VANTORIA_TOOLS_BUILD:-$root/build/tools}
  lock_folder "$tools"  # two first runs at once must not configure or build one folder together
  if [[ ! -f $windows/build.ninja ]]; then
    say "configuring the launcher build in $windows"
    quiet_build cmake -S "$root" -B "$windows" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
  fi
  quiet_build cmake --build "$windows" --target launcher
  if [[ ! -f $tools/build.ninja ]]; then
    say "configuring the packer build in $tools"
    quiet_build cmake -S "$root" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORIA_TOOLS_ONLY=ON \
      -DVANTORIA_WINDOWS_BUILD="$windows"
  fi
  quiet_build cmake --build "$tools" --target vantoria-pack
  exec {lock}>&-
  packer=$tools/vantoria-pack
}

# run_packer OUT.exe PACKER-ARGUMENTS...: the packer writes OUT.exe (given as --output, ahead
# of the arguments, so that words after a "--" among them stay operands), which is then
# signed when signing was asked for. A failure leaves no OUT.exe.
run_packer() {
  local out=$1 work packed out_dir partial status=0
  shift
  if ! signing; then
    "$packer" --output="$out" "$@" || exit $?
    return 0
  fi
  work=$(mktemp -d)
  # Under the output's own name, so that the packer's note on a name that changes the
  # launcher's mode is still given.
  mkdir "$work/packed"
  packed=$work/packed/$(basename -- "$out")
  "$packer" --output="$packed" "$@" || status=$?
  if ((status == 0)); then
    say "signing $out with ${sign_cert:-$sign_cert_pem}${sign_timestamp:+ (time stamp from $sign_timestamp)}"
    (sign_launcher "$packed" "$work/signed.exe") || status=$?
  fi
  if ((status == 0)); then
    # Beside the output, so that the last step is a rename.
    out_dir=$(dirname -- "$out")
    if mkdir -p -- "$out_dir" && partial=$(mktemp -- "$out_dir/.$(basename -- "$out").XXXXXX.partial") &&
      cp -- "$work/signed.exe" "$partial" && chmod --reference="$packed" -- "$partial" &&
      mv -f -- "$partial" "$out"; then
      say "wrote $out ($(stat -c %s -- "$out") bytes, signed)"
    else
      [[ -z ${partial:-} ]] || rm -f -- "$partial"
      say "cannot write $out"
      status=1
    fi
  fi
  rm -rf "$work"
  ((status == 0)) || exit $status
}
