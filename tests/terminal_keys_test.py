#!/usr/bin/env python3
"""korveld in tmux with TERM forced to other terminals' entries: the keypad transmit mode it
sets and gives back, the keys st and rxvt-unicode send (written to the pane as those terminals
send them), and a name holding a soft hyphen.

Usage: terminal_keys_test.py KORVELD [TMUX] [unittest options]

tmux draws what korveld writes (every entry here moves the cursor and erases with the same
ECMA-48 sequences tmux understands), keeps the keypad modes it was set to (#{keypad_flag},
#{keypad_cursor_flag}) and writes to the pane the bytes given with send-keys -H.
"""

import os
import shlex
import shutil
import sys
import tempfile
import unittest

from tmux_pane import TmuxPane, environment, screen

TIMEOUT = 5
KORVELD = None
TMUX = None

INSTRUCTION = "Enter names to upload, including path if different from default"
PROMPT = "Filename (A=Abort Upload)? :"


class TerminalKeys(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="korveld-keys-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.assertLess(len(self.folder), 40, "scratch folder path too long for the layout")
        os.mkdir(os.path.join(self.folder, "bin"))
        stub = os.path.join(self.folder, "bin", "vemzo2.exe")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(stub, 0o755)
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        self.default = self.up + "/"
        self.head = {1: INSTRUCTION, 2: "Default Path = " + self.default, 3: "UPLOAD LIST",
                     4: "============"}

    def start(self, term):
        pane = TmuxPane(TMUX, os.path.join(self.folder, "tmux-%s.sock" % term),
                        environment(PATH=os.path.join(self.folder, "bin") + ":/usr/bin:/bin",
                                    HOME=self.folder),
                        TIMEOUT, "keys")
        self.addCleanup(pane.kill)
        pane.open("exec /usr/bin/env TERM=%s %s COM1 9600 Z %s"
                  % (term, shlex.quote(KORVELD), shlex.quote(self.default)), 80, 25,
                  self.folder)
        self.prompt(pane, "the first name prompt", "")
        return pane

    def prompt(self, pane, what, typed, cursor=None):
        pane.expect("%s: %s" % (pane.socket, what), screen({**self.head, 21: PROMPT + typed}),
                    (len(PROMPT) + (len(typed) if cursor is None else cursor), 20))

    @staticmethod
    def send(pane, data):
        """Writes bytes to the pane's program as a terminal's keyboard would."""
        pane.key("-H", *("%02x" % b for b in data))

    def test_keypad_transmit_mode_is_set_while_korveld_holds_the_terminal(self):
        # (entry, keypad_flag, keypad_cursor_flag) while held: rxvt's smkx sets only the keypad.
        for term, keypad, cursor in (("st-256color", "1", "1"), ("rxvt-unicode", "1", "0"),
                                     ("xterm-256color", "1", "1"), ("linux", "0", "0")):
            with self.subTest(term=term):
                pane = self.start(term)
                self.assertEqual(pane.query("#{keypad_flag} #{keypad_cursor_flag}"),
                                 "%s %s" % (keypad, cursor))
                pane.line("A")
                self.assertEqual(pane.exit_status(), 0)
                self.assertEqual(pane.query("#{keypad_flag} #{keypad_cursor_flag}"), "0 0",
                                 "keypad transmit mode left on")

    def test_the_keys_st_sends_outside_keypad_transmit_mode(self):
        pane = self.start("st-256color")
        pane.type("abc")
        self.send(pane, b"\x1b[H")  # Home
        self.prompt(pane, "Home", "abc", 0)
        self.send(pane, b"\x1b[P")  # Delete
        self.prompt(pane, "Delete", "bc", 0)
        self.send(pane, b"\x1b[3~\x1b[4~")  # Delete and End in keypad transmit mode
        self.prompt(pane, "Delete and End", "c")
        pane.key("C-u")
        pane.line("A")
        self.assertEqual(pane.exit_status(), 0)

    def test_rxvts_modified_keys_and_the_key_after_them(self):
        pane = self.start("rxvt-unicode")
        pane.type("abc")
        self.send(pane, b"\x1b[D\x1b[D")
        self.prompt(pane, "Left twice", "abc", 1)
        # Shift+Delete, then a key typed at once: both are keys.
        self.send(pane, b"\x1b[3$x")
        self.prompt(pane, "Shift+Delete and x", "axc", 2)
        self.send(pane, b"\x1b[7^\x1b[3^y\x1b[8$z")  # Ctrl+Home, Ctrl+Delete, Shift+End
        self.prompt(pane, "Ctrl+Home, Ctrl+Delete, y, Shift+End and z", "yxcz")
        pane.key("C-u")
        pane.line("A")
        self.assertEqual(pane.exit_status(), 0)

    def test_the_keypads_enter_in_keypad_transmit_mode(self):
        open(os.path.join(self.up, "one.zip"), "w").close()
        pane = self.start("xterm-256color")
        pane.type("one")
        self.send(pane, b"\x1bOn")  # the keypad's full stop
        pane.type("zip")
        self.send(pane, b"\x1bOM")  # the keypad's Enter
        add = "Add - %sone.zip(Y,n,a)?" % self.default
        pane.expect("the Add prompt", screen({**self.head, 21: PROMPT + "one.zip", 22: add}),
                    (len(add), 21))
        pane.line("n")
        self.prompt(pane, "the name prompt again", "")
        pane.line("A")
        self.assertEqual(pane.exit_status(), 0)

    def test_a_soft_hyphen_in_a_name_is_shown(self):
        # Width 1 to the C library, nothing to some terminals: shown as the stand-in.
        open(os.path.join(self.up, "a\u00adb.txt"), "w").close()
        open(os.path.join(self.up, "ab.txt"), "w").close()
        pane = self.start("xterm-256color")
        pane.line("a*.txt")
        with os.scandir(self.up) as entries:
            order = [e.name for e in entries]
        shown = {"a\u00adb.txt": "a\ufffdb.txt", "ab.txt": "ab.txt"}
        add = "Add - %s%s(Y,n,a)?" % (self.default, shown[order[0]])
        pane.expect("the first Add prompt", screen({**self.head, 21: PROMPT + "a*.txt",
                                                    22: add}), (len(add), 21))
        pane.line("A")
        listed = {5 + i: shown[name] for i, name in enumerate(order)}
        pane.expect("both listed, told apart", screen({**self.head, **listed, 21: PROMPT}),
                    (len(PROMPT), 20))
        pane.line("A")
        self.assertEqual(pane.exit_status(), 0)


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
