"""Signed launchers: scripts/build-launcher and scripts/pack with --sign, over the packer.

Every test works with a throw-away self-signed code-signing certificate made here with
openssl; osslsigncode verifies the results with that certificate as the trusted root.
"""
import http.server
import os
import re
import secrets
import shutil
import subprocess
import threading
from pathlib import Path

import pefile
import pytest

from conftest import HOST_BUILD, PACK, ROOT, WINDOWS_BUILD, pack, stub_program
from image_files import entries_in, payload_section

BUILD_LAUNCHER = ROOT / "scripts" / "build-launcher"
PACK_SCRIPT = ROOT / "scripts" / "pack"
OSSLSIGNCODE = shutil.which("osslsigncode")
DEMO_IMAGE = HOST_BUILD / "demo-payload.bin"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Keys:
    """A password-protected .pfx, its certificate as PEM, and a time-stamping authority."""

    def __init__(self, folder):
        self.folder = folder
        self.password = "pw-" + secrets.token_hex(8)
        self.password_file = folder / "password"
        self.password_file.write_text(self.password + "\n")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=vantoria test signer",
                "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
                "-keyout", "key.pem", "-out", "cert.pem", cwd=folder)
        openssl("pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "signer.pfx",
                "-passout", f"file:{self.password_file}", cwd=folder)
        self.pfx = folder / "signer.pfx"
        self.cert = folder / "cert.pem"
        # The same key as an encrypted PEM file, a certificate-only .pfx, and a key of another.
        openssl("pkey", "-in", "key.pem", "-aes256", "-out", "key-encrypted.pem", "-passout",
                f"file:{self.password_file}", cwd=folder)
        self.encrypted_key = folder / "key-encrypted.pem"
        openssl("pkcs12", "-export", "-nokeys", "-in", "cert.pem", "-out", "no-key.pfx",
                "-passout", f"file:{self.password_file}", cwd=folder)
        self.pfx_without_key = folder / "no-key.pfx"
        openssl("genpkey", "-algorithm", "RSA", "-out", "other-key.pem", cwd=folder)
        self.other_key = folder / "other-key.pem"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=vantoria test tsa",
                "-addext", "basicConstraints=CA:FALSE", "-addext", "keyUsage=critical,digitalSignature",
                "-addext", "extendedKeyUsage=critical,timeStamping",
                "-keyout", "tsa-key.pem", "-out", "tsa.pem", cwd=folder)
        (folder / "tsa.cnf").write_text(
            "[ tsa ]\ndefault_tsa = tsa_config\n"
            "[ tsa_config ]\nserial = ./tsa-serial\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha256, sha1\ness_cert_id_alg = sha1\n")
        (folder / "tsa-serial").write_text("01\n")
        self.tsa = folder / "tsa.pem"


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    # A space in every path: each must reach openssl and osslsigncode whole.
    return Keys(tmp_path_factory.mktemp("signing keys"))


@pytest.fixture(scope="module")
def time_stamp_server(keys):
    """A local RFC 3161 time-stamping authority (openssl ts -reply behind HTTP)."""
    folder = keys.folder

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            (folder / "query.tsq").write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
            openssl("ts", "-reply", "-config", "tsa.cnf", "-queryfile", "query.tsq", "-signer", "tsa.pem",
                    "-inkey", "tsa-key.pem", "-out", "reply.tsr", cwd=folder)
            reply = (folder / "reply.tsr").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}/"
    server.shutdown()


def run_script(script, *args, env=None, unset=(), cwd=None):
    environment = dict(os.environ, VANTORIA_PACK=str(PACK))
    for name in ("VANTORIA_SIGN_PASSWORD", *unset):
        environment.pop(name, None)
    environment.update(env or {})
    return subprocess.run([str(script), *map(str, args)], env=environment, capture_output=True, text=True,
                          timeout=280, cwd=cwd)


def verify(exe, keys, *extra):
    return subprocess.run([OSSLSIGNCODE, "verify", "-CAfile", str(keys.cert), *extra, "-in", str(exe)],
                          capture_output=True, text=True)


def small_app(folder):
    (folder / "bin").mkdir(parents=True)
    (folder / "bin" / "app.exe").write_bytes(stub_program(b"not really a program " * 40))
    (folder / "notes.txt").write_text("packed and signed\n" * 30)
    return folder


def assert_no_password(keys, *runs):
    for run in runs:
        assert keys.password not in run.stdout and keys.password not in run.stderr


