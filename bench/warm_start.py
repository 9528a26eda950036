"""The warm start: a second run of the mixed application by a launcher packed with
--fast-start, beside the same launcher without it (which digests every file), beside a
no-op Windows program started under the same Wine, and beside the second run of a launcher
whose only file is that program (what any launcher's start costs: its own loading, the
shell's lookup of the local application data); then the Wine server requests of one fast
start, per folder and per file.

Called by whole_run.py (`--only warm`, and in a full run); what they share is in runs.py.
"""
import shutil
import statistics
import subprocess
import time
from pathlib import Path

import runs as wr

# Files a fast start trusts must be this much older than its record (the racy rule's
# window, with a margin).
RACY_WAIT = 2.5


def fast_start_launcher(image):
    exe = wr.WORK / "mixed-fast-start.exe"
    wr.say(f"writing the fast-start launcher around {image}")
    subprocess.run([str(wr.HOST_BUILD / "vantoria-pack"), "--embed", str(image), "--fast-start", "-o", str(exe)],
                   check=True)
    return exe


def one_file_launcher():
    """A launcher of the no-op program alone, installing into a folder of its own."""
    app, exe = wr.WORK / "app-one-file", wr.WORK / "one-file.exe"
    app.mkdir(parents=True, exist_ok=True)
    (app / "noop.exe").write_bytes((wr.WINDOWS_BUILD / "tests" / "noop.exe").read_bytes())
    subprocess.run([str(wr.HOST_BUILD / "vantoria-pack"), str(app), "noop.exe", "--install-name", "vantoria-bench-one",
                    "-o", str(exe), "--quiet"], check=True)
    return exe


def settle(wine, fast):
    """A fresh install whose record trusts every file: the first run writes the files and a
    record too young to vouch for them; the run after the wait digests them once more and
    writes the record that the timed runs read."""
    wine.clear()
    shutil.rmtree(wine.install_dir.parent / "vantoria-bench-one", ignore_errors=True)
    wr.timed(wine.command(fast), wine.env)
    time.sleep(RACY_WAIT)
    wr.timed(wine.command(fast), wine.env)
    time.sleep(RACY_WAIT)


def folders_of(entries):
    return {"\\".join(name.split("\\")[:-1]) for name, _ in entries}


def warm_start(wine, image, plain, repeat):
    entries = wr.entries_of(image)
    fast = fast_start_launcher(image)
    noop = wr.WINDOWS_BUILD / "tests" / "noop.exe"
    one = one_file_launcher()
    settle(wine, fast)
    wr.timed(wine.command(one), wine.env)  # its first run
    record = wine.install_dir / ".vantoria-state"
    if not record.is_file():
        raise SystemExit(f"whole_run: the fast-start launcher left no record at {record}")
    lookup = wr.WINDOWS_BUILD / "tests" / "known_folder.exe"
    times = {"fast": [], "plain": [], "noop": [], "one": [], "lookup": []}
    for round_ in range(repeat):
        wr.say(f"warm start: round {round_ + 1} of {repeat}")
        # The plain launcher's second run leaves every file as it is, so the record stays valid.
        times["fast"].append(wr.timed(wine.command(fast), wine.env))
        times["plain"].append(wr.timed(wine.command(plain), wine.env))
        times["noop"].append(wr.timed(wine.command(noop), wine.env))
        times["one"].append(wr.timed(wine.command(one), wine.env))
        times["lookup"].append(wr.timed(wine.command(lookup), wine.env))
    m = {key: statistics.median(values) for key, values in times.items()}
    folders = folders_of(entries)
    content = sum(Path(wine.install_dir.joinpath(*n.split("\\")[1:])).stat().st_size for n, _ in entries)
    print(f"warm start: mixed, {len(entries)} files in {len(folders)} folders, {content / 1e6:.1f} MB, "
          f"median of {repeat}")
    print(f"  fast-start second run {m['fast']:7.3f} s   / no-op start {wr.median_ratio(times['fast'], times['noop']):.2f}"
          f" (at most 1.50)   / digest-every-file second run "
          f"{wr.median_ratio(times['fast'], times['plain']):.3f} (at most 0.100)")
    print(f"  digest-every-file second run {m['plain']:7.3f} s, no-op program under Wine {m['noop']:.3f} s")
    print(f"  a program that only asks the shell for the local application data {m['lookup']:.3f} s; "
          f"a launcher starts its program too, so two starts are its floor")
    print(f"  a launcher of the no-op program alone, second run {m['one']:.3f} s: the fast start "
          f"{wr.median_ratio(times['fast'], times['one']):.2f} x that, "
          f"{m['fast'] - m['one']:+.3f} s for the {len(entries)} files")

    counts = wr.server_requests(wine, [("noop", wine.command(noop), False), ("fast", wine.command(fast), False),
                                       ("plain", wine.command(plain), False), ("one", wine.command(one), False)])
    print(f"  a launcher of one file: {counts['one'] - counts['noop']} Wine server requests beyond a no-op start")
    for label, name in (("fast", "fast start"), ("plain", "digest every file")):
        extra = counts[label] - counts["noop"]
        beyond = counts[label] - counts["one"]
        print(f"  {name:17s} Wine server requests beyond a no-op start: {extra:6d}; beyond a launcher of one "
              f"file: {beyond:6d} ({beyond / len(folders):.1f} a folder, {beyond / len(entries):.2f} a file)")
    wine.clear()
    shutil.rmtree(wine.install_dir.parent / "vantoria-bench-one", ignore_errors=True)
