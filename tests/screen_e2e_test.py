#!/usr/bin/env python3
"""korveld in GNU screen, a second terminal emulator beside tmux: a session of its own (its
socket folder in a scratch folder, no configuration file) attached to a terminal of 80 x 25,
korveld run in it with TERM=screen, typed at with screen's stuff, read with its hardcopy, and every screen of the run compared row for row
with the one expected, while the cursor moves the shortest ways the entry has.

Usage: screen_e2e_test.py KORVELD SCREEN [unittest options]
"""

import fcntl
import os
import subprocess
import struct
import sys
import termios
import threading
import unittest

from scratch_run import (PROMPT, expect_rows, header, scratch_folder, shell_command, touch,
                         written_status)
from tmux_pane import screen, wait_for

TIMEOUT = 10
KORVELD = SCREEN = None


class InGnuScreen(unittest.TestCase):
    def setUp(self):
        self.folder = scratch_folder(self, "korveld-screen-")
        self.up = os.path.join(self.folder, "up")
        sockets = os.path.join(self.folder, "sockets")
        os.mkdir(sockets, 0o700)
        self.env = {"PATH": os.path.join(self.folder, "bin") + ":/usr/bin:/bin",
                    "HOME": self.folder, "SCREENDIR": sockets, "TERM": "xterm-256color",
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        self.copy = os.path.join(self.folder, "hardcopy")

    @staticmethod
    def drain(master):
        try:
            while os.read(master, 65536):
                pass
        except OSError:  # the session has ended
            pass
        os.close(master)

    def screen(self, *args):
        return subprocess.run([SCREEN, "-S", "korveld", "-X", *args], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)

    def stuff(self, data):
        # stuff takes screen's own escapes: a backslash or caret typed must be escaped.
        self.screen("stuff", data.replace("\\", "\\\\").replace("^", "\\^"))

    def shown(self):
        if os.path.exists(self.copy):
            os.remove(self.copy)
        self.screen("hardcopy", self.copy)
        wait_for("screen's hardcopy", lambda: os.path.exists(self.copy), TIMEOUT)
        with open(self.copy, encoding="utf-8", errors="replace") as f:
            rows = [row.rstrip(" ") for row in f.read().split("\n")[:25]]
        return rows + [""] * (25 - len(rows))

    def expect(self, what, rows):
        expect_rows(what, self.shown, rows, TIMEOUT)

    def test_a_run(self):
        names = ["f%02d.dat" % i for i in range(1, 19)]
        order = touch(self.up, names)
        default = self.up + "/"
        status = os.path.join(self.folder, "status")
        command = shell_command(KORVELD, "screen", default, status)
        # screen attached to a terminal of 80 x 25 of the test's own, whose output is drained.
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        session = subprocess.Popen(
            [SCREEN, "-S", "korveld", "-c", os.devnull, "/bin/sh", "-c", command],
            env=self.env, cwd=self.folder, stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        threading.Thread(target=self.drain, args=(master,), daemon=True).start()
        self.addCleanup(lambda: session.poll() is None and self.screen("quit"))
        wait_for("the session", lambda: self.screen("select", "0").returncode == 0, TIMEOUT)
        head = header(default)

        def prompt(what, typed, listed=()):
            self.expect(what, screen({**head, **{5 + i: n for i, n in enumerate(listed)},
                                      21: PROMPT + typed}))

        prompt("the first name prompt", "")
        # Typed, then edited with Home, Delete, End, Left and Backspace.
        self.stuff("abcdef")
        prompt("typed", "abcdef")
        self.stuff("\x1b[1~\x1b[3~x\x1b[4~\x1b[D\x7fzz")
        prompt("edited", "xbcdzzf")
        self.stuff("\x1b[4~\x15*.dat\r")
        add = "Add - %s%s(Y,n,a)?" % (default, order[0])
        self.expect("the first Add prompt", screen({**head, 21: PROMPT + "*.dat", 22: add}))
        self.stuff("y\r")
        add = "Add - %s%s(Y,n,q)?" % (default, order[1])
        self.expect("the second Add prompt",
                    screen({**head, 5: order[0], 21: PROMPT + "*.dat", 22: add}))
        self.stuff("A\r")  # not an answer here: the file is skipped
        self.expect("the third Add prompt",
                    screen({**head, 5: order[0], 21: PROMPT + "*.dat",
                            22: "Add - %s%s(Y,n,q)?" % (default, order[2])}))
        self.stuff("q\r")
        prompt("one added", "", order[:1])
        self.stuff("*.dat\rA\r")
        listed = (order[:1] + order)[-15:]
        prompt("every file added, the list scrolled", "", listed)
        self.stuff("\r")

        self.assertEqual(written_status(status, TIMEOUT), "1")


if __name__ == "__main__":
    KORVELD, SCREEN = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