def test_the_signature_covers_every_byte_of_the_embedded_payload(keys, tmp_path):
    image_file = pack(small_app(tmp_path / "app"), "bin\\app.exe", tmp_path / "app.bin")
    image = image_file.read_bytes()
    signed = tmp_path / "signed.exe"
    run = run_script(BUILD_LAUNCHER, image_file, signed, "--sign", keys.pfx,
                     "--sign-password-file", keys.password_file)
    assert run.returncode == 0, run.stderr
    assert_no_password(keys, run)
    good = verify(signed, keys)
    assert good.returncode == 0, good.stdout + good.stderr
    assert "Message digest algorithm  : SHA256" in good.stdout
    assert "Signature verification: ok" in good.stdout

    # The image sits once in the file, at the start of the payload section's raw bytes.
    data = bytearray(signed.read_bytes())
    start = data.find(image)
    assert start >= 0 and data.find(image, start + 1) < 0
    pe = pefile.PE(data=bytes(data))
    payload = payload_section(pe)
    assert payload.PointerToRawData == start and payload.Misc_VirtualSize == len(image)
    pe.close()

    # One byte inside the first entry's compressed data.
    first_data = start + entries_in(image)[0][0].data_offset
    data[first_data + 3] ^= 0x01
    tampered = tmp_path / "tampered.exe"
    tampered.write_bytes(data)
    bad = verify(tampered, keys)
    assert bad.returncode != 0
    assert "MISMATCH" in bad.stdout + bad.stderr


