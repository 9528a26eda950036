"""Whole runs of the launcher under Wine, beside their native references, and its peak memory.

    python3 bench/whole_run.py [--repeat N]

Environment (all optional): VANTORIA_HOST_BUILD, VANTORIA_WINDOWS_BUILD, VANTORIA_BENCH_DIR
(generated applications, images, launchers and the Wine prefix; default build/bench).

First run (empty install folder): the launcher, against native `brotli -d` of the same
streams to files plus a no-op Windows program started under Wine. Second run (every file
up to date): the launcher, against native `md5sum` of the same files plus the same no-op.
Every figure is the median of the repetitions, taken in turns so that a busy machine
slows all of them alike. Peak memory is the Windows process's peak working set, as
`/usr/bin/time -f %M` sees it, for an application whose largest file is 256 MiB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
HOST_BUILD = Path(os.environ.get("VANTORIA_HOST_BUILD", ROOT / "build" / "host")).resolve()
WINDOWS_BUILD = Path(os.environ.get("VANTORIA_WINDOWS_BUILD", ROOT / "build" / "windows")).resolve()
WORK = Path(os.environ.get("VANTORIA_BENCH_DIR", ROOT / "build" / "bench")).resolve()
MIB = 1 << 20


def say(text):
    print(f"whole_run: {text}", file=sys.stderr, flush=True)


def prepare(kind):
    """The generated application of `kind`, its payload image and a launcher around it."""
    app, image, exe = WORK / f"app-{kind}", WORK / f"{kind}.bin", WORK / f"{kind}.exe"
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    marker = WORK / f"app-{kind}.complete"
    if not marker.exists():
        shutil.rmtree(app, ignore_errors=True)
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_app.py"), kind, str(app)], check=True)
        shutil.copyfile(noop, app / "noop.exe")
        marker.write_text("")
    if not image.exists() or image.stat().st_mtime < marker.stat().st_mtime:
        say(f"packing {app} (quality 9)")
        subprocess.run([str(HOST_BUILD / "vantoria-pack"), str(app), "noop.exe", "-o", str(image), "--image-only"],
                       check=True)
    say(f"writing the launcher around {image}")
    subprocess.run([str(HOST_BUILD / "vantoria-pack"), "--embed", str(image), "-o", str(exe)], check=True)
    return image, exe


def entries_of(image):
    """(name, stream) of every entry of a payload image."""
    data = image.read_bytes()
    assert data[:8] == b"vantoria"
    p, out = 8, []
    while data[p:p + 8] != b"vantoria":
        n = int.from_bytes(data[p:p + 4], "big")
        name = data[p + 4:p + 4 + n].decode()
        p += 4 + n
        m = int.from_bytes(data[p:p + 4], "big")
        out.append((name, data[p + 4:p + 4 + m]))
        p += 4 + m + 32
    return out


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        if not (prefix / "system.reg").exists():
            say(f"creating the Wine prefix {prefix}")
            prefix.mkdir(parents=True, exist_ok=True)
            subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, check=True)
            subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        subprocess.run(["wineserver", "-p"], env=self.env)  # fails harmlessly when one runs already
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        users = [p for p in (prefix / "drive_c" / "users").iterdir() if p.name != "Public"]
        self.install_dir = users[0] / "AppData" / "Local" / "vantoria"

    def clear(self):
        shutil.rmtree(self.install_dir, ignore_errors=True)

    def command(self, exe):
        return ["wine", str(exe)]

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env)


def timed(command, env=None, cwd=None):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(command, env):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env, check=True, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def whole_runs(wine, image, exe, repeat):
    entries = entries_of(image)
    streams = WORK / "reference-streams"
    shutil.rmtree(streams, ignore_errors=True)
    streams.mkdir(parents=True)
    names = []
    for i, (_, stream) in enumerate(entries):
        (streams / f"{i:05d}.br").write_bytes(stream)
        names.append(f"{i:05d}.br")
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    times = {key: [] for key in ("first", "second", "brotli", "md5sum", "noop")}
    for round_ in range(repeat):
        say(f"round {round_ + 1} of {repeat}")
        wine.clear()
        os.sync()
        times["first"].append(timed(wine.command(exe), wine.env))
        os.sync()
        times["second"].append(timed(wine.command(exe), wine.env))
        times["noop"].append(timed(wine.command(noop), wine.env))
        for name in names:
            (streams / name[:-3]).unlink(missing_ok=True)
        os.sync()
        # One process for all the streams, each decoded to a file beside it.
        times["brotli"].append(timed(["brotli", "-d", "-f", "--", *names], cwd=streams))
        os.sync()
        files = [str(wine.install_dir.joinpath(*name.split("\\")[1:])) for name, _ in entries]
        times["md5sum"].append(timed(["md5sum", "--", *files]))
    m = {key: statistics.median(values) for key, values in times.items()}
    total = sum(len(s) for _, s in entries)
    content = sum(os.path.getsize(f) for f in files)
    print(f"whole runs: {len(entries)} files, {content / 1e6:.1f} MB unpacked ({total / 1e6:.1f} MB of streams), "
          f"median of {repeat}")
    first_ref = m["brotli"] + m["noop"]
    second_ref = m["md5sum"] + m["noop"]
    print(f"  first run   launcher {m['first']:7.3f} s   reference {first_ref:7.3f} s "
          f"(brotli -d {m['brotli']:.3f} s + no-op under Wine {m['noop']:.3f} s)   "
          f"ratio {m['first'] / first_ref:.2f} (at most 1.30)")
    print(f"  second run  launcher {m['second']:7.3f} s   reference {second_ref:7.3f} s "
          f"(md5sum {m['md5sum']:.3f} s + no-op under Wine {m['noop']:.3f} s)   "
          f"ratio {m['second'] / second_ref:.2f} (at most 1.30)")
    shutil.rmtree(streams, ignore_errors=True)


def peak_memory(wine, exe):
    noop = WINDOWS_BUILD / "tests" / "noop.exe"
    wine.clear()
    first = peak_kib(wine.command(exe), wine.env)
    second = peak_kib(wine.command(exe), wine.env)
    base = peak_kib(wine.command(noop), wine.env)
    limit = 1.15 * 256 + 48
    print(f"peak memory, largest file 256 MiB (limit {limit:.1f} MiB):")
    print(f"  first run (decode and write)  {first / 1024:7.1f} MiB")
    print(f"  second run (read and digest)  {second / 1024:7.1f} MiB")
    print(f"  (a no-op program under Wine   {base / 1024:7.1f} MiB)")
    wine.clear()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", choices=("time", "memory"))
    args = parser.parse_args()
    WORK.mkdir(parents=True, exist_ok=True)
    wine = Wine(WORK / "wine")
    try:
        if args.only != "memory":
            whole_runs(wine, *prepare("mixed"), args.repeat)
            wine.clear()
        if args.only != "time":
            _, exe = prepare("large")
            peak_memory(wine, exe)
    finally:
        wine.stop()


if __name__ == "__main__":
    main()
