"""The opt-in progress window (--progress-window), watched on a virtual X display: Wine shows
a launcher's windows there as X windows, which xwininfo lists by title and import
photographs. The runs use a Wine prefix of their own, booted with that display.

A long first run unpacks a few hundred MB of incompressible data; the packed program is
tests/win/holder.exe, which tells (by a flag file) when it has started, so that the tests can
look at the screen while it runs."""
import concurrent.futures
import contextlib
import os
import shutil
import subprocess
import time
from pathlib import Path
from unittest import mock

import pytest

from conftest import PACK, WINDOWS_BUILD, WINEPREFIX, Wine, image_of, windows_path
from image_files import entries_in
from test_foundation import assert_fatal

X_TOOLS = ("Xvfb", "xwininfo", "xprop", "import", "convert")
BIG = 256 << 20  # bytes of incompressible data: a first run of several seconds under Wine
SW_HIDE, SW_SHOWMINNOACTIVE = 0, 7


@pytest.fixture(scope="module")
def x_wine(tmp_path_factory):
    """A Wine session whose programs show their windows on a private Xvfb display."""
    missing = [tool for tool in X_TOOLS if not shutil.which(tool)]
    if missing:
        pytest.skip(f"{', '.join(missing)} not installed (Debian xvfb, x11-utils, imagemagick: scripts/setup "
                    "installs them)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                               "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = ":" + numbers.readline().strip()
    try:
        with mock.patch.dict(os.environ, {"DISPLAY": display}):
            wine = Wine(Path(str(WINEPREFIX) + "-x11"), runner=WINDOWS_BUILD / "tests" / "runner.exe",
                        tmp=tmp_path_factory.mktemp("x-runs"))
        wine.display = display
        yield wine
        wine.stop()
    finally:
        server.terminate()
        server.wait()


def x_env(wine):
    return dict(os.environ, DISPLAY=wine.display)


def x_tool(wine, *command):
    return subprocess.run(command, env=x_env(wine), capture_output=True, text=True).stdout


def windows_titled(wine, title):
    """The X windows titled `title`, each with whether it is on the screen: "normal", "iconic"
    (a minimized window, which Wine maps with that initial state) or "unmapped"."""
    found = {}
    for line in x_tool(wine, "xwininfo", "-root", "-tree").splitlines():
        words = line.split(None, 1)
        if len(words) == 2 and words[1].startswith(f'"{title}": '):
            if "IsViewable" not in x_tool(wine, "xwininfo", "-id", words[0]):
                found[words[0]] = "unmapped"
            elif "Iconic State" in x_tool(wine, "xprop", "-id", words[0], "WM_HINTS"):
                found[words[0]] = "iconic"
            else:
                found[words[0]] = "normal"
    return found


def screenshot(wine, path, window="root"):
    subprocess.run(["import", "-window", window, str(path)], env=x_env(wine), check=True, capture_output=True)
    return path


@pytest.fixture(scope="module")
def big_image(tmp_path_factory):
    """A payload image of BIG incompressible bytes, then the program."""
    folder = tmp_path_factory.mktemp("big")
    app = folder / "app"
    app.mkdir()
    with open(app / "data.bin", "wb") as out:
        for _ in range(BIG >> 24):
            out.write(os.urandom(1 << 24))
    shutil.copy(WINDOWS_BUILD / "tests" / "holder.exe", app / "prog.exe")
    image = folder / "big.bin"
    subprocess.run([str(PACK), str(app), "prog.exe", "-o", str(image), "--image-only", "--quality=1", "-q"],
                   check=True, capture_output=True)
    return image


def embedded(image, out, *options):
    subprocess.run([str(PACK), "--embed", str(image), "-o", str(out), "-q", *options], check=True,
                   capture_output=True)
    return out


class Watch:
    """A run of the launcher in the background, the display looked at every 50 ms meanwhile:
    `seen` holds the window ids that were on the screen until the program had started (with
    the states they were seen in; `looks`, each window's state at each look, in order), `shot`
    a screenshot taken once the window had been up for a while, `started_with` the windows
    there were when the program had started."""

    def __init__(self, wine, launcher, title, folder, **run_options):
        self.wine, self.title, self.folder = wine, title, folder
        held, self.ready, self.release = folder / "held", folder / "ready", folder / "release"
        held.write_bytes(b"x")
        for flag in (self.ready, self.release):
            flag.unlink(missing_ok=True)
        args = [windows_path(held), windows_path(self.ready), windows_path(self.release)]
        self.pool = concurrent.futures.ThreadPoolExecutor(1)
        self.future = self.pool.submit(wine.run, launcher, args, **run_options)
        self.seen, self.looks, self.shot, self.started_with = {}, {}, None, None

    def note(self, windows):
        for window, state in windows.items():
            if state != "unmapped":
                self.seen.setdefault(window, set()).add(state)
                self.looks.setdefault(window, []).append(state)

    def until_started(self, timeout=300, shot_after=0.6):
        """Watches until the program has started (or the run has ended); returns the run once
        it ends, the program let go."""
        deadline, first = time.monotonic() + timeout, None
        while time.monotonic() < deadline and not self.future.done():
            if self.ready.exists():
                self.started_with = windows_titled(self.wine, self.title)
                self.note(self.started_with)
                break
            self.note(windows_titled(self.wine, self.title))
            if self.seen:
                first = first or time.monotonic()
            if first and not self.shot and time.monotonic() - first > shot_after:
                self.shot = screenshot(self.wine, self.folder / "progress.png")
            time.sleep(0.05)
        self.release.write_bytes(b"")
        run = self.future.result(timeout=timeout)
        self.pool.shutdown()
        return run


def first_run(wine, launcher, title, folder, **run_options):
    wine.clear()
    shutil.rmtree(wine.local_app_data / title, ignore_errors=True)
    watch = Watch(wine, launcher, title, folder, **run_options)
    run = watch.until_started()
    assert run.status == 0, run.err
    return watch


@pytest.mark.parametrize("options, title, install_folder", [
    (["--install-name=Progress App"], "Progress App", "Progress App"),
    # Without an install name of its own, the product name of the file properties.
    (["--product-name=Progress Studio", "--company=Example"], "Progress Studio", "vantoria"),
    # The main thread waits for the threads working ahead answering the window all the while.
    (["--install-name=Progress Threads", "--threads=2"], "Progress Threads", "Progress Threads"),
])
def test_a_long_first_run_shows_the_window_until_the_program_starts(x_wine, big_image, tmp_path, options, title,
                                                                     install_folder):
    launcher = embedded(big_image, tmp_path / "windowed.exe", "--progress-window", *options)
    watch = first_run(x_wine, launcher, title, tmp_path)
    assert watch.seen, f"no window titled {title!r} during a long first run"
    assert list(watch.seen.values()) == [{"normal"}]
    assert set(watch.started_with.values()) <= {"unmapped"}, \
        "the window was still on the screen when the program had started"
    assert (x_wine.local_app_data / install_folder / "data.bin").stat().st_size == BIG
    # The screenshot (kept with the test's files) shows the line and the bar; it is not blank.
    assert watch.shot, "the window was not up long enough to be photographed"
    colours = subprocess.run(["convert", str(watch.shot), "-format", "%k", "info:"], capture_output=True,
                             text=True, check=True).stdout
    assert int(colours) > 2, "the screenshot of the window is blank"


def test_no_window_without_the_option_when_started_hidden_or_after_a_quick_run(x_wine, big_image, tmp_path):
    plain = embedded(big_image, tmp_path / "plain.exe", "--install-name=Progress Off")
    assert not first_run(x_wine, plain, "Progress Off", tmp_path).seen, "a window without --progress-window"

    windowed = embedded(big_image, tmp_path / "windowed.exe", "--progress-window", "--install-name=Progress Hidden")
    hidden = first_run(x_wine, windowed, "Progress Hidden", tmp_path, show_window=SW_HIDE)
    assert not hidden.seen, "a window for a launcher started hidden"

    # A payload that is brought up to date well within half a second shows nothing, on its
    # first run and on its second.
    small = tmp_path / "small"
    small.mkdir()
    shutil.copy(WINDOWS_BUILD / "tests" / "holder.exe", small / "prog.exe")
    quick = tmp_path / "quick.exe"
    subprocess.run([str(PACK), str(small), "prog.exe", "-o", str(quick), "-q", "--progress-window",
                    "--install-name=Progress Quick"], check=True, capture_output=True)
    assert not first_run(x_wine, quick, "Progress Quick", tmp_path).seen, "a window during a quick first run"
    second = Watch(x_wine, quick, "Progress Quick", tmp_path)
    assert second.until_started().status == 0
    assert not second.seen, "a window during a quick second run"


def test_started_minimized_the_window_stays_minimized(x_wine, big_image, tmp_path):
    windowed = embedded(big_image, tmp_path / "windowed.exe", "--progress-window", "--install-name=Progress Min")
    watch = first_run(x_wine, windowed, "Progress Min", tmp_path, show_window=SW_SHOWMINNOACTIVE)
    assert watch.seen, "no window was made"
    [looks] = watch.looks.values()
    # One look may fall in the instant Wine maps or destroys the window, before or after the
    # hints that tell it is minimized: a window that came up stays up for look after look.
    assert looks.count("normal") <= 1 and looks.count("iconic") >= 3, \
        f"the window of a launcher started minimized came up: {looks}"


def test_closing_the_window_leaves_the_run_going(x_wine, big_image, tmp_path):
    title = "Progress Close"
    windowed = embedded(big_image, tmp_path / "windowed.exe", "--progress-window", f"--install-name={title}")
    x_wine.clear()
    shutil.rmtree(x_wine.local_app_data / title, ignore_errors=True)
    watch = Watch(x_wine, windowed, title, tmp_path)
    deadline = time.monotonic() + 300
    while "normal" not in windows_titled(x_wine, title).values() and time.monotonic() < deadline:
        assert not watch.future.done(), "the run ended before its window came up"
        time.sleep(0.05)
    closed = x_wine.run_program(WINDOWS_BUILD / "tests" / "close_window.exe", title)
    assert closed.returncode == 0, closed.stderr
    # Gone while the large file is still being written: the program, the entry after it, is not
    # there yet (the window is closed in any case once every file is in place).
    program = x_wine.local_app_data / title / "prog.exe"
    gone = False
    while not program.exists() and not watch.future.done():
        gone = gone or "normal" not in windows_titled(x_wine, title).values()
        time.sleep(0.05)
    run = watch.until_started()
    assert run.status == 0, run.err
    assert gone, "the window stayed up after it was closed"
    assert watch.started_with is not None, "the program was not started"
    assert (x_wine.local_app_data / title / "data.bin").stat().st_size == BIG


def test_a_fatal_error_with_the_window_up_is_also_shown_in_a_message_box(x_wine, big_image, tmp_path):
    data = big_image.read_bytes()
    entries, target = entries_in(data)
    del data
    damaged = [(e.name, e.data, e.digest) for e in entries[:1]] + [(b".\\damaged.bin", b"\x1b\xff\xff", b"0" * 32)]
    image = tmp_path / "damaged.bin"
    image.write_bytes(image_of(damaged, target))
    del damaged, entries
    title = "Progress Fatal"

    hidden = embedded(image, tmp_path / "hidden.exe", "--progress-window", f"--install-name={title}")
    x_wine.clear()
    shutil.rmtree(x_wine.local_app_data / title, ignore_errors=True)
    # Started hidden, the run ends with its report alone: no box waits for an answer.
    quiet = x_wine.run(hidden, show_window=SW_HIDE, timeout=300)
    assert_fatal(quiet, "an operation the launcher cannot do without failed: Invalid Data")

    shown = embedded(image, tmp_path / "shown.exe", "--progress-window", f"--install-name={title}")
    shutil.rmtree(x_wine.local_app_data / title, ignore_errors=True)
    pool = concurrent.futures.ThreadPoolExecutor(1)
    # The box waits for its user: the runner ends the launcher after a while.
    future = pool.submit(x_wine.run, shown, kill_after_ms=25000, timeout=300)
    progress, box = set(), None
    while not future.done():
        windows = {window for window, state in windows_titled(x_wine, title).items() if state == "normal"}
        if progress and not box and windows - progress:
            box = (windows - progress).pop()
            time.sleep(0.3)
            screenshot(x_wine, tmp_path / "fatal.png")
        progress |= windows
        time.sleep(0.05)
    run = future.result()
    pool.shutdown()
    assert progress, "the progress window did not come up before the fatal error"
    assert box, "no message box came up after the fatal error"
    assert run.killed, "the launcher ended before its box was answered"
    # The report on standard error is the one of the run without the window.
    assert run.err == quiet.err
