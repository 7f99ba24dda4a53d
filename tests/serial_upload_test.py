#!/usr/bin/env python3
"""A whole upload: korveld on a terminal builds the list and the files travel over a serial line.

Usage: serial_upload_test.py KORVELD VEMZO2 [TMUX] [unittest options]

korveld runs in tmux at 80 x 25 in a scratch folder of five files that match one pattern, with
the folder of VEMZO2 (the reference transfer program) first on PATH. The serial line is a
pseudo-terminal made by socat; at its far end an lrzsz receiver writes into a folder of its
own. The test answers the prompts as it reads them from the screen, accepts four files and
rejects one, ends the list, and then compares what arrived, byte for byte and in list order,
with the files korveld wrote into upload.lst.

The receiver talks to socat over a socket pair rather than over a second pseudo-terminal: rz
and rb flush their terminal when they end, which on a pseudo-terminal can throw away their
last acknowledgement before socat has read it, and the sender would wait for it.

Every process (the tmux server, socat and the receiver) is killed when a test ends, pass or
fail; every wait is bounded. Needs tmux, socat and lrzsz; no terminal, no input.
"""

import os
import random
import re
import shlex
import shutil
import sys
import time
import unittest

# The serial line and its receivers are those of the transfer program's own tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
from hermetic import LRZSZ, VEMZO2_TOOLS, environment  # noqa: E402
from serial_line import Line as SerialLine, Receivers  # noqa: E402
from tmux_pane import TmuxPane, short_folder  # noqa: E402

KORVELD = None
VEMZO2 = None
TMUX = None

WAIT = 10        # seconds, for a screen to show what is expected
TRANSFER = 120   # seconds, for korveld to end once the list is closed
GRACE = 5        # seconds the receiver is given to end after korveld has ended

NAME_PROMPT = "Filename (A=Abort Upload)? :"
ADD_PROMPT = re.compile(r"^Add - (.*)\(Y,n,([aq])\)\?$")
PATTERN = "*.dat"
PROTOCOL = {"Z": "ZMODEM", "Y": "YMODEM", "X": "XMODEM"}


class Line(Receivers):
    """The serial line: a pseudo-terminal at `port`, joined by socat to a receiver script that
    runs one lrzsz receiver in its own folder, logging what it prints and its exit status.
    socat starts the receiver only once the port has been opened (wait-slave): rz left waiting
    while the list is typed would fall back from ZMODEM to YMODEM, and sz would follow it."""

    def __init__(self, test, folder, receiver):
        super().__init__(folder, receiver)
        self.pty = SerialLine(test, folder, self.address, lazy=True)
        # The port is named as udev names a USB adapter, by a link under serial/by-id to the
        # device: a name of more than 60 bytes.
        by_id = os.path.join(folder, "serial", "by-id")
        os.makedirs(by_id)
        self.device = os.path.join(by_id, "usb-FTDI_FT232R_USB_UART_A10K-if00-port0")
        os.symlink(os.path.realpath(self.pty.port), self.device)
        test.assertGreater(len(self.device), 60)

    def ended(self, seconds):
        return self.pty.ended(seconds)


class Pane(TmuxPane):
    """korveld in the one pane of a private tmux server; the pane stays when the program ends,
    so that its exit status and its last screen can be read."""

    def __init__(self, test, folder):
        # PATH: korveld, vemzo2.exe and what vemzo2.exe runs; nothing else.
        env = environment(folder, VEMZO2_TOOLS + LRZSZ + ("env",), [KORVELD, VEMZO2],
                          LC_ALL="C.UTF-8")
        super().__init__(TMUX, os.path.join(folder, "tmux.sock"), env, WAIT, "up")
        test.addCleanup(self.kill)

    def start(self, cwd, args):
        command = "exec env TERM=screen %s" % " ".join(shlex.quote(a) for a in ["korveld", *args])
        self.open(command, 80, 25, cwd)

    def by_row(self):
        """The 25 rows, 1-based: by_row()[21] is screen row 21."""
        return [""] + self.shown()


