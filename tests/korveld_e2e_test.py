#!/usr/bin/env python3
"""korveld on a real terminal: the built program runs inside tmux at 80 x 25, is typed at with
send-keys, and every prompt's screen is compared with the one expected, row for row, with the
cursor. Then the list file, the arguments the transfer program was given and the exit status.

Usage: korveld_e2e_test.py KORVELD [TMUX] [unittest options]

Each test has a private tmux server (its own socket in a scratch folder, no configuration file)
that is killed when the test ends, pass or fail. The transfer program is a stub vemzo2.exe
first on PATH that writes its arguments one per line to a file.
"""

import os
import shlex
import shutil
import sys
import unicodedata
import unittest

from tmux_pane import TmuxPane, environment, pane_term, screen, short_folder

TIMEOUT = 5  # seconds, for every single wait

KORVELD = None
TMUX = None

INSTRUCTION = "Enter names to upload, including path if different from default"
PROMPT = "Filename (A=Abort Upload)? :"
ROWS = 25


def width(text):
    """Terminal columns of a text."""
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def header(default):
    return {1: INSTRUCTION, 2: "Default Path = " + default, 3: "UPLOAD LIST", 4: "============"}


class Pane(TmuxPane):
    """korveld in a pane of its own tmux server; the pane stays after the program ends, so its
    exit status can be read."""

    def __init__(self, socket, folder):
        # The test's own folders only: the stub, and the tools the pane's shell runs, so that
        # an installed vemzo2.exe is never found.
        super().__init__(TMUX, socket,
                         environment(PATH=os.path.join(folder, "bin") + ":"
                                     + os.path.join(folder, "tools"), HOME=folder),
                         TIMEOUT, "e2e")

    def start(self, folder, args, columns, rows, term=None, env=(), redirect=""):
        """korveld with args; env: arguments of env(1) before TERM, redirect: the shell's
        redirections of its standard descriptors."""
        command = "exec /usr/bin/env %s TERM=%s %s %s %s" % (
            " ".join(shlex.quote(e) for e in env), term or pane_term(TIMEOUT),
            shlex.quote(KORVELD), " ".join(shlex.quote(a) for a in args), redirect)
        self.open(command, columns, rows, folder)

    def paste(self, text):
        """text as a paste from the clipboard, not as keys."""
        self.tmux("set-buffer", "-b", "paste", "--", text)
        self.tmux("paste-buffer", "-d", "-b", "paste", "-t", self.target)

    def process(self):
        """What the pane's process is doing, for a report."""
        pid = self.query("#{pane_pid}")
        try:
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%s/wchan" % pid) as f:
                return "process %s in state %s waiting in %s" % (pid, state, f.read())
        except OSError:
            return "process %s gone" % pid

    def status(self):
        """The exit status, once the program has ended."""
        return self.exit_status(lambda: "%s; cursor %s, the screen:\n%s" % (
            self.process(), self.cursor(), "\n".join(self.shown())))


