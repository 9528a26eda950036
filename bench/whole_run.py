"""Whole runs of the launcher under Wine, beside their floors, and what they cost the system.

    python3 bench/whole_run.py [--repeat N] [--only time|counts|memory|warm|update|threads] [--baseline REV]

Environment (all optional): VANTORIA_HOST_BUILD, VANTORIA_WINDOWS_BUILD, VANTORIA_BENCH_DIR
(generated applications, images, launchers and the Wine prefix; default build/bench).

Two generated applications: "small" (20,000 files of 1-8 KB in 20 folders) and "mixed"
(about 310 MB in about 1,000 files). Each run of the launcher is set beside
- the floor instrument (tests/win/io_floor.c) under the same Wine: for a first run it
  only creates and writes the same files, for a second run it only opens and reads each
  whole;
- the native floor: for a first run `brotli -d` of the same streams plus `md5sum` of what
  it wrote (the work of a verified install), for a second run `md5sum` of the installed
  files; each plus one no-op Windows program started under the same Wine.
After its second run each launcher has a changed run: every installed file has its first
byte flipped, so that each one differs from its entry and is replaced, as in an update that
changes everything; it is set beside the same launcher's first run.
Every figure is the median of the repetitions, taken in turns so that a busy machine slows
all of them alike.

Counts: minor page faults of each run (`/usr/bin/time -f %R`) and Wine server requests per
file (from a `wineserver -d1` log, less those of a no-op start). Memory: for an application
whose largest file is 256 MiB, the peak resident size (`/usr/bin/time -f %M`, which also
counts pages of the mapped payload that the system may drop) and the peak private memory
(the largest RssAnon seen while sampling the process).

Warm start: the mixed application's second run by a launcher packed with --fast-start,
beside the same launcher without it and a no-op start (bench/warm_start.py).

Update: version 2 of the mixed application, every tenth file changed, started after version 1
is installed, by a --side-by-side launcher beside the default one rewriting in place and
beside a first run (bench/update.py).

Threads: the mixed application's first and second runs by a launcher packed with
--threads auto, beside the launcher of the same build without it, with the processors the
launcher may run on and a no-op start; its peak memory is among the memory figures.

--baseline REV builds the launcher of an earlier commit as well (one whose launcher the
packer embeds its image into) and gives every figure of the launcher for both.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

from runs import HOST_BUILD, ROOT, WINDOWS_BUILD, WORK, entries_of, median_ratio, say, server_requests, timed
from wine_session import Wine
import update
import warm_start


def prepare(kind, packer=None, label="", extra=()):
    """The generated application of `kind`, its payload image and a launcher around it,
    written by `packer` (the current one by default) with the options `extra`."""
    current = HOST_BUILD / "vantoria-pack"
    app, image, exe = WORK / f"app-{kind}", WORK / f"{kind}.bin", WORK / f"{label}{kind}.exe"
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    marker = WORK / f"app-{kind}.complete"
    if not marker.exists():
        shutil.rmtree(app, ignore_errors=True)
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_app.py"), kind, str(app)], check=True)
        shutil.copyfile(noop, app / "noop.exe")
        marker.write_text("")
    if not image.exists() or image.stat().st_mtime < marker.stat().st_mtime:
        say(f"packing {app} (quality 9)")
        subprocess.run([str(current), str(app), "noop.exe", "-o", str(image), "--image-only"], check=True)
    say(f"writing the {label or 'current '}launcher around {image}")
    subprocess.run([str(packer or current), "--embed", str(image), "-o", str(exe), *extra], check=True)
    return image, exe


def baseline_packer(rev):
    """A packer that carries the launcher of commit `rev`: its Windows side built from its
    sources (unpacked once into the bench folder), the packer from the current ones."""
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", f"{rev}^{{commit}}"], check=True,
                            capture_output=True, text=True).stdout.strip()
    source = WORK / f"source-{commit[:12]}"
    if not (source / "CMakePresets.json").exists():
        say(f"unpacking the sources of {rev} ({commit[:12]})")
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit], check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
    say(f"building the launcher of {rev}")
    quiet = dict(stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "--preset", "windows"], cwd=source, **quiet)
    subprocess.run(["cmake", "--build", str(source / "build" / "windows"), "--target", "launcher"], **quiet)
    stub = source / "build" / "windows" / "vantoria-launcher.exe"
    build = WORK / f"pack-{commit[:12]}"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANTORIA_TOOLS_ONLY=ON", f"-DVANTORIA_WINDOWS_BUILD={WINDOWS_BUILD}",
                    f"-DVANTORIA_LAUNCHER_STUB={stub}"], **quiet)
    subprocess.run(["cmake", "--build", str(build), "--target", "vantoria-pack"], **quiet)
    return build / "vantoria-pack"


def argument_batches(words, operands):
    """`operands` in runs that each fit one command line after `words`, beside the environment:
    20,000 installed paths outgrow the system's limit once the checkout's own path is long.
    Half the limit is used, as the kernel counts more than the bytes of the strings."""
    size = lambda text: len(os.fsencode(text)) + 1 + 8  # the text, its NUL, its pointer
    room = os.sysconf("SC_ARG_MAX") // 2 - sum(map(size, words)) - sum(size(f"{k}={v}") for k, v in os.environ.items())
    batch, used = [], 0
    for operand in operands:
        if batch and used + size(operand) > room:
            yield batch
            batch, used = [], 0
        batch.append(operand)
        used += size(operand)
    if batch:
        yield batch


def timed_over(words, operands, cwd=None):
    """The time of `words` run over every operand, in as few processes as the command line
    allows (one, unless the operands are too long for it), one after the other."""
    return sum(timed([*words, *batch], cwd=cwd) for batch in argument_batches(words, operands))


def time_figures(command, env):
    """(peak resident KiB, minor page faults) of one run, as /usr/bin/time sees them."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M %R", *command], env=env, check=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak, faults = result.stderr.strip().splitlines()[-1].split()
    return int(peak), int(faults)


