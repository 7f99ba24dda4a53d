#!/usr/bin/env python3
"""korveld on a terminal of one terminfo type: over a whole scripted run, every byte it writes
is a capability string of that type's entry (infocmp; the parameterised ones with the rows,
columns and colours a screen can need) or printable text, and what those capabilities do, as
terminfo describes them, leaves the screens the run must show.

Usage: terminfo_check_test.py KORVELD TERM [unittest options]

The program runs on a pseudo-terminal of its own at 80 x 25 with TERM set, in a scratch folder,
and is typed at with the entry's own key strings (those of keypad transmit mode, which the
program must set where the entry has it), or control keys where the entry has none that is a
control sequence. Its output
goes through terminfo_screen.EntryTerminal, and each wait is for what that screen shows.
"""

import curses
import os
import sys
import time
import unittest

from pty_run import PtyRun
from scratch_run import PROMPT, header, scratch_folder
from tmux_pane import screen

TIMEOUT = 10  # seconds, for every single wait
KORVELD = None
TERM = None



class EveryByteIsTheEntrys(unittest.TestCase):
    def setUp(self):
        self.folder = scratch_folder(self, "korveld-terminfo-")
        self.up = os.path.join(self.folder, "up")
        self.env = {"PATH": os.path.join(self.folder, "bin") + ":/usr/bin:/bin",
                    "HOME": self.folder, "TERM": TERM,
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}

    @staticmethod
    def key(name, control):
        """The entry's string for a key when it is a control sequence (ESC [ or ESC O); else,
        and for the keys of vt52 (ESC and a letter, which are Alt with the letter here) or
        adm3a (control bytes, which are editing keys here), the control key that does the
        same."""
        string = curses.tigetstr(name)
        return string if string and string[:2] in (b"\x1b[", b"\x1bO") else control

    def test_a_whole_run(self):
        names = ["f%02d.dat" % i for i in range(1, 19)] + ["a\u00adb.txt"]
        for name in names:
            open(os.path.join(self.up, name), "w").close()
        with os.scandir(self.up) as entries:
            dat = [e.name for e in entries if e.name.endswith(".dat")]
        default = self.up + "/"
        head = header(default)
        run = PtyRun(KORVELD, TERM, ["COM1", "9600", "Z", default], self.folder, self.env,
                     TIMEOUT)
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        terminal = run.terminal
        left = self.key("kcub1", b"\x02")
        home = self.key("khome", b"\x01")
        end = self.key("kend", b"\x05")
        delete = self.key("kdch1", b"\x04")

        def prompt(what, typed, rows=None, cursor=None):
            run.expect(what, screen({**head, **(rows or {}), 21: PROMPT + typed}),
                       (cursor if cursor is not None else len(PROMPT + typed), 20))

        prompt("the first name prompt", "")
        if terminal.has("smkx"):
            self.assertEqual(terminal.modes["keypad"], "on", "keypad transmit mode not set")
        run.send(b"f0")
        prompt("typed", "f0")
        bells = terminal.bells
        run.send(b"\t")
        deadline = time.monotonic() + TIMEOUT
        while terminal.bells == bells and time.monotonic() < deadline:
            run.read(0.05)
        self.assertGreater(terminal.bells, bells, "Tab with nothing to add rang no bell")
        run.send(b"\t")
        candidates = sorted(n for n in names if n.startswith("f0"))
        listed = {22: "  ".join(candidates)}  # until the line ends
        prompt("the candidates", "f0", listed)
        run.send(b"1xy" + left + left)
        prompt("Left twice", "f01xy", listed, len(PROMPT) + 3)
        run.send(home)
        prompt("Home", "f01xy", listed, len(PROMPT))
        run.send(delete)
        prompt("Delete", "01xy", listed, len(PROMPT))
        run.send(end + b"\x7f\x7f")
        prompt("End and Backspace twice", "01", listed)
        run.send(b"\x15no.such\r")
        run.expect("not found", screen({**head, 21: PROMPT + "no.such",
                                        22: "Path or file not found"}), (22, 21))
        prompt("the name prompt again", "")
        run.send(b"*.dat\r")
        first = "Add - %s%s(Y,n,a)?" % (default, dat[0])
        run.expect("the first Add prompt", screen({**head, 21: PROMPT + "*.dat", 22: first}),
                   (len(first), 21))
        run.send(b"A\r")
        listed = {5 + i: name for i, name in enumerate(dat[-15:])}
        prompt("every match added, the list scrolled", "", listed)
        run.send(b"*.txt\r")
        shown = "Add - %sa\ufffdb.txt(Y,n,a)?" % default
        run.expect("the soft hyphen shown", screen({**head, **listed, 21: PROMPT + "*.txt",
                                                    22: shown}), (len(shown), 21))
        run.send(b"\r")
        listed = {5 + i: name for i, name in enumerate(dat[-14:] + ["a\ufffdb.txt"])}
        prompt("the last file added", "", listed)
        run.send(b"\r")
        self.assertEqual(run.finish(), 1)

        self.assertEqual(terminal.pending, b"", "the output ends inside a sequence")
        self.assertEqual(terminal.errors, [], "bytes that are not the entry's")
        self.assertEqual(terminal.modes["cursor"], "shown")
        self.assertEqual(terminal.modes["keypad"], "off")
        with open(os.path.join(self.folder, "upload.lst"), "rb") as f:
            self.assertEqual(f.read().count(b"\r\n"), 19)
        print("TERM=%s: %d bytes, capabilities used: %s"
              % (TERM, len(run.output), " ".join(sorted(terminal.used))), file=sys.stderr)


if __name__ == "__main__":
    KORVELD, TERM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