class KorveldOnTerminal(unittest.TestCase):
    def setUp(self):
        # The expected screens assume that no prompt is long enough to wrap.
        self.folder = short_folder("korveld-e2e-", 39)
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "bin"))
        os.mkdir(os.path.join(self.folder, "tools"))
        os.symlink(shutil.which("sleep"), os.path.join(self.folder, "tools", "sleep"))
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        self.default = self.up + "/"
        self.args_file = os.path.join(self.folder, "transfer.args")
        stub = os.path.join(self.folder, "bin", "vemzo2.exe")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done > %s\nexit 0\n"
                    % shlex.quote(self.args_file))
        os.chmod(stub, 0o755)

    def pane(self):
        """A pane on a server of its own for every run, killed at the end of the test whatever
        happens."""
        self.servers = getattr(self, "servers", 0) + 1
        pane = Pane(os.path.join(self.folder, "tmux%d.sock" % self.servers), self.folder)
        self.addCleanup(pane.kill)
        return pane

    def start(self, args, columns=80, rows=ROWS, term=None, env=(), redirect=""):
        pane = self.pane()
        pane.start(self.folder, args, columns, rows, term, env, redirect)
        return pane

    def touch(self, *names):
        for name in names:
            path = os.path.join(os.fsencode(self.up), os.fsencode(name))
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))

    def order(self, suffix=b".zip"):
        """The names in up/ that end in suffix (any case), in the order the directory delivers
        them, which is the order the program offers its matches in."""
        with os.scandir(os.fsencode(self.up)) as entries:
            return [e.name for e in entries if e.name.lower().endswith(suffix)]

    def name_prompt(self, pane, what, listed=(), typed=""):
        rows = header(self.default)
        rows.update({5 + i: name for i, name in enumerate(listed)})
        rows[21] = PROMPT + typed
        pane.expect(what, screen(rows), (width(PROMPT + typed), 20))

    def add_prompt(self, pane, what, shown_path, first, typed, listed=()):
        prompt = "Add - %s(Y,n,%s)?" % (shown_path, "a" if first else "q")
        rows = header(self.default)
        rows.update({5 + i: name for i, name in enumerate(listed)})
        rows.update({21: PROMPT + typed, 22: prompt})
        pane.expect(what, screen(rows), (width(prompt), 21))

    def list_file(self):
        with open(os.path.join(self.folder, "upload.lst"), "rb") as f:
            return f.read()

    def test_the_road_of_one_run(self):
        self.touch("A.ZIP", "B.zip", "notes.txt")
        first, second = [n.decode() for n in self.order()]
        pane = self.start(["COM1", "9600", "Z", self.default])

        self.name_prompt(pane, "the first name prompt")
        pane.type("*.zip")
        self.name_prompt(pane, "the name typed", typed="*.zip")
        pane.line()
        self.add_prompt(pane, "the first match", self.default + first, True, "*.zip")
        pane.line()  # an empty answer adds the file
        self.add_prompt(pane, "the second match", self.default + second, False, "*.zip",
                        [first])
        pane.type("N")
        pane.expect("the answer typed",
                    screen({**header(self.default), 5: first, 21: PROMPT + "*.zip",
                            22: "Add - %s%s(Y,n,q)?N" % (self.default, second)}),
                    (len("Add - %s%s(Y,n,q)?N" % (self.default, second)), 21))
        pane.line()
        self.name_prompt(pane, "the name prompt after the search", [first])
        pane.line()

        self.assertEqual(pane.status(), 1)
        self.assertEqual(self.list_file(), (self.default + first + "\r\n").encode())
        with open(self.args_file) as f:
            self.assertEqual(f.read().split("\n"),
                             ["COM1", "9600", "Z", "@" + self.folder + "/upload.lst", ""])

    def test_abandoning_keeps_the_accepted_lines(self):
        self.touch("one.zip", "two.zip")
        for abort in ("A", "a"):
            with self.subTest(abort=abort):
                pane = self.start(["COM1", "9600", "Z", self.default])
                self.name_prompt(pane, "the first name prompt")
                pane.line("one.zip")
                self.add_prompt(pane, "the match", self.default + "one.zip", True, "one.zip")
                pane.line("y")
                self.name_prompt(pane, "the name prompt after the search", ["one.zip"])
                pane.line(abort)
                self.assertEqual(pane.status(), 0)
                self.assertEqual(self.list_file(), (self.default + "one.zip\r\n").encode())
                self.assertFalse(os.path.exists(self.args_file), "the transfer program ran")
                pane.kill()

    def test_names_with_letters_and_control_bytes_keep_the_screen_intact(self):
        # The bytes of each name and what the terminal shows for them: UTF-8 letters as
        # themselves, control bytes and bytes that are not UTF-8 in their code page 437 shapes.
        names = {
            "Grüße.zip".encode(): "Grüße.zip",
            "日本.zip".encode(): "日本.zip",
            b"x\x1b[2J\x1b]0;pwned\x07.zip": "x←[2J←]0;pwned•.zip",
            b"y\x1b[H.zip": "y←[H.zip",
            b"z\r\t\b.zip": "z♪○◘.zip",
            b"caf\xe9.zip": "cafΘ.zip",
        }
        self.touch(*names)
        order = self.order()
        self.assertEqual(sorted(order), sorted(names))
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()
        pane.line("*.zip")
        self.add_prompt(pane, "the first match", self.default + names[order[0]], True, "*.zip")
        pane.line("A")  # this one and all the others, without asking
        self.name_prompt(pane, "the name prompt after the search", [names[n] for n in order])
        self.assertEqual(pane.title(), title)
        pane.line()

        self.assertEqual(pane.status(), 1)
        self.assertNotIn("pwned", pane.title())
        self.assertEqual(pane.title(), title)
        default = os.fsencode(self.default)
        self.assertEqual(self.list_file(), b"".join(default + n + b"\r\n" for n in order))

    def test_names_in_other_scripts_wrap_whole_at_column_80(self):
        # Each name crosses column 80 of the list window, and each shows there as its two rows:
        # a wide character that does not fit goes to the next row whole, one that ends in
        # column 80 stays, a letter keeps its accent, written as a combining mark, across the
        # wrap.
        names = {
            "B" * 79 + "中文.zip": ["B" * 79, "中文.zip"],
            "B" * 78 + "中.zip": ["B" * 78 + "中", ".zip"],
            "c" * 76 + "Привет.zip": ["c" * 76 + "Прив", "ет.zip"],
            "g" * 75 + "αρχείο.zip": ["g" * 75 + "αρχεί", "ο.zip"],
            "d" * 79 + "e\u0301.zip": ["d" * 79 + "e\u0301", ".zip"],
            "e" * 79 + "😀.zip": ["e" * 79, "😀.zip"],
        }
        self.touch(*names)
        order = [n.decode() for n in self.order()]
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()
        pane.line("*.zip")
        pane.line("A")
        self.name_prompt(pane, "the name prompt after the search",
                         [row for name in order for row in names[name]])
        self.assertEqual(pane.title(), title)
        pane.line()
        self.assertEqual(pane.status(), 1)
        # The list holds each name's bytes as the folder has them.
        self.assertEqual(self.list_file(),
                         b"".join((self.default + n + "\r\n").encode() for n in order))

    def test_a_terminal_one_row_short_shows_the_part_with_the_cursor(self):
        self.touch("one.zip")
        pane = self.start(["COM1", "9600", "Z", self.default], rows=24)
        full = screen({**header(self.default), 21: PROMPT})
        pane.expect("the name prompt at 80 x 24", full[:24], (28, 20))
        pane.line("one.zip")
        prompt = "Add - %sone.zip(Y,n,a)?" % self.default
        asked = screen({**header(self.default), 21: PROMPT + "one.zip", 22: prompt})
        pane.expect("the Add prompt at 80 x 24", asked[:24], (len(prompt), 21))

        # An answer long enough that its echo reaches row 25: the view follows the cursor
        # down, and back up when the line is erased.
        first = 80 - len(prompt)  # what row 22 holds after the prompt
        typed = "x" * (first + 2 * 80 + 5)
        echoed = screen({**header(self.default), 21: PROMPT + "one.zip", 22: prompt + typed[:first],
                         **{23 + i: typed[first + 80 * i:first + 80 * (i + 1)] for i in range(3)}})
        pane.type(typed)
        pane.expect("the echo on row 25 at 80 x 24", echoed[1:], (5, 23))
        pane.key("C-u")
        pane.expect("the line erased at 80 x 24", asked[:24], (len(prompt), 21))

        # Grown to 80 x 25 while the view is down a row: the whole screen, from row 1.
        pane.type(typed)
        pane.expect("the echo on row 25 at 80 x 24 again", echoed[1:], (5, 23))
        pane.resize(80, 25)
        pane.expect("the echo after the resize to 80 x 25", echoed, (5, 24))
        pane.key("C-u")
        pane.expect("the line erased at 80 x 25", asked, (len(prompt), 21))
        pane.line("")
        self.name_prompt(pane, "the name prompt after the search at 80 x 25", ["one.zip"])
        pane.line("A")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(self.list_file(), (self.default + "one.zip\r\n").encode())

    def test_candidates_on_a_terminal_one_row_short_end_where_they_are_seen(self):
        """The rows below the line that the terminal does not show hold no candidates: the
        "..." that says there are more stands on the last row the terminal shows."""
        names = ["file%02d.zip" % i for i in range(30)]
        self.touch(*names)
        pane = self.start(["COM1", "9600", "Z", self.default], rows=24)
        pane.type("f")
        pane.key("Tab", "Tab", "Tab")  # file, nothing more, the list
        rows = {**header(self.default), 21: PROMPT + "file",
                22: "  ".join(names[0:6]), 23: "  ".join(names[6:12]),
                24: "  ".join(names[12:18]) + "  ..."}
        pane.expect("the candidates at 80 x 24", screen(rows)[:24], (32, 20))
        pane.resize(80, 25)
        pane.expect("the same candidates at 80 x 25", screen(rows), (32, 20))
        pane.key("C-u")
        pane.line("A")
        self.assertEqual(pane.status(), 0)

    def test_the_shell_prompt_after_the_run_starts_in_column_1(self):
        """However the run ends at the name prompt, what the shell writes next starts at the
        beginning of the row below the name prompt, not inside the prompt row."""
        rows = {**header(""), 2: "Default Path =", 21: PROMPT}
        for name in ("zz1.zip", "zz2.zip"):
            open(os.path.join(self.folder, name), "w").close()
        wrapped = "x" * 60  # 52 on the prompt's row, 8 on the next
        candidates = {21: PROMPT + "zz", 22: "zz1.zip  zz2.zip"}
        wrapped_rows = {21: PROMPT + wrapped[:52], 22: wrapped[52:]}
        # (case, keys typed first and the cursor they leave, the end, status, rows left)
        cases = (("Ctrl+C", (), None, lambda pane: pane.key("C-c"), 130, {}),
                 ("end of input", (), None, lambda pane: pane.key("C-d"), 0, {}),
                 ("A", (), None, lambda pane: pane.line("A"), 0, {21: PROMPT + "A"}),
                 # What the prompt shows below the cursor stays above the shell's prompt.
                 ("Ctrl+C with candidates shown", ("zz", "Tab", "Tab"), (30, 20),
                  lambda pane: pane.key("C-c"), 130, candidates),
                 ("Ctrl+C in the first row of a wrapped line", (wrapped, "Home"), (28, 20),
                  lambda pane: pane.key("C-c"), 130, wrapped_rows),
                 ("Ctrl+C at the start of the second row", (wrapped,) + ("Left",) * 8, (0, 21),
                  lambda pane: pane.key("C-c"), 130, wrapped_rows))
        for name, keys, at, end, status, left in cases:
            with self.subTest(name):
                pane = self.pane()
                # The shell outlives a Ctrl+C (a trapped signal is at its default in korveld).
                pane.open("trap : INT; %s COM1 9600 Z; printf 'status %%s$ ' $?; exec sleep 600"
                          % shlex.quote(KORVELD), 80, ROWS, self.folder)
                pane.expect("the name prompt", screen(rows), (len(PROMPT), 20))
                if keys:
                    pane.key(*keys)
                    pane.expect("before the end", screen({**rows, **left}), at)
                end(pane)
                shell = "status %d$ " % status
                below = max(left, default=21) + 1
                pane.expect("the shell's prompt after %s" % name,
                            screen({**rows, **left, below: shell.rstrip()}),
                            (len(shell), below - 1))
                pane.kill()

    def test_the_version_alone_leaves_the_screen_as_it_was(self):
        pane = self.pane()
        pane.open("printf 'before\\n'; %s --version; echo \"status $?\"; exec sleep 600"
                  % shlex.quote(KORVELD), 80, ROWS, self.folder)
        pane.expect("the version below what was there",
                    screen({1: "before", 2: "korveld " + os.environ["KORVELD_VERSION"],
                            3: "status 0"}), (0, 3))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "upload.lst")))

    def test_completion_history_and_editing_keys_give_the_plain_run(self):
        self.touch("one.zip", "two.zip", "twice.txt", "twox.zip")
        runs = {}
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                if os.path.exists(self.args_file):
                    os.remove(self.args_file)
                pane = self.start(["COM1", "9600", "Z", self.default])
                screens = []

                def at(what, check, *args):
                    check(pane, what, *args)
                    screens.append((pane.shown(), pane.cursor()))

                at("the first name prompt", self.name_prompt)
                if keyed:
                    pane.type("o")
                    pane.key("Tab")
                    self.name_prompt(pane, "one.zip completed", typed="one.zip")
                    pane.key("Enter")
                else:
                    pane.line("one.zip")
                at("the Add prompt for one.zip", self.add_prompt, self.default + "one.zip", True,
                   "one.zip")
                pane.line("y")
                at("the name prompt after one.zip", self.name_prompt, ["one.zip"])
                if keyed:
                    pane.type("t")
                    pane.key("Tab", "Tab", "Tab")  # tw, nothing more, the list
                    pane.expect("the candidates below the line",
                                screen({**header(self.default), 5: "one.zip", 21: PROMPT + "tw",
                                        22: "twice.txt  two.zip  twox.zip"}), (30, 20))
                    pane.type("o.")
                    pane.key("Tab", "Enter")
                else:
                    pane.line("two.zip")
                at("the Add prompt for two.zip", self.add_prompt, self.default + "two.zip", True,
                   "two.zip", ["one.zip"])
                pane.line("n")
                at("the name prompt after two.zip", self.name_prompt, ["one.zip"])
                if keyed:
                    pane.key("Up")
                    self.name_prompt(pane, "two.zip recalled", ["one.zip"], "two.zip")
                    pane.key("Left", "Left", "Left", "Left", "Right", "Left")
                    pane.type("x")
                    pane.expect("x inserted before .zip",
                                screen({**header(self.default), 5: "one.zip",
                                        21: PROMPT + "twox.zip"}), (32, 20))
                    pane.key("Enter")
                else:
                    pane.line("twox.zip")
                at("the Add prompt for twox.zip", self.add_prompt, self.default + "twox.zip", True,
                   "twox.zip", ["one.zip"])
                pane.line("y")
                at("the name prompt after twox.zip", self.name_prompt, ["one.zip", "twox.zip"])
                pane.line()
                self.assertEqual(pane.status(), 1)
                with open(self.args_file) as f:
                    runs[keyed] = (screens, self.list_file(), f.read())
                pane.kill()
        self.assertEqual(runs[True], runs[False])
        self.assertEqual(runs[True][1],
                         ("%sone.zip\r\n%stwox.zip\r\n" % (self.default, self.default)).encode())

    # TERM forced to other terminals' entries: the keypad transmit mode korveld sets and gives
    # back (tmux keeps it in #{keypad_flag} and #{keypad_cursor_flag}), the keys st and
    # rxvt-unicode send, written to the pane as those terminals send them (send-keys -H), and a
    # name holding a soft hyphen. tmux draws what korveld writes: every entry here moves the
    # cursor and erases with sequences tmux understands.

    def start_on(self, term):
        pane = self.start(["COM1", "9600", "Z", self.default], term=term)
        self.name_prompt(pane, "the first name prompt with TERM=" + term)
        return pane

    def typed(self, pane, what, typed, cursor):
        rows = {**header(self.default), 21: PROMPT + typed}
        pane.expect(what, screen(rows), (len(PROMPT) + cursor, 20))

    @staticmethod
    def send(pane, data):
        """Writes bytes to the pane's program as a terminal's keyboard would."""
        pane.key("-H", *("%02x" % b for b in data))

    def test_keypad_transmit_mode_is_set_while_korveld_holds_the_terminal(self):
        # (entry, keypad_flag, keypad_cursor_flag) while held: rxvt's smkx sets only the keypad.
        for term, keypad, cursor in (("st-256color", "1", "1"), ("rxvt-unicode", "1", "0"),
                                     ("xterm-256color", "1", "1"), ("linux", "0", "0")):
            with self.subTest(term=term):
                pane = self.start_on(term)
                self.assertEqual(pane.query("#{keypad_flag} #{keypad_cursor_flag}"),
                                 "%s %s" % (keypad, cursor))
                pane.line("A")
                self.assertEqual(pane.status(), 0)
                self.assertEqual(pane.query("#{keypad_flag} #{keypad_cursor_flag}"), "0 0",
                                 "keypad transmit mode left on")
                pane.kill()

    def test_the_keys_st_sends_outside_keypad_transmit_mode(self):
        pane = self.start_on("st-256color")
        pane.type("abc")
        self.send(pane, b"\x1b[H")  # Home
        self.typed(pane, "Home", "abc", 0)
        self.send(pane, b"\x1b[P")  # Delete
        self.typed(pane, "Delete", "bc", 0)
        self.send(pane, b"\x1b[3~\x1b[4~")  # Delete and End in keypad transmit mode
        self.typed(pane, "Delete and End", "c", 1)
        pane.key("C-u")
        pane.line("A")
        self.assertEqual(pane.status(), 0)

    def test_rxvts_modified_keys_and_the_key_after_them(self):
        pane = self.start_on("rxvt-unicode")
        pane.type("abc")
        self.send(pane, b"\x1b[D\x1b[D")
        self.typed(pane, "Left twice", "abc", 1)
        # Shift+Delete, then a key typed at once: both are keys.
        self.send(pane, b"\x1b[3$x")
        self.typed(pane, "Shift+Delete and x", "axc", 2)
        self.send(pane, b"\x1b[7^\x1b[3^y\x1b[8$z")  # Ctrl+Home, Ctrl+Delete, Shift+End
        self.typed(pane, "Ctrl+Home, Ctrl+Delete, y, Shift+End and z", "yxcz", 4)
        pane.key("C-u")
        pane.line("A")
        self.assertEqual(pane.status(), 0)

    def test_the_keypad_in_keypad_transmit_mode(self):
        self.touch("one.zip")
        pane = self.start_on("rxvt-unicode")
        pane.type("xone.zip")
        # With Num Lock off, as rxvt sends them: Home and Delete; then Enter.
        self.send(pane, b"\x1bOw\x1bOn")
        self.typed(pane, "the keypad's Home and Delete", "one.zip", 0)
        self.send(pane, b"\x1bOM")
        self.add_prompt(pane, "the Add prompt", self.default + "one.zip", True, "one.zip")
        pane.line("n")
        self.name_prompt(pane, "the name prompt again")
        pane.line("A")
        self.assertEqual(pane.status(), 0)

    def test_a_soft_hyphen_in_a_name_is_shown(self):
        # Width 1 to the C library, nothing to some terminals: shown as the stand-in.
        self.touch("a\u00adb.txt", "ab.txt")
        shown = {b"a\xc2\xadb.txt": "a\ufffdb.txt", b"ab.txt": "ab.txt"}
        order = [shown[n] for n in self.order(b".txt")]
        pane = self.start_on("xterm-256color")
        pane.line("a*.txt")
        self.add_prompt(pane, "the first Add prompt", self.default + order[0], True, "a*.txt")
        pane.line("A")
        self.name_prompt(pane, "both listed, told apart", order)
        pane.line("A")
        self.assertEqual(pane.status(), 0)

    def test_a_dropped_path_is_offered_as_the_file_it_names(self):
        self.touch("field report.txt", "a.zip")
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        # As a file manager drops it on a terminal: in quotes, with a blank after it.
        dropped = "'%sfield report.txt' " % self.default
        pane.paste(dropped)
        pane.expect("the path dropped", screen({**header(self.default), 21: PROMPT + dropped.rstrip()}),
                    (width(PROMPT + dropped), 20))
        pane.line()
        self.add_prompt(pane, "the file it names", self.default + "field report.txt", True,
                        dropped.rstrip())
        pane.line("y")
        self.name_prompt(pane, "the name prompt after it", ["field report.txt"])
        pane.line()
        self.assertEqual(pane.status(), 1)
        self.assertEqual(self.list_file(), (self.default + "field report.txt\r\n").encode())

    def test_the_names_of_the_last_run_come_back_with_up(self):
        self.touch("one.zip")
        state = os.path.join(self.folder, "state")
        env = ["-u", "KORVELD_HISTORY", "XDG_STATE_HOME=" + state]
        pane = self.start(["COM1", "9600", "Z", self.default], env=env)
        self.name_prompt(pane, "the first run's prompt")
        pane.line("one.zip")
        self.add_prompt(pane, "the first run's match", self.default + "one.zip", True, "one.zip")
        pane.line("n")
        self.name_prompt(pane, "the first run's next prompt")
        pane.line("A")
        self.assertEqual(pane.status(), 0)
        history = os.path.join(state, "korveld", "history")
        with open(history, "rb") as f:
            self.assertEqual(f.read(), b"one.zip\nA\n")
        self.assertEqual(os.stat(history).st_mode & 0o777, 0o600)

        pane = self.start(["COM1", "9600", "Z", self.default], env=env)
        self.name_prompt(pane, "the second run's prompt")
        pane.key("Up")
        self.name_prompt(pane, "the last name", typed="A")
        pane.key("Up")
        self.name_prompt(pane, "the name before it", typed="one.zip")
        pane.line()
        self.add_prompt(pane, "its match", self.default + "one.zip", True, "one.zip")
        pane.line("y")
        self.name_prompt(pane, "the second run's next prompt", ["one.zip"])
        pane.line()
        self.assertEqual(pane.status(), 1)
        with open(history, "rb") as f:
            self.assertEqual(f.read(), b"one.zip\nA\none.zip\n")

    def test_no_byte_of_the_programs_text_goes_onto_a_serial_line(self):
        # The line: a pseudo-terminal of the test's own, as picocom --send-cmd gives a command
        # its serial port for standard input and output. Its far end must read nothing.
        far, near = os.openpty()
        self.addCleanup(os.close, far)
        self.addCleanup(os.close, near)
        os.set_blocking(far, False)
        line = shlex.quote(os.ttyname(near))
        usage = ["", "SYNTAX:", "",
                 "KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]",
                 "        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]"]
        cases = [
            ("five arguments, standard input and output on the line",
             ["/dev/ttyUSB0", "115200", "Z", "a.zip", "b.zip"], "<>%s >&0" % line, usage),
            ("--help, standard output on the line", ["--help"], ">" + line, usage),
            ("--version, standard output on the line", ["--version"], ">" + line,
             ["korveld " + os.environ["KORVELD_VERSION"]]),
        ]
        for what, args, redirect, text in cases:
            with self.subTest(what):
                pane = self.pane()
                pane.open("%s %s %s; echo \"status $?\"; exec sleep 600" % (
                    shlex.quote(KORVELD), " ".join(shlex.quote(a) for a in args), redirect),
                    80, ROWS, self.folder)
                # Shown on the terminal, from its first row on.
                pane.expect("the text on the terminal",
                            screen({**dict(enumerate(text, 1)), len(text) + 1: "status 0"}),
                            (0, len(text) + 1))
                try:
                    self.fail("on the line: %r" % os.read(far, 4096))
                except BlockingIOError:
                    pass
                pane.kill()
        # A file is no terminal: the text stays standard output.
        written = os.path.join(self.folder, "out")
        pane = self.start(["--help"], redirect=">" + shlex.quote(written))
        self.assertEqual(pane.status(), 0)
        with open(written, "rb") as f:
            self.assertEqual(f.read(), "\r\n".join(usage).encode() + b"\r\n")
        self.assertNotIn("SYNTAX:", "\n".join(pane.shown()))


def main():
    global KORVELD, TMUX
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    KORVELD = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest and not rest[0].startswith("-"):
        TMUX = rest.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
