"""A session on a private tmux server, as the end-to-end tests drive the program in it: its
own socket, no configuration file, a UTF-8 locale, the pane kept after its program ends so that
the exit status can be read."""

import fcntl
import os
import re
import signal
import struct
import subprocess
import tempfile
import termios
import time


def environment(**extra):
    """The environment of this process without tmux's and the locale's own variables, in
    C.UTF-8, with the given variables added. The names typed are not kept across runs
    (KORVELD_HISTORY empty) unless a test says where."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TMUX") and not k.startswith("LC_") and k != "XDG_STATE_HOME"}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", SHELL="/bin/sh", KORVELD_HISTORY="")
    env.update(extra)
    return env


def screen(rows, height=25):
    """The rows of a screen from {row number (1-based): text}; unnamed rows are blank."""
    return [rows.get(r, "") for r in range(1, height + 1)]


def pane_term(timeout=5):
    """A terminal type for the pane that terminfo knows."""
    for name in ("tmux-256color", "screen"):
        if subprocess.run(["infocmp", name], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode == 0:
            return name
    return "screen"


def differences(rows, shown):
    """The rows that differ, expected and shown, one pair of lines each."""
    return "\n".join("  row %2d: expected %r\n          shown    %r" % (i + 1, e, s)
                     for i, (e, s) in enumerate(zip(rows, shown)) if e != s)


def wait_for(what, probe, timeout, report=None):
    """The first true value of probe(), polled until timeout; report() adds to the failure."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s%s"
                                 % (timeout, what, "\n" + report() if report else ""))
        time.sleep(0.02)


def short_folder(prefix, longest):
    """A new scratch folder whose real path is at most `longest` characters long and, but for
    the prefix, made of ASCII letters, digits and . _ - /: in the temporary folder when its path
    leaves room for that, else in /tmp. A tmux socket's path must fit the 107 bytes of a socket
    address, screens show the path and socat takes it in its addresses, so none of them may
    depend on where the machine keeps its temporary files."""
    parent = os.path.realpath(tempfile.gettempdir())
    room = longest - len(prefix) - len("/") - 8  # mkdtemp adds 8 characters
    if len(parent) > room or not re.fullmatch(r"[\w./-]+", parent, re.ASCII):
        parent = "/tmp"
    folder = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=parent))
    if len(folder) > longest:
        os.rmdir(folder)
        raise AssertionError("no scratch folder of at most %d characters: %s" % (longest, folder))
    return folder


class TmuxPane:
    def __init__(self, tmux, socket, env, timeout, target):
        self.tmux_program = tmux
        self.socket = socket
        self.env = env
        self.timeout = timeout
        self.target = target
        self.rows = 25
        self.dead_since = None

    def open(self, command, columns, rows, folder=None):
        """Starts the session with command in its one pane."""
        self.rows = rows
        where = ["-c", folder] if folder else []
        # remain-on-exit is set before the pane exists, so even a program that ends at once
        # leaves its status behind. window-size only once there is a session: tmux 3.3 crashes
        # when it is set on a server without one.
        self.tmux("set-option", "-g", "remain-on-exit", "on", ";",
                  "new-session", "-d", "-s", self.target, "-x", str(columns), "-y", str(rows),
                  *where, command, ";",
                  "set-option", "-g", "window-size", "manual")

    def tmux(self, *args, check=True):
        done = subprocess.run([self.tmux_program, "-u", "-S", self.socket, "-f", "/dev/null",
                               *args],
                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=self.timeout)
        if check and done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args),
                                                  done.stderr.decode(errors="replace")))
        return done.stdout.decode("utf-8", errors="replace")

    def dead_status(self):
        """The exit status of the pane's program once tmux has collected it, else None."""
        server, dead, status = (self.query("#{pid} #{pane_dead} #{pane_dead_status}").split()
                                + [""])[:3]
        if dead != "1":
            return None
        if status:
            return int(status)
        # The pane's terminal has closed but tmux has no status. tmux 3.3 linked with
        # libutempter runs a helper with its own SIGCHLD handler when a pane's terminal closes;
        # a program that ends in that moment stays a zombie whose SIGCHLD the server never
        # sees. Another SIGCHLD to the server makes it collect the status.
        now = time.monotonic()
        if self.dead_since is None:
            self.dead_since = now
        elif now - self.dead_since > 0.1:
            os.kill(int(server), signal.SIGCHLD)
            self.dead_since = now
        return None

    def exit_status(self, report=None, timeout=None):
        """The exit status of the pane's program, waited for; report() adds to the failure."""
        def ended():
            status = self.dead_status()
            return None if status is None else [status]

        return wait_for("the program to end", ended, timeout or self.timeout, report)[0]

    def kill(self):
        self.tmux("kill-server", check=False)

    def query(self, fmt):
        return self.tmux("display-message", "-p", "-t", self.target, fmt).rstrip("\n")

    def shown(self):
        """The pane's rows, trailing blanks removed."""
        lines = self.tmux("capture-pane", "-p", "-t", self.target).split("\n")[:self.rows]
        lines = [line.rstrip(" ") for line in lines]
        return lines + [""] * (self.rows - len(lines))

    def history(self):
        """All the pane has shown, its history too, with wrapped lines joined."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", self.target)

    def cursor(self):
        """(x, y), 0-based, as tmux reports it."""
        x, y = self.query("#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def title(self):
        return self.query("#{pane_title}")

    def unread(self):
        """How many of the bytes typed into the pane its program has not read yet."""
        fd = os.open(self.query("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCINQ, b"\0" * 4))[0]
        finally:
            os.close(fd)

    def expect(self, what, rows, cursor, timeout=None):
        """Waits until the pane shows `rows` with the cursor at `cursor` (x, y, 0-based); fails
        with the rows that differ."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            shown, at = self.shown(), self.cursor()
            if shown == rows and at == cursor:
                return
            if time.monotonic() > deadline:
                break
            time.sleep(0.02)
        raise AssertionError("%s: the screen differs\n%s\n  cursor expected %s, shown %s"
                             % (what, differences(rows, shown), cursor, at))

    def resize(self, columns, rows):
        self.rows = rows
        self.tmux("resize-window", "-t", self.target, "-x", str(columns), "-y", str(rows))

    def type(self, text):
        self.tmux("send-keys", "-t", self.target, "-l", text)

    def key(self, *names):
        self.tmux("send-keys", "-t", self.target, *names)

    def line(self, text=""):
        if text:
            self.type(text)
        self.key("Enter")
