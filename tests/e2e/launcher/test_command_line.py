"""The command line under Windows: splitting against the system's own splitter, reading
the arguments of a real process, and the fatal end on text that is not Unicode."""
import random
import shutil

from conftest import STATUS_FATAL, utf16_hex, windows_path

FAILED = "an operation the launcher cannot do without failed"


def quoted(text):
    """The debug form of a text without control characters."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("'", "\\'") + '"'


def after_name_touches_doubled_quote(rest):
    """Whether `rest` (the line after the program name) has two double quotes in a row
    while in quotes. Our splitter reads them as one literal quote and stays in quotes;
    the system's splitter leaves the quotes after it, so the words differ by design."""
    in_quotes, i = False, 0
    while i < len(rest):
        if rest[i] == "\\":
            n = len(rest[i:]) - len(rest[i:].lstrip("\\"))
            i += n
            if i < len(rest) and rest[i] == '"' and n % 2 == 1:
                i += 1  # an escaped quote changes no state
            continue
        if rest[i] == '"':
            if in_quotes and rest[i + 1:i + 2] == '"':
                return True
            in_quotes = not in_quotes
        i += 1
    return False


def generated_lines(seed, count):
    rng = random.Random(seed)
    # Blanks, quotes and backslashes most of all; white space that is no blank; a
    # character outside the basic plane, which is two code units.
    alphabet = [" ", " ", "\t", '"', '"', '"', "\\", "\\", "\\", "a", "b", "\u00e9", "\U0001F600",
                "\n", "\v", "\u3000"]
    # The program name is read by rules of its own, on purpose unlike the system's (which
    # ends a name that starts with a quote at the next quote, and keeps quotes inside a
    # name that does not): so the names here are ones both read alike, and only the
    # words after them are compared.
    names = ["x.exe", '"C:\\Program Files\\x.exe"', "C:\\x\\install.exe"]
    lines = []
    for _ in range(count):
        rest = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
        lines.append((rng.choice(names) + rng.choice([" ", "\t", "  "]), rest))
    return lines


def test_words_after_the_name_match_the_system_splitter(wine, test_program, tmp_path):
    lines = generated_lines(seed=20240603, count=600)
    (tmp_path / "lines.txt").write_text("".join(utf16_hex(name + rest) + "\n" for name, rest in lines))
    result = wine.run_program(test_program("split_peer"), "--lines", windows_path(tmp_path / "lines.txt"))
    assert result.returncode == 0, result.stderr
    out = result.stdout.decode("utf-8").split("\n")
    assert len(out) == 2 * len(lines) + 1

    compared = 0
    for i, (name, rest) in enumerate(lines):
        ours, peer = out[2 * i], out[2 * i + 1]
        assert ours.startswith("ours ") and peer.startswith("peer ")
        if after_name_touches_doubled_quote(rest):
            continue
        compared += 1
        ours_words, peer_words = ours[len("ours "):], peer[len("peer "):]
        first = quoted(name.strip().replace('"', ""))
        assert ours_words.startswith(first) and peer_words.startswith(first), (name + rest, ours, peer)
        assert ours_words == peer_words, (name + rest, ours, peer)
    # Most lines never meet a doubled quote inside quotes; make sure they were compared.
    assert compared >= 400


def read_back(output):
    """The lines split_peer prints about its own command line, by kind."""
    kinds = {"line": [], "name": [], "arg": [], "modes": [], "forwarded": []}
    for row in output.decode("utf-8").splitlines():
        kind, _, value = row.partition(" ")
        kinds[kind].append(value)
    return kinds


def test_arguments_and_modes_of_a_real_process(wine, test_program):
    cases = [
        # command line, name, user arguments, modes (install, quick support, clean), forwarded
        ('"C:\\Some Dir\\Setup-INSTALL.exe"', "C:\\Some Dir\\Setup-INSTALL.exe", [], "101", ['"--install"']),
        ("C:\\x\\\"my\"\\\"sup port\"qs.EXE", "C:\\x\\my\\sup portqs.EXE", [], "010", ['"--quick_support"']),
        ("C:\\x\\install", "C:\\x\\install", [], "000", []),
        ('install.exe ""', "install.exe", [""], "000", ['""']),
        ("install.exe --silent-install", "install.exe", ["--silent-install"], "001", ['"--silent-install"']),
        ("x.exe --Silent-Install", "x.exe", ["--Silent-Install"], "000", ['"--Silent-Install"']),
        ("--silent-install", "--silent-install", [], "000", []),
        (" install.exe b", "", ["install.exe", "b"], "000", ['"install.exe"', '"b"']),
        ('x.exe "a b" c\\\\"d e" \u00e9\U0001F600  ', "x.exe", ["a b", "c\\d e", "\u00e9\U0001F600"], "000",
         ['"a b"', '"c\\\\d e"', '"\u00e9\U0001F600"']),
    ]
    exe = test_program("split_peer")
    for cmdline, name, args, modes, forwarded in cases:
        run = wine.run(exe, cmdline=cmdline)
        assert run.status == 0, (cmdline, run.err)
        seen = read_back(run.stdout)
        assert seen["name"] == [quoted(name)], cmdline
        assert seen["arg"] == [quoted(a) for a in args], cmdline
        assert seen["modes"] == [modes], cmdline
        assert seen["forwarded"] == [" ".join(forwarded)], cmdline


