"""The update: version 2 of the mixed application (every tenth file changed) started after
version 1 is installed, by a launcher packed with --side-by-side (a new version folder, the
unchanged files copied from version 1's, version 1's folder removed at the end), beside the
default launcher rewriting the changed files in place, and beside a first run of version 2.

Called by whole_run.py (`--only update`, and in a full run); what they share is in runs.py.
"""
import shutil
import statistics
import subprocess
import sys

import runs as wr

INSTALL_NAME = "vantoria-bench-versions"
# At most this much of the in-place update, and of a first run.
LIMITS = {"in place": 1.3, "first": 0.4}


def second_version(app):
    """A copy of `app` with every tenth file (in name order) changed; the count changed."""
    v2 = wr.WORK / (app.name + "-v2")
    marker = wr.WORK / (app.name + "-v2.complete")
    files = sorted(p for p in app.rglob("*") if p.is_file() and p.name != "noop.exe")
    changed = files[::10]
    if not marker.exists():
        shutil.rmtree(v2, ignore_errors=True)
        shutil.copytree(app, v2)
        for path in changed:
            target = v2 / path.relative_to(app)
            with open(target, "ab") as f:
                f.write(b"\nversion 2\n")
        marker.write_text("")
    return v2, len(changed), len(files)


def launchers(app, image_v1):
    """(default, side by side) launchers of each version."""
    pack = str(wr.HOST_BUILD / "vantoria-pack")
    v2, changed, total = second_version(app)
    image_v2 = wr.WORK / "mixed-v2.bin"
    if not image_v2.exists() or image_v2.stat().st_mtime < (wr.WORK / (app.name + "-v2.complete")).stat().st_mtime:
        wr.say(f"packing {v2} (quality 9)")
        subprocess.run([pack, str(v2), "noop.exe", "-o", str(image_v2), "--image-only", "--quiet"], check=True)
    made = {}
    for version, image in (("v1", image_v1), ("v2", image_v2)):
        for kind, extra in (("in place", []), ("side by side", ["--install-name", INSTALL_NAME, "--side-by-side"])):
            exe = wr.WORK / f"update-{version}-{kind.replace(' ', '-')}.exe"
            subprocess.run([pack, "--embed", str(image), "-o", str(exe), *extra], check=True)
            made[version, kind] = exe
    return made, changed, total


def clear(wine):
    wine.clear()
    shutil.rmtree(wine.local_app_data / INSTALL_NAME, ignore_errors=True)


def update(wine, app, image_v1, repeat):
    made, changed, total = launchers(app, image_v1)
    times = {key: [] for key in ("side by side", "in place", "first")}
    for round_ in range(repeat):
        wr.say(f"update: round {round_ + 1} of {repeat}")
        for kind in ("side by side", "in place"):
            clear(wine)
            subprocess.run(wine.command(made["v1", kind]), env=wine.env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["sync"], check=True)
            times[kind].append(wr.timed(wine.command(made["v2", kind]), wine.env))
        clear(wine)
        subprocess.run(["sync"], check=True)
        times["first"].append(wr.timed(wine.command(made["v2", "in place"]), wine.env))
    versions = [p.name for p in (wine.local_app_data / INSTALL_NAME).iterdir() if p.is_dir()] if (
        wine.local_app_data / INSTALL_NAME).exists() else []
    clear(wine)
    m = {key: statistics.median(values) for key, values in times.items()}
    ours = times["side by side"]
    print(f"update of the mixed application, {changed} of {total} files changed, median of {repeat}")
    print(f"  in-place update (default launcher)    {m['in place']:7.3f} s")
    print(f"  first run of version 2                {m['first']:7.3f} s")
    print(f"  side-by-side update                   {m['side by side']:7.3f} s   "
          f"/ in-place update {wr.median_ratio(ours, times['in place']):.2f} (at most {LIMITS['in place']:.2f})   "
          f"/ first run {wr.median_ratio(ours, times['first']):.2f} (at most {LIMITS['first']:.2f})")
    if versions:
        sys.exit(f"update: version folders left after the runs: {versions}")
