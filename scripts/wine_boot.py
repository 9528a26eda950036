"""Boots a private Wine prefix for fast runs: made once, then a persistent server and Wine's
own services started before any run whose output is captured.

    python3 scripts/wine_boot.py PREFIX

prints the prefix's user profile folder (the Unix path of C:\\users\\<user>) on stdout. The
server and the services outlive this program; end them with `wineserver -k` (with
WINEPREFIX=PREFIX) when the runs are done.
"""
import os
import subprocess
import sys
from pathlib import Path


def boot(prefix, note=lambda text: None):
    """Makes PREFIX when it has no system.reg yet, starts its persistent server and Wine's
    services, and returns the environment for running programs in it."""
    prefix = Path(prefix)
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 timeout=600)
    if not (prefix / "system.reg").exists():
        note(f"creating the Wine prefix {prefix} (once; this takes a while)")
        prefix.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineboot", "-i"], check=True, **quiet)
        subprocess.run(["wineserver", "-w"], check=True, **quiet)
    # A persistent server makes every later start cost a fraction of a second. It and the
    # services started next keep the standard handles they inherit, so they get none of ours: a
    # captured run's output pipe would otherwise never close. (-p fails harmlessly when a
    # server runs already.)
    subprocess.run(["wineserver", "-p"], **quiet)
    start_services(env)
    return env


def profile_of(prefix):
    """The Unix folder of the prefix's user profile: its one user folder beside "Public"."""
    users = sorted(p for p in (Path(prefix) / "drive_c" / "users").iterdir() if p.is_dir() and p.name != "Public")
    if not users:
        raise OSError(f"the Wine prefix {prefix} has no user profile below drive_c/users")
    return users[0]


def start_services(env):
    """Runs a first program with no standard handles of ours, which starts Wine's services
    under the server running for env's prefix."""
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600, check=True)


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        out = sys.stdout if len(argv) == 2 else sys.stderr
        print("usage: python3 scripts/wine_boot.py PREFIX", file=out)
        return 0 if len(argv) == 2 else 2
    try:
        boot(argv[1], note=lambda text: print(f"wine_boot: {text}", file=sys.stderr))
        print(profile_of(argv[1]))
    except (OSError, subprocess.SubprocessError) as e:
        print(f"wine_boot: cannot boot the Wine prefix {argv[1]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
