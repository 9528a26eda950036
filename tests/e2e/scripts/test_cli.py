"""The command lines of the packer and of the scripts: help, version, both value forms, and
errors that name the fault. Nothing here builds anything: every script must answer before
it would, which the build folder it is pointed at shows."""
import os
import subprocess

import pytest

from conftest import PACK, ROOT

SCRIPTS = ["pack", "build-launcher", "demo", "test", "bench", "bench-pack", "bench-launcher", "fuzz", "scale", "setup",
           "fetch-brotli"]

CASES = [
    # (id, command, arguments, status, text expected on stdout (status 0) or stderr)
    ("pack help", "vantoria-pack", ["--help"], 0, "usage: vantoria-pack [OPTIONS] APP_DIR LAUNCH_TARGET -o OUT.exe"),
    ("pack -h", "vantoria-pack", ["-h"], 0, "usage: vantoria-pack"),
    ("pack version", "vantoria-pack", ["--version"], 0, "vantoria-pack 0."),
    ("pack unknown", "vantoria-pack", ["{app}", "app.exe", "-o", "{out}", "--bogus=1"], 2,
     "vantoria-pack: unknown option --bogus\nTry 'vantoria-pack --help' for more information.\n"),
    ("pack no value", "vantoria-pack", ["{app}", "app.exe", "-o", "{out}", "--jobs"], 2,
     "vantoria-pack: option --jobs needs a value"),
    ("pack bad number", "vantoria-pack", ["{app}", "app.exe", "--output={out}", "--quality=12"], 2,
     "--quality must be a whole number from 0 to 11, not '12'"),
    ("pack extra operand", "vantoria-pack", ["{app}", "app.exe", "{out}", "-o", "{out}"], 2,
     "unexpected argument '{out}'"),
    # The packer's own options go to it, and it names a wrong one.
    ("scripts/pack unknown", "scripts/pack", ["{app}", "app.exe", "{out}", "--bogus"], 2,
     "vantoria-pack: unknown option --bogus\nTry 'vantoria-pack --help' for more information.\n"),
    ("scripts/pack -o", "scripts/pack", ["{app}", "app.exe", "{out}", "-o", "{out}"], 2,
     "the output is OUT.exe, the third operand: '-o' is not taken"),
    ("scripts/pack --output abbreviated", "scripts/pack", ["{app}", "app.exe", "{out}", "--outp={out}"], 2,
     "the output is OUT.exe, the third operand: '--outp' is not taken"),
    ("scripts/pack too few", "scripts/pack", ["{app}", "app.exe"], 2,
     "APP_DIR, LAUNCH_TARGET and OUT.exe are needed"),
    ("scripts/pack bad value", "scripts/pack", ["{app}", "app.exe", "{out}", "--jobs"], 2,
     "scripts/pack: option '--jobs' requires an argument"),
    ("scripts/pack lone password", "scripts/pack", ["{app}", "app.exe", "{out}", "--sign-password-file={out}"], 2,
     "--sign-password-file and --timestamp need --sign"),
    ("scripts/pack lone --sign-cert", "scripts/pack", ["{app}", "app.exe", "{out}", "--sign-cert={out}"], 2,
     "--sign-cert and --sign-key go together"),
    ("scripts/pack two kinds of key", "scripts/pack", ["{app}", "app.exe", "{out}", "--sign=a.pfx", "--sign-key=k"], 2,
     "give either --sign CERT.pfx or --sign-cert CERT.pem with --sign-key KEY.pem, not both"),
    ("scripts/pack output in the folder", "scripts/pack", ["{app}", "app.exe", "{app}/out.exe"], 1,
     "refusing to write {app}/out.exe: it lies inside {app}, so the next pack would take it in"),
    ("scripts/pack output a device", "scripts/pack", ["{app}", "app.exe", "/dev/null"], 1,
     "refusing to write /dev/null: it exists and is not a regular file"),
    ("scripts/pack no folder", "scripts/pack", ["{app}/none", "app.exe", "{out}"], 1, "not a folder: {app}/none"),
    ("scripts/pack a value that reads -h", "scripts/pack", ["{app}", "app.exe", "{out}", "--timestamp", "-h"], 2,
     "--sign-password-file and --timestamp need --sign"),
    ("scripts/pack a certificate that is no .pfx", "scripts/pack", ["{app}", "app.exe", "{out}", "--sign={app}/app.exe"],
     1, "cannot read the certificate {app}/app.exe: it is not a PKCS#12 (.pfx) file"),
    ("scripts/pack a certificate that is no PEM", "scripts/pack",
     ["{app}", "app.exe", "{out}", "--sign-cert", "{app}/app.exe", "--sign-key", "{app}/app.exe"], 1,
     "cannot read the certificate {app}/app.exe: it is not a PEM certificate"),
    # Options are read as getopt_long reads them.
    ("scripts/pack abbreviated", "scripts/pack", ["{app}", "app.exe", "{out}", "--timest=x"], 2,
     "--sign-password-file and --timestamp need --sign"),
    ("scripts/pack ambiguous", "scripts/pack", ["{app}", "app.exe", "{out}", "--si=x"], 2,
     "scripts/pack: option '--si=x' is ambiguous; possibilities: '--sign' '--sign-cert' '--sign-key' "
     "'--sign-password-file'\n"),
    ("scripts/pack a value for a flag", "scripts/pack", ["{app}", "app.exe", "{out}", "--quiet=1"], 2,
     "vantoria-pack: option --quiet takes no value"),
    ("scripts/pack short options together", "scripts/pack", ["-qx", "{app}", "app.exe", "{out}"], 2,
     "vantoria-pack: unknown option -x"),
    ("build-launcher one operand", "scripts/build-launcher", ["{out}"], 2, "IMAGE and OUT.exe are needed"),
    ("fuzz not a number", "scripts/fuzz", ["ten"], 2, "SECONDS must be a whole number, not 'ten'"),
    ("bench-pack zero runs", "scripts/bench-pack", ["0"], 2, "RUNS must be a whole number above 0"),
    ("demo operand", "scripts/demo", ["now"], 2, "unexpected argument 'now'"),
    ("bench unknown", "scripts/bench", ["--repeats=3"], 2, "unrecognized option '--repeats=3'"),
] + [(f"scripts/{s} --help", f"scripts/{s}", [flag], 0, f"usage: scripts/{s}")
     for s in SCRIPTS for flag in ("--help", "-h")]