def rss_anon_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_private_kib(command, env):
    """The largest private (anonymous) resident size of the process, sampled every
    millisecond while it runs (`wine` execs into the Windows process, so the pid stays)."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        peak = max(peak, rss_anon_kib(process.pid))
        time.sleep(0.001)
    if process.returncode != 0:
        sys.exit(f"whole_run: {command} ended with status {process.returncode}")
    return peak


def floor_list(kind, entries):
    """The file list of the floor instrument: size, a tab, the path below the install folder."""
    listing = WORK / f"{kind}.list"
    lines = []
    for name, _ in entries:
        parts = name.split("\\")[1:]  # without the leading "."
        lines.append(f"{os.path.getsize(WORK / f'app-{kind}' / Path(*parts))}\t" + "\\".join(parts))
    listing.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return listing


def change_every_file(files):
    """Flips the first byte of every installed file (an empty one gets one byte), so that the
    next run finds each file differing from its entry and replaces it: an update in which
    everything changed."""
    for path in files:
        with open(path, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 0xFF]) if first else b"x")


def whole_runs(wine, kind, image, launchers, repeat):
    entries = entries_of(image)
    streams = WORK / "reference-streams"
    shutil.rmtree(streams, ignore_errors=True)
    streams.mkdir(parents=True)
    names = []
    for i, (_, stream) in enumerate(entries):
        (streams / f"{i:05d}.br").write_bytes(stream)
        names.append(f"{i:05d}.br")
    listing = floor_list(kind, entries)
    floor = WINDOWS_BUILD / "tests" / "io_floor.exe"
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    files = [str(wine.install_dir.joinpath(*name.split("\\")[1:])) for name, _ in entries]
    keys = [f"{label} {run}" for label in launchers for run in ("first", "second", "changed")]
    times = {key: [] for key in keys + ["floor write", "floor read", "brotli", "md5sum written", "md5sum", "noop"]}
    for round_ in range(repeat):
        say(f"{kind}: round {round_ + 1} of {repeat}")
        for label, exe in launchers.items():
            wine.clear()
            os.sync()
            times[f"{label} first"].append(timed(wine.command(exe), wine.env))
            os.sync()
            times[f"{label} second"].append(timed(wine.command(exe), wine.env))
            change_every_file(files)
            os.sync()
            times[f"{label} changed"].append(timed(wine.command(exe), wine.env))
        wine.clear()
        os.sync()
        times["floor write"].append(timed(wine.command(floor, "write", wine.windows_install_dir, str(listing)),
                                          wine.env))
        os.sync()
        times["floor read"].append(timed(wine.command(floor, "read", wine.windows_install_dir, str(listing)),
                                         wine.env))
        times["noop"].append(timed(wine.command(noop), wine.env))
        for name in names:
            (streams / name[:-3]).unlink(missing_ok=True)
        os.sync()
        # One process for all the streams (as far as one command line holds them), each
        # decoded to a file beside it, then the digest of what it wrote: the work of an
        # install that checks what it unpacked.
        times["brotli"].append(timed_over(["brotli", "-d", "-f", "--"], names, cwd=streams))
        times["md5sum written"].append(timed_over(["md5sum", "--"], [n[:-3] for n in names], cwd=streams))
        os.sync()
        times["md5sum"].append(timed_over(["md5sum", "--"], files))
    m = {key: statistics.median(values) for key, values in times.items()}
    native_first = [b + w + n for b, w, n in zip(times["brotli"], times["md5sum written"], times["noop"])]
    native_second = [s + n for s, n in zip(times["md5sum"], times["noop"])]
    total = sum(len(s) for _, s in entries)
    content = sum(os.path.getsize(f) for f in files)
    limits = {"small": {"first floor": 1.15, "second floor": 1.15},
              "mixed": {"first native": 1.25, "second native": 0.8}}[kind]
    limit = lambda key: f" (at most {limits[key]:.2f})" if key in limits else ""
    print(f"{kind}: {len(entries)} files, {content / 1e6:.1f} MB unpacked ({total / 1e6:.1f} MB of streams), "
          f"median of {repeat}")
    print(f"  floor instrument under Wine: create and write {m['floor write']:.3f} s, "
          f"open and read {m['floor read']:.3f} s")
    print(f"  native floor: first {statistics.median(native_first):.3f} s (brotli -d {m['brotli']:.3f} s + md5sum "
          f"{m['md5sum written']:.3f} s + no-op under Wine {m['noop']:.3f} s), second "
          f"{statistics.median(native_second):.3f} s (md5sum {m['md5sum']:.3f} s + no-op)")
    for label in launchers:
        for run, floor_key, native in (("first", "floor write", native_first), ("second", "floor read", native_second)):
            ours = times[f"{label} {run}"]
            print(f"  {label:9s} {run:6s} run {m[f'{label} {run}']:7.3f} s   "
                  f"/ instrument {median_ratio(ours, times[floor_key]):.2f}{limit(run + ' floor')}   "
                  f"/ native floor {median_ratio(ours, native):.2f}{limit(run + ' native')}")
    for label in launchers:
        ours = times[f"{label} changed"]
        print(f"  {label:9s} changed run {m[f'{label} changed']:7.3f} s   (every file differs and is replaced) "
              f"/ first run {median_ratio(ours, times[f'{label} first']):.2f}")
    if "baseline" in launchers:
        print(f"  launcher / baseline, changed run: {median_ratio(times['launcher changed'], times['baseline changed']):.3f}, "
              f"first run: {median_ratio(times['launcher first'], times['baseline first']):.3f}, "
              f"second run: {median_ratio(times['launcher second'], times['baseline second']):.3f}")
    shutil.rmtree(streams, ignore_errors=True)
    return entries


def counts(wine, kind, launchers, entries):
    """Minor page faults and server requests per file of first and second runs."""
    content = sum(os.path.getsize(WORK / f"app-{kind}" / Path(*n.split("\\")[1:])) for n, _ in entries)
    pages = content / 4096
    print(f"{kind}: page faults and Wine server requests ({len(entries)} files, {pages:.0f} pages of 4 KiB)")
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    commands = [("noop", wine.command(noop), False)]
    for label, exe in launchers.items():
        wine.clear()
        _, first = time_figures(wine.command(exe), wine.env)
        _, second = time_figures(wine.command(exe), wine.env)
        print(f"  {label:9s} minor page faults: first run {first:8d} ({first / pages:.2f} a page), "
              f"second run {second:8d} ({second / pages:.2f} a page)")
        commands += [(f"{label} first", wine.command(exe), True), (f"{label} second", wine.command(exe), False)]
    _, base = time_figures(wine.command(noop), wine.env)
    print(f"  (a no-op program under Wine: {base} minor page faults)")
    requests = server_requests(wine, commands)
    for label in launchers:
        per_file = [(requests[f"{label} {run}"] - requests["noop"]) / len(entries) for run in ("first", "second")]
        print(f"  {label:9s} server requests per file: first run {per_file[0]:.1f}, second run {per_file[1]:.1f}")
    wine.clear()


def threaded_runs(wine, image, plain, threaded, repeat):
    """First and second runs of the launcher packed with --threads auto beside the one
    without it, paired round by round."""
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    launchers = {"one thread": plain, "--threads auto": threaded}
    times = {f"{label} {run}": [] for label in launchers for run in ("first", "second")}
    times["noop"] = []
    for round_ in range(repeat):
        say(f"threads: round {round_ + 1} of {repeat}")
        for label, exe in launchers.items():
            wine.clear()
            os.sync()
            times[f"{label} first"].append(timed(wine.command(exe), wine.env))
            os.sync()
            times[f"{label} second"].append(timed(wine.command(exe), wine.env))
        times["noop"].append(timed(wine.command(noop), wine.env))
    wine.clear()
    m = {key: statistics.median(values) for key, values in times.items()}
    entries = entries_of(image)
    print(f"threads: mixed, {len(entries)} files, {len(os.sched_getaffinity(0))} processors the launcher may run on "
          f"(auto takes at most 16), median of {repeat}")
    print(f"  a no-op start under Wine {m['noop']:.3f} s")
    for run in ("first", "second"):
        ours, one = times[f"--threads auto {run}"], times[f"one thread {run}"]
        print(f"  {run:6s} run: one thread {m[f'one thread {run}']:.3f} s, --threads auto {m[f'--threads auto {run}']:.3f} s"
              f"   / one thread {median_ratio(ours, one):.2f} (at most 0.35 on 8 or more processors)")


def peak_memory(wine, launchers):
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    limit = 256 + 48
    print(f"peak memory, largest file 256 MiB (private memory of a first run: at most {limit} MiB):")
    for label, exe in launchers.items():
        wine.clear()
        first_private = peak_private_kib(wine.command(exe), wine.env)
        wine.clear()
        first_resident, _ = time_figures(wine.command(exe), wine.env)
        second_private = peak_private_kib(wine.command(exe), wine.env)
        second_resident, _ = time_figures(wine.command(exe), wine.env)
        print(f"  {label:9s} first run:  private {first_private / 1024:7.1f} MiB, resident {first_resident / 1024:7.1f} MiB")
        print(f"  {label:9s} second run: private {second_private / 1024:7.1f} MiB, resident {second_resident / 1024:7.1f} MiB")
    base_private = peak_private_kib(wine.command(noop), wine.env)
    base_resident, _ = time_figures(wine.command(noop), wine.env)
    print(f"  (a no-op program under Wine: private {base_private / 1024:.1f} MiB, resident {base_resident / 1024:.1f} MiB)")
    wine.clear()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", choices=("time", "counts", "memory", "warm", "update", "threads"))
    parser.add_argument("--baseline", metavar="REV", help="also measure the launcher of this commit")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    WORK.mkdir(parents=True, exist_ok=True)
    baseline = baseline_packer(args.baseline) if args.baseline else None

    def launchers(kind):
        image, exe = prepare(kind)
        found = {"launcher": exe}
        if baseline:
            found["baseline"] = prepare(kind, baseline, "baseline-")[1]
        return image, found

    def threaded(kind):
        return prepare(kind, label="threads-", extra=("--threads", "auto"))[1]

    wine = Wine(WORK / "wine", note=say)
    try:
        for kind in ("small", "mixed"):
            if args.only in ("memory", "warm", "update", "threads"):
                break
            image, found = launchers(kind)
            if args.only in (None, "time"):
                whole_runs(wine, kind, image, found, args.repeat)
            if args.only in (None, "counts"):
                counts(wine, kind, found, entries_of(image))
            wine.clear()
        if args.only in (None, "warm"):
            image, exe = prepare("mixed")
            warm_start.warm_start(wine, image, exe, args.repeat)
        if args.only in (None, "update"):
            image, _ = prepare("mixed")
            update.update(wine, WORK / "app-mixed", image, args.repeat)
        if args.only in (None, "threads"):
            image, exe = prepare("mixed")
            threaded_runs(wine, image, exe, threaded("mixed"), args.repeat)
        if args.only in (None, "memory"):
            found = launchers("large")[1]
            found["threads"] = threaded("large")
            peak_memory(wine, found)
    finally:
        wine.stop()


if __name__ == "__main__":
    main()
