"""What the whole-run benchmarks share: their folders, what they print, a timed command, paired
medians and the Wine server requests of a command.

Environment (all optional): VANTORIA_HOST_BUILD, VANTORIA_WINDOWS_BUILD, VANTORIA_BENCH_DIR.
"""
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))
from image_files import entries_in  # noqa: E402
HOST_BUILD = Path(os.environ.get("VANTORIA_HOST_BUILD", ROOT / "build" / "host")).resolve()
WINDOWS_BUILD = Path(os.environ.get("VANTORIA_WINDOWS_BUILD", ROOT / "build" / "windows")).resolve()
WORK = Path(os.environ.get("VANTORIA_BENCH_DIR", ROOT / "build" / "bench")).resolve()


def say(text):
    print(f"whole_run: {text}", file=sys.stderr, flush=True)


def entries_of(image):
    """(name, stream) of every entry of the payload image at path `image`."""
    return [(entry.name.decode(), entry.data) for entry in entries_in(image.read_bytes())[0]]


def timed(command, env=None, cwd=None):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def median_ratio(a, b):
    """The median of the ratios of paired runs."""
    return statistics.median(x / y for x, y in zip(a, b))


REQUEST = re.compile(r"^([0-9a-f]{4,}): \w+\( ")


def server_requests(wine, commands):
    """Wine server requests of each (label, command, clear first), counted in the log of a
    server started with -d1 for the purpose. Only threads not seen before the command
    count, so that the prefix's own services, busy in the background, are left out."""
    wine.stop()
    log_path = WORK / "wineserver-requests.log"
    counts = {}
    with open(log_path, "w") as log:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=wine.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=log)
        try:
            wine.warm_up()
            if server.poll() is not None:
                sys.exit("whole_run: the Wine server for counting requests did not stay up")
            for label, command, clear in commands:
                if clear:
                    wine.clear()
                log.flush()
                offset = log_path.stat().st_size
                subprocess.run(command, env=wine.env, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                time.sleep(0.5)  # the server writes the last requests after the process is gone
                with open(log_path, "rb") as f:
                    before = {m.group(1) for line in f.read(offset).decode("latin-1").splitlines()
                              if (m := REQUEST.match(line))}
                    counts[label] = sum(1 for line in f
                                        if (m := REQUEST.match(line.decode("latin-1"))) and m.group(1) not in before)
            if server.poll() is not None:
                sys.exit("whole_run: the Wine server for counting requests ended early")
        finally:
            subprocess.run(["wineserver", "-k"], env=wine.env)
            server.wait()
            log_path.unlink(missing_ok=True)
    wine.start()
    return counts
