#!/usr/bin/env python3
"""The terminal display on a real terminal: console_draw runs inside tmux, and what the pane
shows is compared cell for cell with console_draw's memory display fed the same calls.

Usage: console_e2e_test.py CONSOLE_DRAW [TMUX]

Needs no terminal of its own: every tmux server is private (its own socket in a scratch
directory, no configuration file) and is killed at the end.
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

from tmux_pane import pane_term

TIMEOUT = 10  # seconds, for every single wait

DRAW = os.path.abspath(sys.argv[1])
TMUX = sys.argv[2] if len(sys.argv) > 2 else (shutil.which("tmux") or "tmux")


class Failure(Exception):
    pass


def environment():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TMUX") and not k.startswith("LC_")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


def wait_for(what, probe, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- what the memory display holds --------------------------------------------------------

def memory_screen(args, keys=b""):
    command = [DRAW, "--memory", *args]
    if keys:
        command += ["--keys", keys.hex()]
    out = subprocess.run(command, env=environment(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
    lines = out.decode("utf-8").split("\n")[:-1]
    _, row, col = lines[-1].split()
    return lines[:-1], (int(row), int(col))


def after_exit(screen):
    """A screen as the program leaves it when it ends: a cursor not at column 1 goes to the
    start of the next row, so that the shell's prompt does not land inside the drawing; on the
    last row that scrolls the terminal up by one."""
    rows, (row, col) = screen
    if col == 0:
        return screen
    if row + 1 < len(rows):
        return rows, (row + 1, 0)
    return rows[1:] + [""], (row, 0)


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
    rows, (cursor_row, cursor_col) = screen
    top = origin(cursor_row, len(rows), height)
    left = origin(cursor_col, 80, columns)
    shown = [crop(rows[r], left, columns) if r < len(rows) else ""
             for r in range(top, top + height)]
    return shown, (cursor_row - top, cursor_col - left)


# --- the terminal -------------------------------------------------------------------------

class Pane:
    """console_draw --terminal in a shell script in a private tmux server. The script records
    the terminal modes before and after the program, and its exit status."""

    def __init__(self, columns, rows, args):
        self.dir = tempfile.mkdtemp(prefix="console-e2e-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        self.rows = rows
        self.columns = columns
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
            self.tmux("new-session", "-d", "-s", "e2e", "-x", str(columns), "-y", str(rows),
                      "sh " + shlex.quote(script))
            self.pid = int(wait_for("the program to draw", lambda: read(self.path("ready"))))
        except BaseException:
            self.close()
            raise

    def path(self, name):
        return os.path.join(self.dir, name)

    def tmux(self, *args):
        done = subprocess.run([TMUX, "-u", "-S", self.socket, "-f", "/dev/null", *args],
                              env=environment(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        if done.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode("utf-8")

    def close(self):
        try:
            subprocess.run([TMUX, "-S", self.socket, "kill-server"], env=environment(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT)
            # A program still running gets the hang-up; let it go before its files do.
            if getattr(self, "pid", None):
                try:
                    wait_for("the program to go", lambda: process_state(self.pid) in (None, "Z"))
                except Failure:
                    pass
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def resize(self, columns, rows):
        self.rows = rows
        self.columns = columns
        self.tmux("resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows))
        # tmux passes a new size on to the terminal a little later.
        wait_for(f"the terminal to be {columns} x {rows}",
                 lambda: f"rows {rows}; columns {columns};" in self.tty_modes())

    def shown(self):
        lines = self.tmux("capture-pane", "-p", "-t", "e2e").split("\n")
        lines = [line.rstrip(" ") for line in lines[:self.rows]]
        return lines + [""] * (self.rows - len(lines))

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y}").split()
        return int(y), int(x)

    def expect(self, what, expected):
        """Waits until the pane shows `expected` (rows, cursor), cell for cell."""
        rows, cursor = expected
        try:
            wait_for(what, lambda: self.shown() == rows and self.cursor() == cursor)
        except Failure:
            shown = self.shown()
            diff = [f"  row {i:2}: expected {e!r}\n          shown    {s!r}"
                    for i, (e, s) in enumerate(zip(rows, shown)) if e != s]
            raise Failure(f"{what}: the pane differs from the memory display\n" + "\n".join(diff)
                          + f"\n  cursor expected {cursor}, shown {self.cursor()}")

    def keys(self, *keys):
        for key in keys:
            if isinstance(key, tuple):  # a key name such as C-u
                self.tmux("send-keys", "-t", "e2e", *key)
            else:
                self.tmux("send-keys", "-t", "e2e", "-l", key)

    def tty_modes(self):
        tty = self.tmux("display-message", "-p", "-t", "e2e", "#{pane_tty}").strip()
        return subprocess.run(["stty", "-a", "-F", tty], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout.decode()

    def resume(self):
        """Lets the shell bring the stopped program back with fg."""
        def open_pipe():
            try:  # fails until the shell waits at the other end
                return [os.open(self.path("continue"), os.O_WRONLY | os.O_NONBLOCK)]
            except OSError:
                return None
        [fd] = wait_for("the shell to wait for fg", open_pipe)
        try:
            os.write(fd, b"go\n")
        finally:
            os.close(fd)

    def write_to_tty(self, text):
        tty = self.tmux("display-message", "-p", "-t", "e2e", "#{pane_tty}").strip()
        with open(tty, "w") as f:
            f.write(text)

    def finished(self, expected_status):
        status = int(wait_for("the program to end", lambda: read(self.path("status"))))
        if status != expected_status:
            raise Failure(f"exit status {status}, expected {expected_status}; "
                          f"errors: {read(self.path('shell.err'))!r}")
        before, after = read(self.path("stty.before")), read(self.path("stty.after"))
        if before != after:
            raise Failure(f"terminal modes not restored:\nbefore: {before}\nafter:  {after}")

    def check_title(self):
        title, host = self.tmux("display-message", "-p", "-t", "e2e",
                                "#{pane_title}\t#{host}").rstrip("\n").split("\t")
        if "pwned" in title or title != host:
            raise Failure(f"the pane title changed to {title!r}")


def process_state(pid):
    """R, S, T (stopped), Z (ended, not yet reaped) ..., or None when there is no such process."""
    stat = read(f"/proc/{pid}/stat")
    return stat.rsplit(")", 1)[1].split()[0] if stat else None


# --- the cases ----------------------------------------------------------------------------

def draws_resizes_suspends_and_reads_a_line():
    """80 x 25: the drawing; resizes, smaller and larger, slow and fast; a stop and continue;
    a line typed with editing keys; a normal end."""
    pane = Pane(80, 25, [])
    try:
        drawn = memory_screen([])
        pane.expect("the drawing at 80 x 25", drawn)
        pane.check_title()
        modes = pane.tty_modes().split()
        for mode in ("-icanon", "-echo", "isig", "-ixon", "-icrnl", "opost"):
            if mode not in modes:
                raise Failure(f"terminal mode {mode} not set while drawing: {modes}")

        for columns, rows in ((50, 10), (12, 3), (1, 1), (120, 40)):
            pane.resize(columns, rows)
            pane.expect(f"the drawing at {columns} x {rows}", viewport(drawn, rows, columns))
        # Sizes that change faster than the program can draw: it ends up right all the same.
        burst = []
        for columns, rows in ((3, 2), (200, 60), (1, 1), (79, 24), (81, 26), (40, 30)) * 3:
            burst += ["resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows), ";"]
        pane.tmux(*burst[:-1])
        pane.resize(80, 25)
        pane.expect("the drawing at 80 x 25 again", drawn)

        # Stopped, the terminal is back in its own modes; continued, the program takes it again
        # and draws everything anew over whatever was drawn meanwhile.
        pane.keys(("C-z",))
        wait_for("the program to stop", lambda: process_state(pane.pid) == "T")
        if pane.tty_modes() != read(pane.path("stty.before")):
            raise Failure(f"terminal modes not restored while stopped: {pane.tty_modes()}")
        pane.write_to_tty("\033[2J\033[Hsomething else drew here")
        pane.resume()
        pane.expect("the drawing after fg", drawn)

        # Editing inside the line: the terminal and the memory display take the same keys.
        pane.keys("zzz", ("C-u",), "héllo wörld foo", ("C-w",), "日本", ("BSpace",), "x",
                  ("Left",), ("Left",), "!", ("C-a",), ("DC",), ("Right",), ("C-v",), ("C-a",),
                  ("End",), ("Enter",))
        pane.finished(0)
        line = read(pane.path("line"), "rb")
        if line != "ok\né\x01llo wörld !日x".encode():
            raise Failure(f"the program read {line!r}")
        typed = ("zzz\x15héllo wörld foo\x17日本\x7fx\x1b[D\x1b[D!\x01\x1b[3~\x1b[C\x16\x01"
                 "\x05\r").encode()
        pane.expect("the echo and the answer, left on the screen at the end",
                    after_exit(memory_screen([], typed)))
        pane.check_title()
    finally:
        pane.close()


def shows_the_cursor_part_at_80_x_24_and_restores_after_sigterm():
    """80 x 24 with the cursor on the model's last row: the terminal shows rows 2 to 25."""
    pane = Pane(80, 24, ["--bottom"])
    try:
        full = memory_screen(["--bottom"])
        if full[1][0] != 24:
            raise Failure(f"the cursor is not on the last row but at {full[1]}")
        drawn = viewport(full, 24, 80)
        pane.expect("the drawing at 80 x 24", drawn)
        os.kill(pane.pid, signal.SIGTERM)
        pane.finished(128 + signal.SIGTERM)
        pane.expect("the drawing after SIGTERM", after_exit(drawn))
    finally:
        pane.close()


