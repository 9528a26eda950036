"""A booted private Wine prefix, and starting Windows programs in it: the one the e2e tests
and the benchmarks share.

`Wine(prefix)` boots the prefix (scripts/wine_boot.py) and knows its folders; `command()`
is a plain `wine` start, `run()` a start through the tests' runner (tests/win/runner.exe),
which gives the program an exact command line and reports its full 32-bit exit status.
"""
import itertools
import resource
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import wine_boot


def data_limit(size):
    """What to run in a child before it starts so that it gets at most `size` bytes of private
    writable memory (the programs Wine starts from it inherit the limit). Wine's start-up
    fits well within 64 MiB of it, so running out of memory costs megabytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_DATA, (size, size))


def windows_path(path):
    """The Wine path of a Unix path (through drive Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def encode_argument(arg):
    """Quotes one argument so that CommandLineToArgvW gives it back unchanged."""
    if arg and not any(c in arg for c in " \t\""):
        return arg
    out, backslashes = ['"'], 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * backslashes + 1) + '"')
        else:
            out.append("\\" * backslashes + c)
        backslashes = 0
    out.append("\\" * (2 * backslashes) + '"')
    return "".join(out)


def utf16_hex(text):
    """UTF-16 code units as hex; a str may hold lone surrogates (e.g. '\\ud800')."""
    units = []
    for c in text:
        cp = ord(c)
        if cp >= 0x10000:
            cp -= 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(cp)
    return "".join(f"{u:04x}" for u in units)


@dataclass
class Run:
    stdout: bytes
    stderr: bytes
    status: int  # the full 32-bit exit status
    killed: bool = False

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")


class Wine:
    def __init__(self, prefix, runner=None, tmp=None, note=lambda text: None):
        """Boots `prefix`. runner: the runner program that run() starts programs through;
        tmp: a folder for run()'s status and output files."""
        self.prefix = Path(prefix)
        self.runner = runner
        self.tmp = tmp
        self.note = note
        self.start()
        self.profile = wine_boot.profile_of(self.prefix)
        self.local_app_data = self.profile / "AppData" / "Local"
        self.install_dir = self.local_app_data / "vantoria"
        self.windows_install_dir = f"C:\\users\\{self.profile.name}\\AppData\\Local\\vantoria"
        self._count = itertools.count(1)  # next() is atomic: runs may be started from threads

    def start(self):
        """Starts the persistent server and Wine's services (again, after stop())."""
        self.env = wine_boot.boot(self.prefix, note=self.note)

    def warm_up(self):
        """Starts Wine's services under a server started by other means."""
        wine_boot.start_services(self.env)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        subprocess.run(["wineserver", "-w"], env=self.env)  # gone for sure before another starts

    def clear(self):
        """Removes the install folder, whatever it is: a folder with read-only files, a file, a link."""
        target = self.install_dir
        if target.is_symlink() or target.is_file():
            target.unlink()
        elif target.exists():
            subprocess.run(["chmod", "-R", "u+w", str(target)], check=False)
            shutil.rmtree(target)

    def command(self, exe, *args):
        """The command that starts `exe` with plain `wine` (run it with env=self.env)."""
        return ["wine", str(exe), *args]

    def run_program(self, exe, *args, timeout=120):
        """Runs a Windows program directly with wine (no exact status)."""
        return subprocess.run(self.command(exe, *map(str, args)), env=self.env, capture_output=True,
                              timeout=timeout)

    def run(self, exe, args=(), cmdline=None, app=None, no_handles=False, closed_stdout=False,
            env=None, unset=(), kill_after_ms=None, stdout=None, timeout=600, cwd=None, memory_limit=None,
            show_window=None, link_title=None):
        """Starts `exe` through the runner.

        cmdline: the exact command line (a str, lone surrogates allowed); by default the
        quoted Windows path of exe followed by the encoded args. None for `app` means the
        launcher's own path. Pass cmdline="" for an empty command line and
        cmdline=False for an absent one. cwd: the Unix folder the runner (and so the
        launcher) starts in. memory_limit: the data limit (bytes) of the runner and so of the
        launcher. show_window / link_title: the wShowWindow (STARTF_USESHOWWINDOW) and the
        lpTitle (STARTF_TITLEISLINKNAME) the program is started with, as from a shortcut."""
        if self.runner is None or self.tmp is None:
            raise RuntimeError("this Wine session was made without a runner and a folder for its runs")
        if cmdline is None:
            cmdline = " ".join(['"' + windows_path(exe) + '"'] + [encode_argument(a) for a in args])
        number = next(self._count)
        status_file = self.tmp / f"status-{number}"
        options = []
        if no_handles:
            options.append("--no-handles")
        if closed_stdout:
            options.append("--closed-stdout")
        if kill_after_ms is not None:
            options += ["--kill-after", str(kill_after_ms)]
        for name, value in (env or {}).items():
            options += ["--env", f"{name}={value}"]
        for name in unset:
            options += ["--unset", name]
        if show_window is not None:
            options += ["--show", str(show_window)]
        if link_title is not None:
            options += ["--link-title", link_title]
        hexline = "-" if cmdline == "" else "" if cmdline is False else utf16_hex(cmdline)
        if len(hexline) > 8000:  # beyond what the runner's own command line can carry
            hex_file = self.tmp / f"cmdline-{number}"
            hex_file.write_text(hexline)
            hexline = "@" + windows_path(hex_file)
        command = ["wine", str(self.runner), *options, "--status", windows_path(status_file),
                   app if app is not None else windows_path(exe), hexline]
        # Output goes to files, not pipes: a program that outlives the run (the launched
        # program of a killed launcher, say) must not keep the test waiting for the end
        # of a pipe.
        out_file = self.tmp / f"out-{number}"
        err_file = self.tmp / f"err-{number}"
        # On a loaded machine Wine now and then fails to create the process at all (error
        # 1359, an internal error), or fails to start the runner itself, which then writes no
        # status: nothing of the program ran, so the start is tried again.
        for attempt in range(3):
            status_file.unlink(missing_ok=True)
            with open(out_file, "wb") as out, open(err_file, "wb") as err:
                wine_run = subprocess.run(command, env=self.env, stdout=stdout or out, stderr=err, timeout=timeout,
                                          cwd=cwd, preexec_fn=data_limit(memory_limit) if memory_limit else None)
            if not status_file.exists():
                text = ["no-status", str(wine_run.returncode)]
                continue
            text = status_file.read_text().split()
            if text[:2] != ["start-failed", "1359"]:
                break
        if text[0] == "no-status":
            raise RuntimeError(f"the runner wrote no status for {exe} (wine ended with {text[1]}): "
                               + err_file.read_bytes().decode(errors="replace")[-2000:])
        if text[0] == "start-failed":
            raise RuntimeError(f"the runner could not start {exe}: error {text[1]}")
        killed = text[0] == "killed"
        return Run(out_file.read_bytes() if stdout is None else b"", err_file.read_bytes(), int(text[-1], 16),
                   killed)