class SerialUpload(unittest.TestCase):
    def setUp(self):
        # socat takes the folder inside its addresses, where , : ! and blanks are special.
        self.folder = short_folder("upload-", 80)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        rnd = random.Random(1)
        self.files = {
            "notes.dat": b"plain text, lines ending in LF\n" * 30,
            "with space.dat": b"a name with a space in it\n",
            "random.dat": rnd.randbytes(1024 * 1024),
            "empty.dat": b"",
            "reject.dat": b"the one the user turns down\n",
        }
        for name, data in self.files.items():
            with open(os.path.join(self.up, name), "wb") as f:
                f.write(data)
        # Does not match the pattern: neither the list file nor this.
        with open(os.path.join(self.up, "other.txt"), "wb") as f:
            f.write(b"never offered\n")
        self.line_dir = os.path.join(self.folder, "line")
        os.mkdir(self.line_dir)

    def wait_for(self, pane, what, test):
        """Polls the screen until test(rows) gives something other than None."""
        deadline = time.monotonic() + WAIT
        while True:
            rows = pane.by_row()
            found = test(rows)
            if found is not None:
                return found
            if time.monotonic() > deadline or pane.dead_status() is not None:
                self.fail("waiting for %s; the screen:\n%s" % (what, "\n".join(rows[1:])))
            time.sleep(0.05)

    def name_prompt(self, pane):
        self.wait_for(pane, "the name prompt",
                      lambda r: True if r[21] == NAME_PROMPT and r[22] == "" else None)

    def answer_matches(self, pane, answers):
        """Answers every Add prompt of one search with answers[name] (None: reject with N);
        returns the names in the order they were offered."""
        offered = []
        while len(offered) < len(answers):
            def next_prompt(rows):
                m = ADD_PROMPT.match(rows[22])
                if m and m.group(1) not in offered:
                    return m.group(1), m.group(2)
                return None
            name, last = self.wait_for(pane, "the Add prompt after %s" % offered, next_prompt)
            self.assertEqual(last, "q" if offered else "a", "the prompt for " + name)
            self.assertIn(name, answers, "offered a file that does not match")
            offered.append(name)
            pane.line("N" if answers[name] is None else answers[name])
        return offered

    def finish(self, pane):
        """Ends the list with an empty name; returns korveld's exit status."""
        self.name_prompt(pane)
        pane.line("")
        return pane.exit_status(lambda: "the screen:\n" + "\n".join(pane.shown()), TRANSFER)

    def list_file(self):
        with open(os.path.join(self.up, "upload.lst"), "rb") as f:
            return f.read()

    def upload(self, kind, receiver, must_end):
        line = Line(self, self.line_dir, receiver)
        pane = Pane(self, self.folder)
        pane.start(self.up, [line.device, "115200", kind])
        self.name_prompt(pane)
        pane.line(PATTERN)
        # Accepted with an empty answer, Y and y; the one named reject.dat turned down.
        answers = {"notes.dat": "", "with space.dat": "Y", "random.dat": "y", "empty.dat": "",
                   "reject.dat": None}
        offered = self.answer_matches(pane, answers)
        status = self.finish(pane)

        self.assertEqual(status, 1)
        accepted = [name for name in offered if answers[name] is not None]
        self.assertEqual(self.list_file(), b"".join(n.encode() + b"\r\n" for n in accepted))
        # The transfer program says what it sent in its last line on the screen.
        shown = pane.history()
        total = sum(len(self.files[name]) for name in accepted)
        self.assertRegex(shown, r"vemzo2\.exe: sent 4 files \(%d bytes\) to %s at 115200 baud "
                         r"\(%s\) in \d+\.\d s" % (total, re.escape(line.device), PROTOCOL[kind]))
        # Each file's line before it, in list order.
        self.assertEqual(re.findall(r"^file \d of 4: .*$", shown, re.M),
                         ["file %d of 4: %s (%d bytes)" % (i + 1, name, len(self.files[name]))
                          for i, name in enumerate(accepted)])
        # The protocol asked for, not a fallback: sb and sz in YMODEM mode count sectors.
        self.assertEqual("Ymodem sectors" in shown, kind == "Y", shown)
        ended = line.ended(GRACE)
        self.assertEqual(line.announced(), [n.encode() for n in accepted], line.log()[-2000:])
        self.assertEqual(line.files(), {n.encode(): self.files[n] for n in accepted})
        if must_end:
            self.assertTrue(ended, "the receiver did not end: %r" % line.log()[-500:])
        if ended:
            self.assertEqual(line.statuses(), [0])

    def test_zmodem(self):
        # sz ends with "OO" and then flushes the line; a pseudo-terminal may drop those two
        # bytes, and rz then waits 30 s for them. Every file is closed by then, so the
        # receiver is not required to have ended.
        self.upload("Z", ["rz", "-y", "-b"], must_end=False)

    def test_ymodem(self):
        self.upload("Y", ["rb", "-y", "-b"], must_end=True)

    def test_xmodem_one_file(self):
        """XMODEM carries no name: rx is told it. 1 MiB is whole 128-byte blocks, so nothing
        is padded."""
        line = Line(self, self.line_dir, ["rx", "-b", "random.dat"])
        pane = Pane(self, self.folder)
        pane.start(self.up, [line.device, "115200", "X"])
        self.name_prompt(pane)
        pane.line("random.dat")
        self.assertEqual(self.answer_matches(pane, {"random.dat": ""}), ["random.dat"])
        self.assertEqual(self.finish(pane), 1)
        self.assertEqual(self.list_file(), b"random.dat\r\n")
        self.assertRegex(pane.history(), r"vemzo2\.exe: sent 1 file \(1048576 bytes\) to %s at "
                         r"115200 baud \(XMODEM\) in \d+\.\d s" % re.escape(line.device))
        self.assertTrue(line.ended(GRACE), "the receiver did not end: %r" % line.log()[-500:])
        self.assertEqual(line.statuses(), [0])
        self.assertEqual(line.files(), {b"random.dat": self.files["random.dat"]})


def main():
    global KORVELD, VEMZO2, TMUX
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    KORVELD, VEMZO2 = os.path.abspath(args.pop(0)), os.path.abspath(args.pop(0))
    if args and not args[0].startswith("-"):
        TMUX = args.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    if os.path.basename(VEMZO2) != "vemzo2.exe":
        sys.exit("VEMZO2 must be a file named vemzo2.exe: korveld looks for that name on PATH")
    missing = [tool for tool in ("socat", "sz", "rz") if shutil.which(tool) is None]
    if missing:
        sys.exit("serial_upload_test.py needs %s: apt-get install socat lrzsz"
                 % " and ".join(missing))
    unittest.main(argv=[sys.argv[0], *args])


if __name__ == "__main__":
    main()