def test_a_signed_launcher_is_written_under_the_name_given(keys, tmp_path):
    # Operands that read like options, after "--", and an output name that changes the
    # launcher's mode: it is signed under that name, and the packer's note is given once.
    # The packer's closing line names that output, and no line the copy it packed first.
    small_app(tmp_path / "-app")
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    run = run_script(PACK_SCRIPT, "--sign", keys.pfx, "--sign-password-file", keys.password_file, "--", "-app",
                     "bin/app.exe", "-MyApp qs.exe", env={"TMPDIR": str(scratch)}, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr.count("starts in quick-support mode") == 1, run.stderr
    closing = [line for line in run.stderr.splitlines() if line.startswith("vantoria-pack: packed ")]
    assert len(closing) == 1 and re.search(r" into -MyApp qs\.exe \([^()]*\) in [0-9.]+ s$", closing[0]), run.stderr
    assert str(scratch) not in run.stderr, run.stderr
    scratch.rmdir()
    assert verify(tmp_path / "-MyApp qs.exe", keys).returncode == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["-MyApp qs.exe", "-app"]


@pytest.mark.parametrize("password", ["file", "environment"])
def test_a_pem_certificate_and_key_sign_like_a_pfx(keys, tmp_path, password):
    out = tmp_path / "signed.exe"
    options, env = ["--sign-cert", keys.cert, "--sign-key", keys.encrypted_key], {}
    if password == "file":
        options += ["--sign-password-file", keys.password_file]
    else:
        env["VANTORIA_SIGN_PASSWORD"] = keys.password
    run = run_script(BUILD_LAUNCHER, DEMO_IMAGE, out, *options, env=env)
    assert run.returncode == 0, run.stderr
    assert_no_password(keys, run)
    good = verify(out, keys)
    assert good.returncode == 0 and "Signature verification: ok" in good.stdout, good.stdout + good.stderr


@pytest.mark.parametrize("source", ["password file", "environment"])
def test_the_password_reaches_osslsigncode_through_no_command_line(keys, tmp_path, source):
    # A stand-in osslsigncode first on PATH records the command line and environment it gets.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "record"
    wrapper = bin_dir / "osslsigncode"
    wrapper.write_text(f'#!/bin/sh\n{{ printf "%s\\n" "$@"; env; }} >>"{record}"\nexec "{OSSLSIGNCODE}" "$@"\n')
    wrapper.chmod(0o755)
    env = {"PATH": f"{bin_dir}:{os.environ['PATH']}"}
    options = ["--sign", keys.pfx]
    if source == "environment":
        env["VANTORIA_SIGN_PASSWORD"] = keys.password
    else:
        options += ["--sign-password-file", keys.password_file]
    out = tmp_path / "signed.exe"
    run = run_script(BUILD_LAUNCHER, DEMO_IMAGE, out, *options, env=env)
    assert run.returncode == 0, run.stderr
    assert_no_password(keys, run)
    assert "sign" in record.read_text()
    assert keys.password not in record.read_text()
    assert verify(out, keys).returncode == 0
    assert not Path(str(out) + ".partial").exists()
    assert os.access(out, os.X_OK)  # like an unsigned launcher


def test_a_time_stamp_is_added_only_when_asked_for(keys, tmp_path, time_stamp_server):
    image = DEMO_IMAGE
    plain, stamped = tmp_path / "plain.exe", tmp_path / "stamped.exe"
    sign = ["--sign", keys.pfx, "--sign-password-file", keys.password_file]
    assert run_script(BUILD_LAUNCHER, image, plain, *sign).returncode == 0
    run = run_script(BUILD_LAUNCHER, image, stamped, *sign, "--timestamp", time_stamp_server)
    assert run.returncode == 0, run.stderr
    without = verify(plain, keys, "-TSA-CAfile", str(keys.tsa))
    assert without.returncode == 0 and "Timestamp is not available" in without.stdout
    stamp = verify(stamped, keys, "-TSA-CAfile", str(keys.tsa))
    assert stamp.returncode == 0, stamp.stdout + stamp.stderr
    assert "Timestamp Server Signature verification: ok" in stamp.stdout


def path_without_osslsigncode(folder):
    folder.mkdir()
    for directory in os.environ["PATH"].split(":"):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            if name != "osslsigncode" and not (folder / name).exists():
                (folder / name).symlink_to(Path(directory) / name)
    return str(folder)


def test_signing_failures_say_why_and_leave_no_output(keys, tmp_path):
    junk = tmp_path / "junk.pfx"
    junk.write_bytes(secrets.token_bytes(600))
    wrong_file = tmp_path / "wrong"
    wrong_file.write_text("not-" + keys.password + "\n")
    image = DEMO_IMAGE
    app = WINDOWS_BUILD / "demo-app"
    env_password = {"VANTORIA_SIGN_PASSWORD": keys.password}
    cases = [
        # (script, its arguments before the signing options, signing options, environment, message)
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx, "--sign-password-file", wrong_file], {},
         "the password is wrong or missing"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx], {"VANTORIA_SIGN_PASSWORD": "x" + keys.password},
         "the password is wrong or missing"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx], {}, "the password is wrong or missing"),
        (PACK_SCRIPT, [app, "vantoria.exe"], ["--sign", keys.pfx, "--sign-password-file", wrong_file], {},
         "the password is wrong or missing"),
        (BUILD_LAUNCHER, [image], ["--sign", tmp_path / "missing.pfx"], env_password,
         f"cannot read the certificate {tmp_path / 'missing.pfx'}"),
        (PACK_SCRIPT, [app, "vantoria.exe"], ["--sign", tmp_path / "missing.pfx"], env_password,
         f"cannot read the certificate {tmp_path / 'missing.pfx'}"),
        (BUILD_LAUNCHER, [image], ["--sign", junk], env_password, "is not a PKCS#12 (.pfx) file"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx, "--sign-password-file", tmp_path / "nowhere"], {},
         f"cannot read the password file {tmp_path / 'nowhere'}"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx_without_key], env_password,
         "it is not a PKCS#12 (.pfx) file with a certificate and its key"),
        (PACK_SCRIPT, [app, "vantoria.exe"], ["--sign-cert", keys.cert, "--sign-key", keys.encrypted_key,
                                              "--sign-password-file", wrong_file], {},
         f"cannot open the key {keys.encrypted_key}: the password is wrong or missing"),
        (BUILD_LAUNCHER, [image], ["--sign-cert", keys.cert, "--sign-key", keys.encrypted_key], {},
         f"cannot open the key {keys.encrypted_key}: the password is wrong or missing"),
        (BUILD_LAUNCHER, [image], ["--sign-cert", keys.cert, "--sign-key", keys.other_key], {},
         f"the key {keys.other_key} does not belong to the certificate {keys.cert}"),
        (BUILD_LAUNCHER, [image], ["--sign-cert", keys.encrypted_key, "--sign-key", keys.encrypted_key], env_password,
         f"cannot read the certificate {keys.encrypted_key}: it is not a PEM certificate"),
        (BUILD_LAUNCHER, [image], ["--sign-cert", keys.cert, "--sign-key", keys.cert], env_password,
         f"cannot read the key {keys.cert}: it is not a PEM private key"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx, "--timestamp", "http://127.0.0.1:9/"], env_password,
         "cannot get a time stamp from http://127.0.0.1:9/"),
        (BUILD_LAUNCHER, [image], ["--sign", keys.pfx], {**env_password, "PATH": path_without_osslsigncode(
            tmp_path / "bin")}, "install it with: apt-get install osslsigncode"),
    ]
    for number, (script, args, options, env, message) in enumerate(cases):
        out = tmp_path / f"out-{number}" / "launcher.exe"
        run = run_script(script, *args, out, *options, env=env)
        assert run.returncode == 1, (number, run.stderr)
        assert message in run.stderr, (number, run.stderr)
        assert_no_password(keys, run)
        if "password" in message or "key" in message:
            # Found before any work: nothing was packed or linked.
            assert "vantoria-pack: packed" not in run.stderr and "wrote" not in run.stderr, (number, run.stderr)
        leftovers = list(out.parent.iterdir()) if out.parent.exists() else []
        assert leftovers == [], (number, leftovers)


def test_a_signed_launcher_unpacks_and_starts_its_program(wine, keys, tmp_path):
    app = WINDOWS_BUILD / "demo-app"
    exe = tmp_path / "demo.exe"
    run = run_script(PACK_SCRIPT, app, "vantoria.exe", exe, "--sign", keys.pfx,
                     env={"VANTORIA_SIGN_PASSWORD": keys.password})
    assert run.returncode == 0, run.stderr
    assert_no_password(keys, run)
    assert verify(exe, keys).returncode == 0

    started = wine.run(exe)
    assert started.status == 0, started.err
    assert "hello from the packed application" in started.out
    greeting = (app / "data" / "greeting.txt").read_text()
    assert "data\\greeting.txt says: " + greeting in started.out
    packed = sorted(p.relative_to(app) for p in app.rglob("*") if p.is_file())
    unpacked = sorted(p.relative_to(wine.install_dir) for p in wine.install_dir.rglob("*") if p.is_file())
    assert unpacked == packed
    for name in packed:
        assert (wine.install_dir / name).read_bytes() == (app / name).read_bytes(), name
