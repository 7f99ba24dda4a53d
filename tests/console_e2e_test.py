#!/usr/bin/env python3
"""The terminal display on a real terminal: console_draw runs inside tmux, and what the pane
shows is compared cell for cell with console_draw's memory display fed the same calls.

Usage: console_e2e_test.py CONSOLE_DRAW [TMUX] [unittest options]

Needs no terminal of its own: every tmux server is private (its own socket in a scratch
directory, no configuration file) and is killed at the end. Cursors are (x, y), 0-based, as
TmuxPane has them.
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import unicodedata
import unittest

from tmux_pane import TmuxPane, environment, pane_term, short_folder, wait_for

TIMEOUT = 10  # seconds, for every single wait

DRAW = None
TMUX = None


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- what the memory display holds --------------------------------------------------------

def memory_screen(args, keys=b""):
    """The rows the memory display holds and its cursor (x, y)."""
    command = [DRAW, "--memory", *args]
    if keys:
        command += ["--keys", keys.hex()]
    out = subprocess.run(command, env=environment(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    lines = out.decode("utf-8").split("\n")[:-1]
    _, row, col = lines[-1].split()
    return lines[:-1], (int(col), int(row))


def after_exit(screen):
    """A screen as the program leaves it when it ends: a cursor not at column 1 goes to the
    start of the next row, so that the shell's prompt does not land inside the drawing; on the
    last row that scrolls the terminal up by one."""
    rows, (x, y) = screen
    if x == 0:
        return screen
    if y + 1 < len(rows):
        return rows, (0, y + 1)
    return rows[1:] + [""], (0, y)


def width(ch):
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def crop(text, origin, columns):
    """The part of a row a terminal `columns` wide shows from terminal column `origin` on; a
    wide character cut by an edge shows as blanks."""
    out = []
    col = 0
    for ch in text:
        start, end = col, col + width(ch)
        col = end
        if end <= origin:
            continue
        if start >= origin + columns:
            break
        if start < origin or end > origin + columns:
            out.append(" " * (min(end, origin + columns) - max(start, origin)))
        else:
            out.append(ch)
    return "".join(out).rstrip(" ")


def origin(cursor, model, terminal):
    if terminal >= model:
        return 0
    return min(max(cursor - terminal + 1, 0), model - terminal)


def viewport(screen, height, columns):
    """What a height x columns terminal shows of an 80 x 25 model: the part with the cursor."""
    rows, (x, y) = screen
    top = origin(y, len(rows), height)
    left = origin(x, 80, columns)
    shown = [crop(rows[r], left, columns) if r < len(rows) else ""
             for r in range(top, top + height)]
    return shown, (x - left, y - top)


# --- the terminal -------------------------------------------------------------------------

class Pane(TmuxPane):
    """console_draw --terminal in a shell script in a private tmux server. The script records
    the terminal modes before and after the program, and its exit status."""

    def __init__(self, columns, rows, args):
        self.dir = short_folder("console-e2e-", 80)
        super().__init__(TMUX, os.path.join(self.dir, "tmux.sock"), environment(), TIMEOUT,
                         "e2e")
        d = shlex.quote(self.dir)
        script = os.path.join(self.dir, "run.sh")
        os.mkfifo(self.path("continue"))
        with open(script, "w") as f:
            # A shell with job control, as at an interactive prompt: the program runs as a
            # foreground job in a process group of its own, so Ctrl+Z stops it and Ctrl+C reaches
            # it alone. A stopped job is brought back with fg once the test says so. The shell's
            # own reports go to a file, not onto the screen. A job killed by SIGINT makes the
            # shell interrupt itself as well; the trap lets the script go on.
            f.write(f"""exec 2>{d}/shell.err
set -m
trap 'echo interrupted >>{d}/trapped' INT
stty -a >{d}/stty.before
TERM={pane_term(TIMEOUT)} {shlex.quote(DRAW)} --terminal --ready {d}/ready --line {d}/line {" ".join(args)}
status=$?
while [ $status -eq {128 + signal.SIGTSTP} ]; do
  read go <{d}/continue
  fg >/dev/null
  status=$?
