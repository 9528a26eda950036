# Signing a built launcher, for the scripts that sign: source it after lib.sh.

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

# Passes the packer's standard error through as it comes, progress included, but holds back
# a line that is not whole yet (a terminal's progress line, ending in ESC[K, is let through),
# so that its closing line ("vantoria-pack: ... into DIR/NAME" and maybe " (SIZE) in TIME")
# names $PACKED_OUT in place of $PACKED_IN/NAME.
closing_line_filter='
  $| = 1;
  my ($in, $out, $held) = ($ENV{PACKED_IN}, $ENV{PACKED_OUT}, "");
  while (sysread(STDIN, my $chunk, 65536)) {
    $held .= $chunk;
    my $keep = $held =~ /(?:^|[\r\n])([^\r\n]+)\z/ && $1 !~ /\e\[K\z/ ? length($1) : 0;
    my $ready = substr($held, 0, length($held) - $keep, "");
    $ready =~ s/^(\r?vantoria-pack: .* into )\Q$in\E[^\n]*?((?: \([^()\n]*\) in [0-9.]+ s)?)$/$1$out$2/mg;
    print $ready;
  }
  print $held;'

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
  # Its closing line names the output, not this temporary copy of it.
  { "$packer" --output="$packed" "$@" 2>&1 1>&3 3>&- |
    PACKED_IN="$work/packed/" PACKED_OUT="$out" perl -e "$closing_line_filter" >&2; } 3>&1 ||
    status=$?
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
