"""A program on a pseudo-terminal of its own, its output applied to a terminal that knows only
one terminfo entry (terminfo_screen.EntryTerminal), for tests and benchmarks that wait for what
that terminal shows."""

import fcntl
import os
import select
import struct
import subprocess
import termios
import time

from terminfo_screen import EntryTerminal
from tmux_pane import differences


class PtyRun:
    def __init__(self, program, term, args, folder, env, timeout, rows=25, columns=80):
        self.term = term
        self.timeout = timeout
        self.terminal = EntryTerminal(term, rows, columns)
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        # The terminal becomes the program's controlling terminal, which it opens as /dev/tty.
        self.process = subprocess.Popen(
            [program, *args], stdin=slave, stdout=slave, stderr=slave, cwd=folder, env=env,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.output = b""

    def read(self, wait):
        """Takes what the program wrote, waiting at most `wait` seconds for the first bytes;
        False once the terminal has closed."""
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: the program has ended and the terminal closed
            return False
        if not data:
            return False
        self.output += data
        self.terminal.feed(data)
        return True

    def expect(self, what, rows, cursor):
        """Waits until the terminal shows `rows` with the cursor shown at `cursor` (x, y) and no
        sequence left open; fails with the rows that differ."""
        terminal = self.terminal
        deadline = time.monotonic() + self.timeout
        while True:
            shown = terminal.shown()
            if shown == rows and terminal.cursor() == cursor and not terminal.pending and \
                    terminal.modes["cursor"] == "shown":
                return
            if time.monotonic() > deadline:
                break
            self.read(0.05)
        raise AssertionError("%s (TERM=%s): the screen differs\n%s\n  cursor expected %s, "
                             "shown %s (%s)\n  errors: %s"
                             % (what, self.term, differences(rows, shown), cursor,
                                terminal.cursor(), terminal.modes["cursor"], terminal.errors[:5]))

    def send(self, data):
        os.write(self.master, data)

    def finish(self):
        """Reads to the end of the output; the exit status."""
        deadline = time.monotonic() + self.timeout
        while self.read(0.05):
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("the program did not end")
        os.close(self.master)
        return self.process.wait(self.timeout)
