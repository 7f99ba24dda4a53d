#!/usr/bin/env python3
"""korveld started from inside the terminal programs serial users work in: picocom, minicom,
GNU screen and tio, each holding the line with its own lock, as the README's recipes say.

Usage: terminal_programs_test.py KORVELD VEMZO2 [TMUX] [unittest options]

The line is a pseudo-terminal made by socat; at its far end a shell at its prompt stands for
the device's console, in a folder that receives the files. The terminal program runs in tmux at
100 x 30; the test types at it, starts korveld the program's way, answers korveld's prompts
from its screen, and then compares what arrived with what was sent, byte for byte. PATH holds
links to the programs the test runs and nothing else; HOME is a folder of the test's own.

Every process (the tmux server, socat, the shell) is killed when a test ends, pass or fail;
every wait is bounded. Needs tmux, socat, lrzsz, picocom, minicom, screen and tio. The test of
minicom's lock file in the machine's own lock folder runs only where that folder is writable
(as root), under a name no other program uses, and removes what it leaves.
"""

import fcntl
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
from hermetic import LRZSZ, VEMZO2_TOOLS, environment  # noqa: E402
from serial_line import Line, Shell  # noqa: E402
from tmux_pane import TmuxPane, pane_term, wait_for  # noqa: E402

KORVELD = None
VEMZO2 = None
TMUX = None

WAIT = 15        # seconds, for the screen to show what is expected
TRANSFER = 120   # seconds, for a transfer to end
COLUMNS, ROWS = 100, 30
NAME_PROMPT = "Filename (A=Abort Upload)? :"
PROGRAMS = ("picocom", "minicom", "screen", "tio", "socat")

# The README's minicom recipe: korveld in slot J of the protocols, not asking for a name
# (korveld asks), run full screen with its standard input and output on the line; no file
# selection window; the pause keeps what the transfer said on the screen.
MINIRC = """\
pu pname10          NUYYNkorveld
pu pprog10          env VEMZO2_PAUSE=1 VEMZO2_START='rz -y' korveld - %b Z
pu fselw            No
"""


class Pane(TmuxPane):
    def __init__(self, test, socket, env, target):
        super().__init__(TMUX, socket, env, WAIT, target)
        self.test = test

    def screen_text(self):
        return "\n".join(self.shown())

    def until(self, what, probe, timeout=WAIT):
        """Waits until probe(rows) is true; fails with the screen."""
        return wait_for(what, lambda: probe(self.shown()), timeout,
                        lambda: "the screen:\n" + self.screen_text())

    def showing(self, text, timeout=WAIT):
        return self.until(repr(text), lambda rows: any(text in row for row in rows), timeout)

    def in_history(self, text, timeout=WAIT):
        return wait_for(repr(text), lambda: text in self.history(), timeout,
                        lambda: "the screen:\n" + self.screen_text())

    def pick_files(self):
        """At korveld's name prompt: every .dat file, all at once, then the list closed."""
        self.until("korveld's name prompt", lambda rows: any(
            row == NAME_PROMPT for row in rows))
        self.line("*.dat")
        self.until("the first Add prompt", lambda rows: any(
            row.startswith("Add - ") and row.endswith("(Y,n,a)?") for row in rows))
        self.line("A")
        self.until("the name prompt again with the files listed", lambda rows: any(
            row == NAME_PROMPT for row in rows) and sum(row.endswith(".dat") for row in rows)
            == 3)
        self.line("")


