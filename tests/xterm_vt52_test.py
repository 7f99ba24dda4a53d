#!/usr/bin/env python3
"""korveld with TERM=vt52 on a real VT52: xterm in its VT52 mode, on a private X server (Xvfb),
typed at with xdotool. The screen is read as text with xterm's print-immediate action (bound to
a key), and compared row for row with the one expected: no byte of a sequence the vt52 entry
lacks (an ECMA-48 attribute or erase) may be left on it.

Usage: xterm_vt52_test.py KORVELD XVFB XTERM XDOTOOL [unittest options]
"""

import glob
import os
import subprocess
import sys
import unittest

from scratch_run import (PROMPT, expect_rows, header, scratch_folder, shell_command, touch,
                         written_status)
from tmux_pane import screen, wait_for

TIMEOUT = 10
KORVELD = XVFB = XTERM = XDOTOOL = None


class XtermVt52(unittest.TestCase):
    def setUp(self):
        self.folder = scratch_folder(self, "korveld-vt52-")
        self.up = os.path.join(self.folder, "up")
        # A private X server on a display number it picks itself.
        read, write = os.pipe()
        self.server = subprocess.Popen([XVFB, "-displayfd", str(write), "-nolisten", "tcp",
                                        "-screen", "0", "1024x768x24"], pass_fds=[write],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(self.stop, self.server)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb did not start")
        self.env = {"PATH": os.path.join(self.folder, "bin") + ":/usr/bin:/bin",
                    "HOME": self.folder, "DISPLAY": ":" + number, "LANG": "C", "LC_ALL": "C"}
        self.dumps = os.path.join(self.folder, "screen")

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait(TIMEOUT)

    def xdotool(self, *args):
        subprocess.run([XDOTOOL, *args], env=self.env, check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def shown(self):
        """The screen's rows as xterm prints them, trailing blanks removed."""
        for old in glob.glob(self.dumps + "*"):
            os.remove(old)
        self.xdotool("key", "F12")
        files = wait_for("xterm's print of the screen",
                         lambda: glob.glob(self.dumps + "*"), TIMEOUT)
        def whole():
            # Written once the whole screen is in it: the 25 rows end in a line feed each.
            with open(files[0], errors="replace") as f:
                text = f.read()
            return text if text.count("\n") >= 25 else None

        rows = [row.rstrip(" ") for row in wait_for("the whole print", whole,
                                                     TIMEOUT).split("\n")[:25]]
        return rows + [""] * (25 - len(rows))

    def expect(self, what, rows):
        expect_rows(what, self.shown, rows, TIMEOUT)

    def test_a_run_on_a_vt52(self):
        order = touch(self.up, ("one.zip", "two.zip"))
        default = self.up + "/"
        status = os.path.join(self.folder, "status")
        command = shell_command(KORVELD, "vt52", default, status)
        terminal = subprocess.Popen(
            [XTERM, "-ti", "vt52", "-tn", "vt52", "-geometry", "80x25",
             "-xrm", "XTerm*printFileImmediate: " + self.dumps,
             "-xrm", "XTerm*printAttributes: 0",
             "-xrm", "XTerm*VT100.translations: #override <Key>F12: print-immediate()",
             "-e", "/bin/sh", "-c", command],
            env=self.env, cwd=self.folder, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, terminal)
        # The only client of the server.
        window = wait_for("xterm's window", lambda: subprocess.run(
            [XDOTOOL, "search", "--onlyvisible", "--class", "xterm"], env=self.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split(), TIMEOUT,
            lambda: "xterm %s, korveld's status %s" % (
                "running" if terminal.poll() is None else "ended with %s" % terminal.returncode,
                open(status).read() if os.path.exists(status) else "not written"))[-1]
        self.xdotool("windowfocus", "--sync", window.decode())
        head = header(default)

        self.expect("the first name prompt", screen({**head, 21: PROMPT}))
        self.xdotool("type", "--delay", "20", "abcd")
        self.xdotool("key", "ctrl+b", "ctrl+b", "BackSpace", "ctrl+a", "ctrl+d")
        self.expect("typed and edited", screen({**head, 21: PROMPT + "cd"}))
        self.xdotool("key", "ctrl+k")
        self.xdotool("type", "--delay", "20", "*.zip")
        self.xdotool("key", "Return")
        add = "Add - %s%s(Y,n,a)?" % (default, order[0])
        self.expect("the first Add prompt", screen({**head, 21: PROMPT + "*.zip", 22: add}))
        self.xdotool("key", "A", "Return")
        self.expect("both added", screen({**head, 5: order[0], 6: order[1], 21: PROMPT}))
        self.xdotool("key", "Return")
        self.assertEqual(written_status(status, TIMEOUT), "1")


if __name__ == "__main__":
    KORVELD, XVFB, XTERM, XDOTOOL = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])