def test_an_empty_command_line_takes_the_own_path(wine, test_program, tmp_path):
    # Wine hands a process started with an empty or absent command line its quoted path
    # instead, so the program empties its own command line before reading it. The deep
    # folder makes the path longer than MAX_PATH, which the first buffer cannot hold.
    deep = tmp_path.joinpath(*["d" * 60] * 5)
    deep.mkdir(parents=True)
    cases = [("My Setup-Install.exe", "101"), ("app-QS.exe", "010"), ("app.exe", "000")]
    for file_name, modes in cases:
        exe = shutil.copyfile(test_program("split_peer"), deep / file_name)
        assert len(windows_path(exe)) > 260
        result = wine.run_program(exe, "a", "--empty-line")
        assert result.returncode == 0, result.stderr
        seen = read_back(result.stdout)
        assert seen["line"] == ['""']
        assert seen["name"] == [quoted(windows_path(exe))]
        assert seen["arg"] == []
        assert seen["modes"] == [modes]


def test_an_argument_that_is_not_unicode_ends_the_run_before_anything(wine, make_launcher, demo_image):
    launcher = make_launcher(demo_image, "vantoria-install.exe")
    cases = [
        # command line, debug form of the first bad argument
        ('"%s" a\ud800b' % windows_path(launcher), '"a\\u{d800}b"'),
        ('"%s" --silent-install "x\\\\y\tz" \udc00' % windows_path(launcher), '"\\u{dc00}"'),
        ('"%s" "\udfff\ud800" \ud800' % windows_path(launcher), '"\\u{dfff}\\u{d800}"'),
        ('"C:\\x\udc00\\install.exe"', '"C:\\\\x\\u{dc00}\\\\install.exe"'),
    ]
    before = sorted(p.name for p in wine.local_app_data.iterdir())
    for cmdline, form in cases:
        run = wine.run(launcher, cmdline=cmdline)
        assert run.status == STATUS_FATAL, (cmdline, hex(run.status))
        assert run.stdout == b""
        assert run.err.startswith(f"thread 'main' stopped with '{FAILED}: {form}' at "
                                  "libs/launcher/command_line.cpp:"), run.err
        assert run.err.count("\n") == 2
        assert not wine.install_dir.exists()
        assert sorted(p.name for p in wine.local_app_data.iterdir()) == before
    # The same launcher with a valid argument does unpack: the checks above can fail.
    run = wine.run(launcher, args=["a\u00e9"])
    assert run.status == 0, run.err
    assert wine.install_dir.is_dir()


def test_the_name_and_silent_install_choose_the_clean_reinstall(wine, make_launcher, demo_image):
    cases = [
        # launcher file name, command line after the name (None: the name alone), removed, forwarded
        ("MyApp Setup-INSTALL.exe", None, True, ["--install"]),
        ("install.exe", '""', False, [""]),
        ("app-Qs.Exe", None, False, ["--quick_support"]),
        ("app.exe", 'a --silent-install "b c"', True, ["a", "--silent-install", "b c"]),
        ("app.exe", "--Silent-Install --silent-install=1", False, ["--Silent-Install", "--silent-install=1"]),
        ("install", None, False, []),
    ]
    for file_name, rest, removed, forwarded in cases:
        launcher = make_launcher(demo_image, file_name)
        assert wine.run(make_launcher(demo_image, "plain.exe")).status == 0  # unpacks everything
        stray = wine.install_dir / "stray.txt"
        stray.write_text("not from the payload")
        cmdline = '"%s"' % windows_path(launcher) + ("" if rest is None else " " + rest)
        run = wine.run(launcher, cmdline=cmdline)
        assert run.status == 0, (file_name, run.err)
        assert stray.exists() != removed, file_name
        lines = run.out.splitlines()
        assert any(line.startswith("skip ") for line in lines) != removed, (file_name, run.out)
        assert [line.split(": ", 1)[1] for line in lines if line.startswith("  argument ")] == forwarded
    # "--silent-install" as the program name is no request.
    launcher = make_launcher(demo_image, "app.exe")
    (wine.install_dir / "stray.txt").write_text("not from the payload")
    run = wine.run(launcher, cmdline="--silent-install")
    assert run.status == 0, run.err
    assert (wine.install_dir / "stray.txt").exists()