@pytest.mark.parametrize("command, args, status, text", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_command_lines(tmp_path, command, args, status, text):
    # Spaces in the paths: every word must reach its reader whole.
    app, out = tmp_path / "my app", tmp_path / "out.exe"
    app.mkdir()
    (app / "app.exe").write_bytes(b"MZ")
    build = tmp_path / "build"
    env = dict(os.environ, VANTORIA_TOOLS_BUILD=str(build / "tools"), VANTORIA_LAUNCHER_BUILD=str(build / "l"),
               VANTORIA_FUZZ_BUILD=str(build / "fuzz"), VANTORIA_HOST_BUILD=str(build / "host"),
               VANTORIA_WINDOWS_BUILD=str(build / "windows"), VANTORIA_SCALE_BUILD=str(build / "scale"),
               VANTORIA_CACHE=str(build / "cache"), VANTORIA_PACK=str(PACK),
               # The scripts read their words themselves: getopt(1) would leave them unquoted here.
               GETOPT_COMPATIBLE="1")
    program = str(PACK) if command == "vantoria-pack" else str(ROOT / command)
    fill = lambda s: s.format(app=app, out=out)
    r = subprocess.run([program, *map(fill, args)], capture_output=True, env=env, timeout=60,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == status, r.stderr
    if status == 0:
        assert r.stdout.decode().startswith(text), r.stdout
        assert r.stderr == b""
    else:
        assert fill(text) in r.stderr.decode(), r.stderr
        assert r.stdout == b""
    assert not build.exists() and not out.exists()