def restores_after_ctrl_c():
    pane = Pane(80, 25, [])
    try:
        drawn = memory_screen([])
        pane.expect("the drawing", drawn)
        pane.keys(("C-c",))
        pane.finished(128 + signal.SIGINT)
        pane.expect("the drawing after Ctrl+C", after_exit(drawn))
    finally:
        pane.close()


def cells(text):
    """Cells of the memory display a piece of text takes: combining marks take none."""
    return sum(0 if unicodedata.combining(ch) else width(ch) for ch in text)


def names_in_other_scripts_cross_column_80_whole():
    """The list window with names in other scripts across column 80; then, for each script, a
    line typed with the script's letters at column 80 of the echo and of the Add prompt, and
    its last letter erased and typed again. The prompt takes 28 cells and "Add - " 6, so what
    starts at offset 51 of the line meets column 80 in the echo, at 73 in the Add prompt."""
    drawn = memory_screen(["--scripts"])
    for script, piece in (("Chinese", "中文"), ("Cyrillic", "Привет"), ("Greek", "αρχείο"),
                          ("decomposed Latin", "e\u0301"), ("emoji", "😀")):
        line = "a" * 51 + piece + "b" * (73 - 51 - cells(piece)) + piece + ".txt"
        pane = Pane(80, 25, ["--scripts"])
        try:
            pane.expect("the names in other scripts", drawn)
            pane.check_title()
            pane.keys(line, *[("BSpace",)] * 5, piece[-1] + ".txt", ("Enter",))
            pane.finished(0)
            got = read(pane.path("line"), "rb")
            if got != b"ok\n" + line.encode():
                raise Failure(f"{script}: the program read {got!r}")
            typed = (line + "\x7f" * 5 + piece[-1] + ".txt\r").encode()
            pane.expect(f"{script}: the echo and the Add prompt across column 80",
                        after_exit(memory_screen(["--scripts"], typed)))
            pane.check_title()
        finally:
            pane.close()


def main():
    cases = [draws_resizes_suspends_and_reads_a_line,
             names_in_other_scripts_cross_column_80_whole,
             shows_the_cursor_part_at_80_x_24_and_restores_after_sigterm,
             restores_after_ctrl_c]
    failed = 0
    for case in cases:
        try:
            case()
            print(f"PASS {case.__name__}")
        except Failure as failure:
            failed += 1
            print(f"FAIL {case.__name__}: {failure}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