done
echo $status >{d}/status.part
stty -a >{d}/stty.after
mv {d}/status.part {d}/status
exec sleep 3600
""")
        try:
            self.open("sh " + shlex.quote(script), columns, rows)
            self.pid = int(wait_for("the program to draw", lambda: read(self.path("ready")),
                                    TIMEOUT))
        except BaseException:
            self.close()
            raise

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        try:
            self.kill()
            # A program still running gets the hang-up; let it go before its files do.
            if getattr(self, "pid", None):
                try:
                    wait_for("the program to go",
                             lambda: process_state(self.pid) in (None, "Z"), TIMEOUT)
                except AssertionError:
                    pass
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def resize(self, columns, rows):
        super().resize(columns, rows)
        # tmux passes a new size on to the terminal a little later.
        wait_for(f"the terminal to be {columns} x {rows}",
                 lambda: f"rows {rows}; columns {columns};" in self.tty_modes(), TIMEOUT)

    def expect_screen(self, what, expected):
        """Waits until the pane shows `expected` (rows, cursor), cell for cell, as the memory
        display holds it."""
        rows, cursor = expected
        self.expect(f"{what}: the pane differs from the memory display", rows, cursor)

    def keys(self, *keys):
        for key in keys:
            if isinstance(key, tuple):  # a key name such as C-u
                self.key(*key)
            else:
                self.type(key)

    def tty_modes(self):
        tty = self.query("#{pane_tty}").strip()
        return subprocess.run(["stty", "-a", "-F", tty], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout.decode()

    def resume(self):
        """Lets the shell bring the stopped program back with fg."""
        def open_pipe():
            try:  # fails until the shell waits at the other end
                return [os.open(self.path("continue"), os.O_WRONLY | os.O_NONBLOCK)]
            except OSError:
                return None
        [fd] = wait_for("the shell to wait for fg", open_pipe, TIMEOUT)
        try:
            os.write(fd, b"go\n")
        finally:
            os.close(fd)

    def write_to_tty(self, text):
        with open(self.query("#{pane_tty}").strip(), "w") as f:
            f.write(text)

    def finished(self, expected_status):
        status = int(wait_for("the program to end", lambda: read(self.path("status")), TIMEOUT))
        if status != expected_status:
            raise AssertionError(f"exit status {status}, expected {expected_status}; "
                                 f"errors: {read(self.path('shell.err'))!r}")
        before, after = read(self.path("stty.before")), read(self.path("stty.after"))
        if before != after:
            raise AssertionError(f"terminal modes not restored:\nbefore: {before}\n"
                                 f"after:  {after}")

    def check_title(self):
        title, host = self.query("#{pane_title}\t#{host}").split("\t")
        if "pwned" in title or title != host:
            raise AssertionError(f"the pane title changed to {title!r}")


def process_state(pid):
    """R, S, T (stopped), Z (ended, not yet reaped) ..., or None when there is no such process."""
    stat = read(f"/proc/{pid}/stat")
    return stat.rsplit(")", 1)[1].split()[0] if stat else None


# --- the cases ----------------------------------------------------------------------------

class TerminalDisplay(unittest.TestCase):
    def pane(self, columns, rows, args):
        """console_draw on a pane of a server of its own, closed when the test ends."""
        pane = Pane(columns, rows, args)
        self.addCleanup(pane.close)
        return pane

    def test_draws_resizes_suspends_and_reads_a_line(self):
        """80 x 25: the drawing; resizes, smaller and larger, slow and fast; a stop and
        continue; a line typed with editing keys; a normal end."""
        pane = self.pane(80, 25, [])
        drawn = memory_screen([])
        pane.expect_screen("the drawing at 80 x 25", drawn)
        pane.check_title()
        modes = pane.tty_modes().split()
        for mode in ("-icanon", "-echo", "isig", "-ixon", "-icrnl", "opost"):
            self.assertIn(mode, modes, "terminal mode not set while drawing")

        for columns, rows in ((50, 10), (12, 3), (1, 1), (120, 40)):
            pane.resize(columns, rows)
            pane.expect_screen(f"the drawing at {columns} x {rows}",
                               viewport(drawn, rows, columns))
        # Sizes that change faster than the program can draw: it ends up right all the same.
        burst = []
        for columns, rows in ((3, 2), (200, 60), (1, 1), (79, 24), (81, 26), (40, 30)) * 3:
            burst += ["resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows), ";"]
        pane.tmux(*burst[:-1])
        pane.resize(80, 25)
        pane.expect_screen("the drawing at 80 x 25 again", drawn)

        # Stopped, the terminal is back in its own modes; continued, the program takes it again
        # and draws everything anew over whatever was drawn meanwhile.
        pane.keys(("C-z",))
        wait_for("the program to stop", lambda: process_state(pane.pid) == "T", TIMEOUT)
        self.assertEqual(pane.tty_modes(), read(pane.path("stty.before")),
                         "terminal modes not restored while stopped")
        pane.write_to_tty("\033[2J\033[Hsomething else drew here")
        pane.resume()
        pane.expect_screen("the drawing after fg", drawn)

        # Editing inside the line: the terminal and the memory display take the same keys.
        pane.keys("zzz", ("C-u",), "héllo wörld foo", ("C-w",), "日本", ("BSpace",), "x",
                  ("Left",), ("Left",), "!", ("C-a",), ("DC",), ("Right",), ("C-v",), ("C-a",),
                  ("End",), ("Enter",))
        pane.finished(0)
        self.assertEqual(read(pane.path("line"), "rb"), "ok\né\x01llo wörld !日x".encode())
        typed = ("zzz\x15héllo wörld foo\x17日本\x7fx\x1b[D\x1b[D!\x01\x1b[3~\x1b[C\x16\x01"
                 "\x05\r").encode()
        pane.expect_screen("the echo and the answer, left on the screen at the end",
                           after_exit(memory_screen([], typed)))
        pane.check_title()

    def test_names_in_other_scripts_cross_column_80_whole(self):
        """The list window with names in other scripts across column 80; then, for each script,
        a line typed with the script's letters at column 80 of the echo and of the Add prompt,
        and its last letter erased and typed again. The prompt takes 28 cells and "Add - " 6,
        so what starts at offset 51 of the line meets column 80 in the echo, at 73 in the Add
        prompt."""
        drawn = memory_screen(["--scripts"])
        for script, piece in (("Chinese", "中文"), ("Cyrillic", "Привет"), ("Greek", "αρχείο"),
                              ("decomposed Latin", "e\u0301"), ("emoji", "😀")):
            with self.subTest(script):
                line = "a" * 51 + piece + "b" * (73 - 51 - cells(piece)) + piece + ".txt"
                pane = self.pane(80, 25, ["--scripts"])
                pane.expect_screen("the names in other scripts", drawn)
                pane.check_title()
                pane.keys(line, *[("BSpace",)] * 5, piece[-1] + ".txt", ("Enter",))
                pane.finished(0)
                self.assertEqual(read(pane.path("line"), "rb"), b"ok\n" + line.encode())
                typed = (line + "\x7f" * 5 + piece[-1] + ".txt\r").encode()
                pane.expect_screen("the echo and the Add prompt across column 80",
                                   after_exit(memory_screen(["--scripts"], typed)))
                pane.check_title()

    def test_shows_the_cursor_part_at_80_x_24_and_restores_after_sigterm(self):
        """80 x 24 with the cursor on the model's last row: the terminal shows rows 2 to 25."""
        pane = self.pane(80, 24, ["--bottom"])
        full = memory_screen(["--bottom"])
        self.assertEqual(full[1][1], 24, "the cursor is not on the last row")
        drawn = viewport(full, 24, 80)
        pane.expect_screen("the drawing at 80 x 24", drawn)
        os.kill(pane.pid, signal.SIGTERM)
        pane.finished(128 + signal.SIGTERM)
        pane.expect_screen("the drawing after SIGTERM", after_exit(drawn))

    def test_restores_after_ctrl_c(self):
        pane = self.pane(80, 25, [])
        drawn = memory_screen([])
        pane.expect_screen("the drawing", drawn)
        pane.keys(("C-c",))
        pane.finished(128 + signal.SIGINT)
        pane.expect_screen("the drawing after Ctrl+C", after_exit(drawn))


def cells(text):
    """Cells of the memory display a piece of text takes: combining marks take none."""
    return sum(0 if unicodedata.combining(ch) else width(ch) for ch in text)


def main():
    global DRAW, TMUX
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DRAW = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest and not rest[0].startswith("-"):
        TMUX = rest.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
