"""scripts/pack: the packer's options passed on as given, operands after "--", and packs run
at the same time.
"""
import os
import subprocess

import pytest

from conftest import PACK, ROOT, run_pack, stub_program
from image_files import read_image


def test_parallel_packs_never_mix(tmp_path):
    """scripts/pack of two folders at the same time, four times each: each launcher is byte
    for byte the one its folder gives when packed alone."""
    env = dict(os.environ, VANTORIA_PACK=str(PACK))
    script = str(ROOT / "scripts" / "pack")
    apps, alone = [], []
    for name in ("one", "two"):
        app = tmp_path / name
        app.mkdir()
        (app / f"{name}.exe").write_bytes(stub_program(name.encode() * 1000))
        apps.append((app, f"{name}.exe"))
        alone.append(tmp_path / f"{name}-alone.exe")
        subprocess.run([script, str(app), f"{name}.exe", str(alone[-1])], env=env, check=True, capture_output=True)
    assert alone[0].read_bytes() != alone[1].read_bytes()
    runs = []
    for i in range(4):
        for which, (app, target) in enumerate(apps):
            out = tmp_path / f"parallel-{i}-{which}.exe"
            runs.append((out, which, subprocess.Popen([script, str(app), target, str(out)], env=env,
                                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)))
    for out, which, p in runs:
        _, err = p.communicate(timeout=600)
        assert p.returncode == 0, err
        assert out.read_bytes() == alone[which].read_bytes(), out


def test_words_after_a_double_dash_are_operands(tmp_path):
    # A folder and an output named like options: after "--" they are what to pack and where.
    (tmp_path / "-h").mkdir()
    (tmp_path / "-h" / "app.exe").write_bytes(stub_program())
    r = subprocess.run([str(ROOT / "scripts" / "pack"), "--", "-h", "app.exe", "-out.exe"], cwd=tmp_path,
                       env=dict(os.environ, VANTORIA_PACK=str(PACK)), capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr
    entries, target = read_image((tmp_path / "-out.exe").read_bytes())
    assert [name for name, _, _ in entries] == [b".\\app.exe"]


@pytest.mark.parametrize("options, packer_options", [
    # Both value forms, an abbreviation, and a value that reads like an option.
    (["--quality", "3", "--jobs=2", "--qual", "4", "-q"], ["--quality=4", "--jobs=2", "--quiet"]),
    (["--file-version", "1.2.3.4", "--product-name", "-dash name", "--comp=Some Co"],
     ["--file-version=1.2.3.4", "--product-name=-dash name", "--company=Some Co"]),
    # One scripts/pack has no word of its own for.
    (["--image-only"], ["--image-only"]),
])
def test_scripts_pack_passes_the_packers_options_on(tmp_path, options, packer_options):
    app = tmp_path / "app"
    app.mkdir()
    (app / "app.exe").write_bytes(stub_program(b"compressible " * 4000))
    env = dict(os.environ, VANTORIA_PACK=str(PACK))
    r = subprocess.run([str(ROOT / "scripts" / "pack"), *options, str(app), "app.exe", str(tmp_path / "script.exe")],
                       env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert run_pack(app, "app.exe", "-o", tmp_path / "direct.exe", *packer_options).returncode == 0
    assert run_pack(app, "app.exe", "-o", tmp_path / "plain.exe").returncode == 0
    script, direct = (tmp_path / "script.exe").read_bytes(), (tmp_path / "direct.exe").read_bytes()
    assert script == direct and direct != (tmp_path / "plain.exe").read_bytes()