class TerminalProgram(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="terminal-programs-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.assertRegex(self.folder, r"^[A-Za-z0-9_./-]+$", "scratch folder unusable by socat")
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        rnd = random.Random(19)
        self.files = {b"big.dat": rnd.randbytes(300 * 1024), b"small.dat": b"small\n",
                      b"zero.dat": b""}
        for name, data in self.files.items():
            with open(os.path.join(os.fsencode(self.up), name), "wb") as f:
                f.write(data)
        screens = os.path.join(self.folder, "screens")
        os.mkdir(screens, 0o700)
        self.env = environment(self.folder, VEMZO2_TOOLS + LRZSZ + PROGRAMS + ("env",),
                               [KORVELD, VEMZO2], LC_ALL="C.UTF-8", TERM=pane_term(),
                               SCREENDIR=screens)
        self.socket = os.path.join(self.folder, "tmux.sock")
        line_dir = os.path.join(self.folder, "line")
        os.mkdir(line_dir)
        self.shell = Shell(line_dir)
        self.line = Line(self, line_dir, self.shell.address, env=self.env, tap=True)
        self.port = self.line.port

    def pane(self, command):
        pane = Pane(self, self.socket, self.env, "main")
        self.addCleanup(pane.kill)
        pane.open(command, COLUMNS, ROWS, self.up)
        return pane

    def two_panes(self, first, second):
        """Two terminals: the session's two windows, made together (tmux 3.3 crashes on a new
        window once the window size is manual)."""
        pane = Pane(self, self.socket, self.env, "main:0")
        self.addCleanup(pane.kill)
        pane.tmux("set-option", "-g", "remain-on-exit", "on", ";",
                  "new-session", "-d", "-s", "main", "-x", str(COLUMNS), "-y", str(ROWS),
                  "-c", self.up, first, ";",
                  "new-window", "-d", "-t", "main:1", "-c", self.up, second, ";",
                  "set-option", "-g", "window-size", "manual")
        pane.rows = ROWS
        other = Pane(self, self.socket, self.env, "main:1")
        other.rows = ROWS
        return pane, other

    def send(self, pane, done):
        """Picks the files at korveld's prompts, waits for `done` once they are sent, and
        checks what vemzo2.exe said and what arrived."""
        pane.pick_files()
        pane.in_history(done, TRANSFER)
        self.assertTold(pane)
        self.assertArrived()

    def assertArrived(self):
        self.assertEqual(self.shell.files(), self.files)

    def assertTold(self, pane, where="standard input and output"):
        """The lines vemzo2.exe writes for the files, in the order of the list, and its
        closing line."""
        shown = pane.history()
        with open(os.path.join(self.up, "upload.lst"), "rb") as f:
            listed = f.read().split(b"\r\n")[:-1]
        self.assertEqual(re.findall(r"^file \d of 3: .*$", shown, re.M), [
            "file %d of 3: %s (%d bytes)" % (i + 1, name.decode(), len(self.files[name]))
            for i, name in enumerate(listed)], shown)
        self.assertRegex(shown, r"vemzo2\.exe: sent 3 files \(307206 bytes\) to %s at 115200 "
                         r"baud \(ZMODEM\) in \d+\.\d s" % re.escape(where))

    def assertLocked(self):
        """The port's flock is held by another process."""
        fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(fd)

    def refusal(self, env=None):
        """vemzo2.exe given the port by name while the terminal program holds it."""
        listed = os.path.join(self.folder, "one.lst")
        with open(listed, "wb") as f:
            f.write(b"small.dat\r\n")
        done = subprocess.run([VEMZO2, self.port, "115200", "Z", "@" + listed], cwd=self.up,
                              env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=WAIT)
        self.assertEqual(done.returncode, 1, done.stderr)
        return done.stderr.decode(errors="replace")

    def start_receiver_by_hand(self, pane):
        """Types rz at the device's prompt, through the terminal program, and waits for its
        first answer: a ZRINIT header, shown as text."""
        pane.line("rz -y")
        pane.showing("**B0100000023be50")


class Picocom(TerminalProgram):
    def start(self):
        pane = self.pane("exec picocom -b 115200 --send-cmd 'korveld - 115200 Z' %s"
                         % shlex.quote(self.port))
        pane.showing("Terminal ready")
        pane.until("picocom's lock", lambda rows: any(
            re.fullmatch(r"nolock is\s*: no", row) for row in rows))
        return pane

    def test_send_command(self):
        pane = self.start()
        self.assertIn("is in use: %d (picocom) holds its lock" % self.picocom_pid(),
                      self.refusal())
        self.start_receiver_by_hand(pane)
        pane.key("C-a", "C-s")
        pane.showing("*** file:")
        pane.line("")
        self.send(pane, "*** exit status: 1 ***")
        self.assertLocked()

    def test_two_names_at_the_file_prompt_put_no_usage_text_on_the_line(self):
        """Two names make five arguments: korveld's usage text reaches the terminal, not the
        device, whose shell would run its lines as commands."""
        pane = self.start()
        pane.key("C-a", "C-s")
        pane.showing("*** file:")
        pane.line("a.zip b.zip")
        pane.in_history("*** exit status: 0 ***")
        pane.showing("SYNTAX:")
        self.assertNotIn(b"SYNTAX", self.line.crossed())

    def picocom_pid(self):
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().strip() != "picocom":
                        continue
                if any(os.path.samefile(os.path.join("/proc", entry, "fd", fd), self.port)
                       for fd in os.listdir("/proc/%s/fd" % entry)):
                    return int(entry)
            except (OSError, ValueError):
                continue
        self.fail("no picocom holds the port")


class Minicom(TerminalProgram):
    def test_protocol_entry(self):
        lock_dir = self.env["VEMZO2_LOCK_DIRS"]
        with open(os.path.join(self.env["HOME"], ".minirc.dfl"), "w") as f:
            f.write("pu lock             %s\n" % lock_dir + MINIRC)
        pane = self.pane("exec minicom -D %s -b 115200" % shlex.quote(self.port))
        pane.showing("Welcome to minicom")
        lock = os.path.join(lock_dir, "LCK..port")
        with open(lock) as f:
            holder = int(f.read())
        self.assertIn("is in use: %d (minicom) holds its lock file %s" % (holder, lock),
                      self.refusal())
        pane.key("C-a", "s")
        pane.showing("[Upload]")
        for _ in range(12):
            if "korveld" in highlighted(pane):
                break
            pane.key("Down")
        self.assertIn("korveld", highlighted(pane))
        pane.key("Enter")
        # The pause: everything the transfer said stays until Enter.
        self.send(pane, "vemzo2.exe: press Enter to go back")
        self.assertIn("vemzo2.exe: typing rz -y on the line", pane.screen_text())
        self.assertIn("vemzo2.exe: press Enter to go back", pane.screen_text())
        pane.key("Enter")
        pane.showing("CTRL-A Z for help")
        # minicom lets go of its lock file while the program runs, and takes it again after.
        wait_for("minicom's lock file again", lambda: os.path.exists(lock), WAIT)

    @unittest.skipUnless(os.access("/run/lock", os.W_OK), "needs a writable /run/lock")
    def test_its_lock_file_in_run_lock_refuses_the_port(self):
        """minicom's own lock folder, and vemzo2.exe's default ones."""
        name = "ttyKORVELD%d" % os.getpid()
        lock = os.path.join("/run/lock", "LCK.." + name)
        self.assertFalse(os.path.lexists(lock), lock)
        self.addCleanup(lambda: os.path.lexists(lock) and os.unlink(lock))
        link = os.path.join(self.folder, name)
        os.symlink(self.port, link)
        pane = self.pane("exec minicom -D %s -b 115200" % shlex.quote(link))
        pane.showing("Welcome to minicom")
        with open(lock) as f:
            holder = int(f.read())
        env = {k: v for k, v in self.env.items() if k != "VEMZO2_LOCK_DIRS"}
        self.port = link
        self.assertIn("port %s is in use: %d (minicom) holds its lock file %s (nothing sent)"
                      % (link, holder, lock), self.refusal(env))
        pane.key("C-a", "q")
        pane.showing("Leave without reset?")
        pane.key("Enter")
        wait_for("minicom to remove its lock file", lambda: not os.path.exists(lock), WAIT)


def highlighted(pane):
    """The rows of the pane drawn in reverse video."""
    rows = pane.tmux("capture-pane", "-p", "-e", "-t", pane.target).split("\n")
    return " ".join(re.sub(r"\x1b\[[0-9;]*m", "", row) for row in rows if "\x1b[7m" in row)


class GnuScreen(TerminalProgram):
    def test_exec(self):
        pane = self.pane("exec screen %s 115200" % shlex.quote(self.port))
        pane.line("echo ready")
        pane.showing("ready")
        self.assertRegex(self.refusal(), r"is in use: \d+ \(screen\) has it open")
        self.start_receiver_by_hand(pane)
        pane.key("C-a", ":")
        pane.type("exec !!.| korveld - 115200 Z")
        pane.key("Enter")
        self.send(pane, "vemzo2.exe: sent")


class Tio(TerminalProgram):
    def test_socket(self):
        """tio holds the line and lets programs reach it through its socket; socat connects
        korveld's line to it (retrying until tio listens) on a pseudo-terminal of its own, in a
        second terminal. tio turns every LF a client sends into CR: ZMODEM with every control
        character escaped keeps LF off the line."""
        sock = os.path.join(self.folder, "tio.sock")
        pane, sender = self.two_panes(
            "exec tio -b 115200 --socket unix:%s %s" % (sock, shlex.quote(self.port)),
            "exec env VEMZO2_ESCAPE=1 VEMZO2_START='rz -y' socat UNIX-CONNECT:%s,retry=100,"
            "interval=0.1 EXEC:'korveld - 115200 Z',pty,raw,echo=0" % sock)
        pane.showing("Connected")
        self.assertRegex(self.refusal(), r"is in use: \d+ \(tio\) holds its lock")
        self.send(sender, "vemzo2.exe: sent")
        self.assertLocked()


def main():
    global KORVELD, VEMZO2, TMUX
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    KORVELD, VEMZO2 = os.path.abspath(args.pop(0)), os.path.abspath(args.pop(0))
    if args and not args[0].startswith("-"):
        TMUX = args.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    missing = [tool for tool in PROGRAMS + ("sz", "rz") if shutil.which(tool) is None]
    if missing:
        sys.exit("terminal_programs_test.py needs %s: apt-get install picocom minicom screen "
                 "tio socat lrzsz" % " ".join(missing))
    unittest.main(argv=[sys.argv[0], *args])


if __name__ == "__main__":
    main()
