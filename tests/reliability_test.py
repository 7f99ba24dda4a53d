#!/usr/bin/env python3
"""korveld under faults and abuse: hostile file names, hostile typed input, a list file that
cannot be written, a current folder where no file can be made or that disappears, signals at a
prompt, resizes, a transfer program that is missing or fails, a standard input that is closed
or empty.

Usage: reliability_test.py KORVELD [TMUX] [unittest options]

The program runs either on a terminal, in a pane of a private tmux server (its own socket, no
configuration file, 80 x 25, killed when the test ends, pass or fail), or without one: in a new
session, so that it has no controlling terminal, with standard input from a file. In a pane a
shell script records the terminal modes before and after the program, its exit status and its
standard error. The transfer program is a stub vemzo2.exe, alone on PATH, that records its
arguments and the terminal modes it finds.

Needs no terminal or standard input of its own. A run whose standard error holds a sanitizer
report fails. Every process the program starts carries a mark in its environment; none may be
left when a run has ended, and any that is left is killed at the end of the test.
"""

import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tmux_pane
from tmux_pane import TmuxPane, environment, screen, short_folder

TIMEOUT = 15  # seconds, for every single wait (the sanitizer build is slow)
PASTE_TIMEOUT = 20  # seconds for a pasted line of 1 MiB to be taken and refused
MIB = 1 << 20
LINE_KEPT = 260  # bytes of a typed line kept: one more than a name may hold

KORVELD = None
TMUX = None
SANITIZED = False  # the program is built with AddressSanitizer

INSTRUCTION = "Enter names to upload, including path if different from default"
PROMPT = "Filename (A=Abort Upload)? :"
HEADER = {1: INSTRUCTION, 2: "Default Path =", 3: "UPLOAD LIST", 4: "============"}
ARGS = ["COM1", "9600", "Z"]
SANITIZER_REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error")
# Signals that end the program and are passed on to the transfer program while it runs.
ENDING_DURING_TRANSFER = (signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2,
                          signal.SIGALRM, signal.SIGPIPE)
NOBODY = 65534  # the unprivileged user some runs are made as
OTHER = 65533  # another user, who owns no process of the test

# Control bytes a name may hold: every one but NUL, ESC, the line ends, Backspace, Ctrl+D,
# Ctrl+U, Ctrl+W and the signal keys (Ctrl+C, Ctrl+Z, Ctrl+\\).
CONTROLS = bytes(b for b in range(1, 32) if b not in b"\x03\x04\x08\n\r\x15\x17\x1a\x1b\x1c")
# Those of them that are editing keys at a prompt; Ctrl+V before one types it as a byte.
EDITING_KEYS = b"\x01\x02\x05\x06\t\x0b\x0c\x0e\x10\x16"


def quoted(data):
    """Keys that type data byte for byte at a prompt."""
    return b"".join(b"\x16" + bytes([b]) if b in EDITING_KEYS else bytes([b]) for b in data)

# What a PC screen shows for the control bytes, which the terminal shows in their place.
LOW_SHAPES = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
              "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
              "\u2190\u221f\u2194\u25b2\u25bc")


def shown_as(name):
    """What the terminal shows for the bytes of a name that holds no UTF-8 letter: printable
    ASCII as itself, every other byte in its code page 437 shape."""
    out = []
    for b in name:
        if b < 0x20:
            out.append(LOW_SHAPES[b])
        elif b == 0x7F:
            out.append("\u2302")
        elif b > 0x7F:
            out.append(bytes([b]).decode("cp437"))
        else:
            out.append(chr(b))
    return "".join(out)


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:  # missing, or a process that has gone or is not ours
        return None


def wait_for(what, probe, timeout=TIMEOUT, report=None):
    return tmux_pane.wait_for(what, probe, timeout, report)


def modes(stty):
    return None if stty is None else re.sub(r"rows \d+; columns \d+; ", "", stty)


def process_state(pid):
    """The state letter of a process, or None when it is gone."""
    stat = read("/proc/%d/stat" % pid, "r")
    return stat.rsplit(")", 1)[1].split()[0] if stat else None


class Pane(TmuxPane):
    """korveld run by a shell script in a tmux pane."""

    def __init__(self, case, args=ARGS, columns=80, rows=25, stdin="", before="", prefix=""):
        self.case = case
        self.dir = tempfile.mkdtemp(prefix="pane-", dir=case.root)
        os.chmod(self.dir, 0o777)  # a run as another user leaves its process number here
        super().__init__(TMUX, os.path.join(self.dir, "tmux.sock"), environment(), TIMEOUT, "rel")
        q = shlex.quote
        d = q(self.dir)
        # Job control, as at an interactive prompt: the program is a foreground job in a
        # process group of its own, so Ctrl+C reaches it alone. The shell's own messages go to
        # a file; the program's standard output stays on the terminal. Its standard error goes
        # through a FIFO to a file, so that a file-size limit of the program does not cut what
        # it says there; the shell waits for the copy to end.
        os.mkfifo(self.path("korveld.fifo"))
        script = "\n".join([
            "exec 2>%s/shell.err" % d,
            "set -m",
            "trap 'echo interrupted >>%s/trapped' INT" % d,
            "stty -a >%s/stty.before" % d,
            "cd %s || exit 99" % q(case.work),
            before,
            "%s %s/korveld.fifo >%s/korveld.err &" % (q(shutil.which("cat")), d, d),
            "KORVELD_RELIABILITY=%s PATH=%s %s /bin/sh -c "
            "'echo $$ >\"$0/pid\" && exec \"$@\"' "
            "%s %s %s %s 2>%s/korveld.fifo" % (q(case.tag), q(case.bin), prefix, d, q(KORVELD),
                                                " ".join(q(a) for a in args), stdin, d),
            "echo $? >%s/status.part" % d,
            "wait",
            "stty -a >%s/stty.after" % d,
            "mv %s/status.part %s/status" % (d, d),
            "exec sleep 3600",
        ])
        with open(os.path.join(self.dir, "run.sh"), "w") as f:
            f.write(script + "\n")
        case.addCleanup(self.kill)
        self.open("sh " + q(os.path.join(self.dir, "run.sh")), columns, rows)
        self.pid = int(wait_for("the program to start", lambda: read(self.path("pid"), "r"),
                                report=self.report))

    def path(self, name):
        return os.path.join(self.dir, name)

    def report(self):
        try:
            return "cursor %s, the screen:\n%s\nprogram stderr: %r\nshell stderr: %r" % (
                self.cursor(), "\n".join(self.shown()), read(self.path("korveld.err")),
                read(self.path("shell.err")))
        except (AssertionError, subprocess.TimeoutExpired) as failure:
            return "the pane cannot be read: %s" % failure

    def bytes(self, data):
        self.tmux("send-keys", "-t", "rel", "-H", *("%02x" % b for b in data))

    def paste(self, data):
        buffer = self.path("paste")
        with open(buffer, "wb") as f:
            f.write(data)
        self.tmux("load-buffer", "-b", "big", buffer, ";", "paste-buffer", "-d", "-b", "big",
                  "-t", "rel")

    def status(self):
        """The program's exit status once it has ended; its standard error must hold no
        sanitizer report."""
        status = int(wait_for("the program to end", lambda: read(self.path("status"), "r"),
                              report=self.report))
        self.case.assert_no_sanitizer_report(read(self.path("korveld.err")))
        return status

    def modes(self, name):
        """The terminal modes that stty reported, without the window size."""
        return modes(read(self.path("stty." + name), "r"))


class Reliability(unittest.TestCase):
    def setUp(self):
        self.root = short_folder("korveld-rel-", 40)  # its paths are shown unwrapped
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)  # an unprivileged run must reach its folder
        self.work = os.path.join(self.root, "work")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.work)
        os.mkdir(self.bin)
        self.tag = os.path.basename(self.root)
        self.addCleanup(self.kill_marked)
        self.stub("exit 0")

    # --- the fixture --------------------------------------------------------------------

    def stub(self, ending, executable=True):
        """The transfer program: records its arguments and the terminal modes on its standard
        input and the signals it was started with ignored, then ends with `ending`. A file size
        limit of the program is lifted first."""
        stub = os.path.join(self.bin, "vemzo2.exe")
        q = shlex.quote
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nulimit -f unlimited 2>/dev/null\n"
                    "while read k v; do [ \"$k\" = SigIgn: ] && echo $v >%s; done </proc/$$/status\n"
                    "%s -a >%s 2>/dev/null\n"
                    "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done >%s\n%s\n"
                    % (q(os.path.join(self.root, "ignored.child")),
                       q(shutil.which("stty")), q(os.path.join(self.root, "stty.child")),
                       q(os.path.join(self.root, "transfer.args")), ending))
        os.chmod(stub, 0o755 if executable else 0o644)

    def touch(self, *names, folder=None):
        folder = os.fsencode(folder or self.work)
        for name in names:
            os.close(os.open(os.path.join(folder, os.fsencode(name)), os.O_WRONLY | os.O_CREAT,
                             0o644))

    def marked(self):
        """Processes, other than zombies, that carry this test's mark."""
        mark = ("KORVELD_RELIABILITY=%s" % self.tag).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            environ = read("/proc/%s/environ" % entry)
            if environ and mark in environ.split(b"\0") and process_state(int(entry)) not in (
                    None, "Z"):
                found.append(int(entry))
        return found

    def kill_marked(self):
        for pid in self.marked():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def assert_nothing_left_running(self):
        # The shell reports the status once the program has gone; a child might linger.
        try:
            wait_for("no process of the run left", lambda: not self.marked(), timeout=2)
        except AssertionError:
            self.fail("left running: %s" % [read("/proc/%d/cmdline" % p) for p in self.marked()])

    def assert_no_sanitizer_report(self, stderr):
        for report in SANITIZER_REPORTS:
            self.assertNotIn(report, stderr or b"", "sanitizer report:\n%s"
                             % (stderr or b"").decode(errors="replace"))

    def list_file(self):
        return read(os.path.join(self.work, "upload.lst"))

    def transfer_args(self):
        args = read(os.path.join(self.root, "transfer.args"), "r")
        return None if args is None else args.split("\n")[:-1]

    def list_arg(self):
        return "@" + self.work + "/upload.lst"

    def run_plain(self, stdin=b"", args=ARGS, command=None, cwd=None, preexec_fn=None,
                  timeout=60, alone=True, search=None):
        """The program without a terminal: a new session, standard input from a file; PATH the
        stub's folder unless search is given."""
        path = os.path.join(self.root, "input")
        with open(path, "wb") as f:
            f.write(stdin)
        with open(path, "rb") as f:
            done = subprocess.run(command or [KORVELD, *args], cwd=cwd or self.work,
                                  env=environment(PATH=self.bin if search is None else search,
                                                  KORVELD_RELIABILITY=self.tag),
                                  stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True, preexec_fn=preexec_fn, timeout=timeout)
        self.assert_no_sanitizer_report(done.stderr)
        if alone:  # nothing else of the test runs
            self.assert_nothing_left_running()
        return done

    # --- screens --------------------------------------------------------------------------

    def name_prompt(self, pane, what, listed=(), typed=""):
        rows = dict(HEADER)
        rows.update({5 + i: name for i, name in enumerate(listed)})
        rows[21] = PROMPT + typed
        pane.expect(what, screen(rows), (len(PROMPT + typed), 20))

    def add_prompt(self, pane, what, path, typed, listed=()):
        prompt = "Add - %s(Y,n,a)?" % path
        rows = dict(HEADER)
        rows.update({5 + i: name for i, name in enumerate(listed)})
        rows.update({21: PROMPT + typed, 22: prompt})
        pane.expect(what, screen(rows), (len(prompt), 21))

    def add(self, pane, name, listed):
        """Types a name at the name prompt and accepts its only match; `listed` is the list
        window afterwards."""
        pane.line(name)
        self.add_prompt(pane, "the Add prompt for " + name, name, name, listed[:-1])
        pane.line("y")
        self.name_prompt(pane, "the name prompt after adding " + name, listed)

    def finish(self, pane, status=1):
        """Ends the entry with an empty line; the exit status, the terminal modes after the
        program and no process left."""
        pane.line()
        self.assertEqual(pane.status(), status)
        self.assertEqual(pane.modes("after"), pane.modes("before"), "terminal modes changed")
        self.assert_nothing_left_running()

    # --- hostile file names ---------------------------------------------------------------

    NAMES = [b"esc\x1b[31mred.t", b"csi\x1b[2J\x1b[H.t", b"osc\x1b]0;pwned\x07.t",
             b"c1\x9b2J\x9d0;pwned\x9c.t", b"bel\x07\x07.t",
             b"tab\tx.t", b"cr\rx.t", b"bad\xff\xfe\xc3(.t", b"with  space .t", b"-dash --help.t"]
    # 255 bytes, the longest name the file system takes. With any folder before it the path
    # would pass the 259 characters of a list line, so it lies in the current folder.
    LONG = b"L" * 253 + b".t"

    def hostile_folders(self):
        names = os.path.join(self.work, "names")
        os.mkdir(names)
        self.touch(*self.NAMES, folder=names)
        self.touch(self.LONG)
        order = os.listdir(os.fsencode(names))  # the order the search delivers them in
        self.assertEqual(sorted(order), sorted(self.NAMES))
        return order, b"".join(b"names/" + n + b"\r\n" for n in order) + self.LONG + b"\r\n"

    def test_hostile_file_names_keep_the_screen_and_the_title(self):
        order, listed = self.hostile_folders()
        shown = [shown_as(n) for n in order]
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()

        pane.line("names/*.t")
        self.add_prompt(pane, "the first match", "names/" + shown[0], "names/*.t")
        pane.line("A")
        self.name_prompt(pane, "every name in its cells", shown)
        self.assertEqual(pane.title(), title)

        # The Add prompt for the long name fills the prompt window down to row 25, so the
        # Enter of the answer scrolls the whole screen up a row, as a console does; the name is
        # then shown on four rows of the list window.
        pane.line("L*")
        prompt = "Add - %s(Y,n,a)?" % self.LONG.decode()
        rows = {**HEADER, **{5 + i: s for i, s in enumerate(shown)}, 21: PROMPT + "L*"}
        rows.update({22 + i: prompt[79 * i:79 * (i + 1)] for i in range(4)})
        pane.expect("the Add prompt of the 255-byte name", screen(rows),
                    (len(prompt) - 3 * 79, 24))
        pane.line()
        long = self.LONG.decode()
        rows = {1: HEADER[2], 2: HEADER[3], 3: HEADER[4], **{4 + i: s for i, s in enumerate(shown)},
                **{5 + len(shown) + i: long[80 * i:80 * (i + 1)] for i in range(4)}, 21: PROMPT}
        pane.expect("the 255-byte name in the list", screen(rows), (28, 20))

        self.finish(pane)
        self.assertEqual(pane.title(), title)
        self.assertNotIn("pwned", pane.title())
        self.assertEqual(self.list_file(), listed)
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])

    def test_hostile_file_names_listed_byte_for_byte_without_a_terminal(self):
        _, listed = self.hostile_folders()
        done = self.run_plain(b"names/*.t\nA\nL*\n\n\n")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.list_file(), listed)
        self.assertEqual(done.stdout, b"")

    def test_names_holding_a_backslash_are_not_listed(self):
        # In the list a backslash separates folders: such a name would send another file.
        st = b"osc-st\x1b]2;pwned\x1b\\.t"  # a title sequence ended by ESC \\
        self.touch(st, b"a\\b.t", b"b.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()
        pane.line("osc*")
        shown = shown_as(st)
        self.add_prompt(pane, "the Add prompt", shown, "osc*")
        pane.line("y")
        wait_for("the report that the name was not added",
                 lambda: pane.shown()[22] == "Can't add : " + shown, report=pane.report)
        self.name_prompt(pane, "the name prompt, nothing listed")
        # Accepted and left out: not the plain success. Standard error names it once the screen
        # is handed back, ESC written as an escape.
        self.finish(pane, 3)
        self.assertEqual(read(pane.path("korveld.err")), b"\r\nkorveld: Can't add : "
                         b"osc-st\\033]2;pwned\\033\\.t: a backslash in the name\r\n")
        self.assertEqual(pane.title(), title)
        self.assertEqual(self.list_file(), b"")

        done = self.run_plain(b"*.t\nA\n\n")
        self.assertEqual(done.returncode, 3)
        self.assertEqual(self.list_file(), b"b.t\r\n")
        # Without a terminal each refusal is told on standard error, its control bytes
        # written as escapes.
        self.assertEqual(sorted(done.stderr.split(b"\r\n")[1::2]), [
            b"korveld: Can't add : a\\b.t: a backslash in the name",
            b"korveld: Can't add : osc-st\\033]2;pwned\\033\\.t: a backslash in the name"])

    # --- hostile typed input --------------------------------------------------------------

    def test_a_pasted_mebibyte_line_at_both_prompts(self):
        self.touch("a.t", "b.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()

        # Column 80 of the prompt rows is not cleared by the name prompt, so it may still hold
        # a pasted byte; the rows are compared in columns 1 to 79.
        def row(n):
            return pane.shown()[n - 1][:79].rstrip()

        def kept(what, first, x, y, fill):
            """The echo stops at the 260 bytes a line keeps, from column `first` of row 21 or
            22 on; the rest of the paste is read and dropped."""
            top = 21 if first == len(PROMPT) else 22

            def echo():
                rows = pane.shown()
                return "".join(rows[r - 1][(first if r == top else 0):] for r in range(top, 26))
            wait_for(what, lambda: echo() == fill * LINE_KEPT and pane.cursor() == (x, y),
                     timeout=PASTE_TIMEOUT, report=pane.report)

        pane.paste(b"x" * MIB)
        kept("the first 260 bytes of the 1 MiB name", len(PROMPT), 48, 23, "x")
        self.assertEqual(pane.shown()[:4], screen(HEADER)[:4], "the header moved")
        pane.key("Enter")
        wait_for("the name refused as too long", lambda: row(21) == PROMPT
                 and pane.cursor() == (28, 20) and pane.shown()[:4] == screen(HEADER)[:4],
                 timeout=PASTE_TIMEOUT, report=pane.report)

        pane.line("a.t")
        wait_for("the Add prompt", lambda: row(22) == "Add - a.t(Y,n,a)?"
                 and pane.cursor() == (17, 21), report=pane.report)
        pane.paste(b"Y" * MIB)
        kept("the first 260 bytes of the 1 MiB answer", 17, 37, 24, "Y")
        pane.key("Enter")
        # The answer ended on the bottom row, so its Enter scrolled the screen up a row.
        wait_for("the answer taken as no", lambda: row(21) == PROMPT
                 and pane.cursor() == (28, 20) and row(1) == HEADER[2], timeout=PASTE_TIMEOUT,
                 report=pane.report)

        pane.line("b.t")
        wait_for("the Add prompt", lambda: row(22) == "Add - b.t(Y,n,a)?"
                 and pane.cursor() == (17, 21), report=pane.report)
        pane.line("y")
        wait_for("b.t in the list", lambda: pane.shown()[4].startswith("b.t")
                 and pane.cursor() == (28, 20), report=pane.report)
        self.finish(pane)
        self.assertEqual(pane.title(), title)
        self.assertEqual(self.list_file(), b"b.t\r\n")

    def test_a_two_mebibyte_paste_under_a_twenty_mebibyte_address_space(self):
        if SANITIZED:
            self.skipTest("a sanitizer build cannot run under an address-space limit")
        self.touch("a.t")
        pane = Pane(self, before="ulimit -v %d" % (20 * 1024))
        self.name_prompt(pane, "the first name prompt")
        pane.paste(b"x" * (2 * MIB))
        pane.key("Enter")

        # Column 80 of the prompt rows keeps pasted bytes; the rows are compared up to 79.
        def shows(rows, cursor):
            return lambda: [r[:79].rstrip() for r in pane.shown()] == screen(rows) \
                and pane.cursor() == cursor
        wait_for("the 2 MiB name refused as too long", shows({**HEADER, 21: PROMPT}, (28, 20)),
                 timeout=PASTE_TIMEOUT, report=pane.report)
        pane.line("a.t")
        wait_for("the Add prompt", shows({**HEADER, 21: PROMPT + "a.t", 22: "Add - a.t(Y,n,a)?"},
                                         (17, 21)), report=pane.report)
        pane.line("y")
        wait_for("a.t added", shows({**HEADER, 5: "a.t", 21: PROMPT}, (28, 20)),
                 report=pane.report)
        self.finish(pane)
        self.assertNotIn(b"bad_alloc", read(pane.path("korveld.err")) or b"")
        self.assertEqual(self.list_file(), b"a.t\r\n")

    def test_keys_split_across_reads_delete_esc_and_ctrl_l(self):
        self.touch("ab.t", "cd.t", "ef.t", "gh.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        # Home split as a slow line delivers it, its first bytes in one read and the rest in a
        # later one: the rest is typed once the first bytes are echoed and none is left unread.
        # The letter typed after it goes to the start of the line.
        pane.bytes(b"b.t\x1b[")
        wait_for("the first half of the split Home read", lambda: pane.unread() == 0
                 and pane.shown()[20] == PROMPT + "b.t" and pane.cursor() == (31, 20),
                 report=pane.report)
        pane.bytes(b"Ha")
        pane.expect("the line after a split Home", screen({**HEADER, 21: PROMPT + "ab.t"}),
                    (29, 20))
        pane.key("Enter")
        self.add_prompt(pane, "the Add prompt for ab.t", "ab.t", "ab.t")
        pane.line("y")
        self.name_prompt(pane, "the name prompt after adding ab.t", ["ab.t"])

        pane.type("xcd.t")
        pane.key("Home", "DC")  # Delete
        pane.expect("the line after Delete", screen({**HEADER, 5: "ab.t", 21: PROMPT + "cd.t"}),
                    (28, 20))
        pane.key("Enter")
        self.add_prompt(pane, "the Add prompt for cd.t", "cd.t", "cd.t", ["ab.t"])
        pane.line("y")

        # An ESC alone is the ESC key once nothing has followed it for a while: it erases the
        # line, and what is typed later is text.
        pane.type("zz")
        pane.key("Escape")
        self.name_prompt(pane, "the line erased by ESC", ["ab.t", "cd.t"])
        self.add(pane, "ef.t", ["ab.t", "cd.t", "ef.t"])

        # Something else draws over the screen; Ctrl+L draws it all again, the typed line too.
        pane.type("gh")
        tty = pane.query("#{pane_tty}")
        with open(tty, "w") as f:
            f.write("\033[2J\033[Hsomething else drew here\033[10;5H")
        wait_for("the screen drawn over", lambda: pane.shown()[0] == "something else drew here",
                 report=pane.report)
        pane.key("C-l")
        self.name_prompt(pane, "the screen drawn again", ["ab.t", "cd.t", "ef.t"], "gh")
        pane.line(".t")
        self.add_prompt(pane, "the Add prompt for gh.t", "gh.t", "gh.t", ["ab.t", "cd.t", "ef.t"])
        pane.line("y")
        self.name_prompt(pane, "the name prompt after adding gh.t", ["ab.t", "cd.t", "ef.t", "gh.t"])
        self.finish(pane)
        self.assertEqual(self.list_file(), b"ab.t\r\ncd.t\r\nef.t\r\ngh.t\r\n")

    def test_nul_and_control_bytes_typed_at_both_prompts(self):
        self.touch("a.t", "b.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        title = pane.title()

        def typed(data, x, y):
            """Types data and Enter once the line editor has echoed every byte in a cell of its
            own; then the next name prompt must come, nothing listed."""
            pane.bytes(data)
            wait_for("the echo of %r" % data, lambda: pane.cursor() == (x, y), report=pane.report)
            pane.key("Enter")
            self.name_prompt(pane, "the name prompt after %r" % data)

        # Names that match nothing.
        typed(quoted(CONTROLS), 28 + len(CONTROLS), 20)
        typed(b"zz\x00a.t", 28 + 6, 20)
        # Answers that are neither empty nor Y: the file is skipped.
        for answer in (b"\x00", b"y\x00", b"\x01\x07", b"\x00y"):
            pane.line("a.t")
            self.add_prompt(pane, "the Add prompt", "a.t", "a.t")
            typed(quoted(answer), 17 + len(answer), 21)
        self.add(pane, "b.t", ["b.t"])
        self.finish(pane)
        self.assertEqual(pane.title(), title)
        self.assertEqual(self.list_file(), b"b.t\r\n")

    def test_hostile_typed_lines_from_redirected_input(self):
        self.touch("a.t", "b.t", "c.t")
        lines = [
            CONTROLS, b"zz\x00a.t", b"x" * MIB,  # names that match nothing, or too long
            b"a.t", b"\x00", b"a.t", b"y\x00", b"a.t", b"Y" * MIB,  # answers that mean no
            b"a.t\r", b"\x01\x07\r",
            b"b.t", b"y", b"c.t\r", b"Y\r",  # added, the second with CR LF
            b"",
        ]
        start = time.monotonic()
        done = self.run_plain(b"\n".join(lines) + b"\n")
        self.assertLess(time.monotonic() - start, PASTE_TIMEOUT)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.list_file(), b"b.t\r\nc.t\r\n")
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])

    # --- the disk -------------------------------------------------------------------------

    # A disk with room for 16 bytes: enough for the shell's small files, too little for any
    # line of the list.
    FULL = 16
    NAME = "n" * 14 + ".t"  # a line of 18 bytes

    def full_disk(self):
        resource.setrlimit(resource.RLIMIT_FSIZE, (self.FULL, resource.RLIM_INFINITY))

    def assert_file_size_signal_default_in_the_transfer(self):
        ignored = int(read(os.path.join(self.root, "ignored.child"), "r"), 16)
        self.assertFalse(ignored & (1 << (signal.SIGXFSZ - 1)), "SIGXFSZ ignored in the child")

    def test_a_list_file_on_a_full_disk(self):
        a, b = self.NAME, self.NAME.replace("n", "m")
        self.touch(a, b)
        prlimit = shutil.which("prlimit")
        if prlimit is None:
            self.skipTest("no prlimit for the run on a terminal")
        # SIGXFSZ is left at its default: the program itself must not be ended by it.
        pane = Pane(self, prefix="%s --fsize=%d:unlimited" % (shlex.quote(prlimit), self.FULL))
        self.name_prompt(pane, "the first name prompt")
        pane.line(a)
        self.add_prompt(pane, "the Add prompt", a, a)
        pane.line("y")
        wait_for("the report that %s was not added" % a,
                 lambda: pane.shown()[22] == "Can't add : " + a, report=pane.report)
        self.name_prompt(pane, "the name prompt, nothing listed")
        pane.line("*.t")
        wait_for("the Add prompt", lambda: pane.shown()[21].endswith("(Y,n,a)?"),
                 report=pane.report)
        pane.line("A")
        # The first failed add ends the adding of all: one message, not one a file.
        self.name_prompt(pane, "the name prompt after adding all, nothing listed")
        self.finish(pane, 3)
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])
        self.assertEqual(self.list_file(), b"")
        self.assert_file_size_signal_default_in_the_transfer()
        told = read(pane.path("korveld.err")).split(b"\r\n")[1::2]
        self.assertEqual(len(told), 2, told)
        self.assertEqual(told[0], b"korveld: Can't add : %s: File too large" % a.encode())
        self.assertRegex(told[1], rb"^korveld: Can't add : [nm]{14}\.t: File too large "
                                  rb"\(adding all of \*\.t ends here\)$")

        done = self.run_plain(("%s\ny\n*.t\nA\n\n" % a).encode(), preexec_fn=self.full_disk)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(self.list_file(), b"")
        self.assertEqual(done.stderr.split(b"\r\n")[1::2], told)

    def test_a_file_size_limit(self):
        # Room for two lines of 8 bytes and half of a third. SIGXFSZ is left at its default:
        # the program ignores it itself, and the transfer program gets it at its default.
        names = ["aaaa.t", "bbbb.t", "cccc.t", "dddd.t"]
        self.touch(*names)
        whole = b"aaaa.t\r\nbbbb.t\r\n"

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20, resource.RLIM_INFINITY))

        done = self.run_plain(b"".join(n.encode() + b"\ny\n" for n in names) + b"\n",
                              preexec_fn=limited)
        # Sent, but not all that was accepted: not the plain success, and standard error says
        # which files are missing.
        self.assertEqual(done.returncode, 3)
        self.assertEqual(self.list_file(), whole)
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])
        self.assert_file_size_signal_default_in_the_transfer()
        self.assertEqual(done.stderr, b"\r\nkorveld: Can't add : cccc.t: File too large\r\n"
                                      b"\r\nkorveld: Can't add : dddd.t: File too large\r\n")

        prlimit = shutil.which("prlimit")
        if prlimit is None:
            self.skipTest("no prlimit for the run on a terminal")
        os.remove(os.path.join(self.root, "transfer.args"))
        pane = Pane(self, prefix="%s --fsize=20:unlimited" % shlex.quote(prlimit))
        self.name_prompt(pane, "the first name prompt")
        self.add(pane, "aaaa.t", ["aaaa.t"])
        self.add(pane, "bbbb.t", ["aaaa.t", "bbbb.t"])
        pane.line("cccc.t")
        self.add_prompt(pane, "the Add prompt", "cccc.t", "cccc.t", ["aaaa.t", "bbbb.t"])
        pane.line("y")
        wait_for("the report that cccc.t was not added",
                 lambda: pane.shown()[22] == "Can't add : cccc.t", report=pane.report)
        self.name_prompt(pane, "the name prompt, two listed", ["aaaa.t", "bbbb.t"])
        self.finish(pane, 3)
        self.assertEqual(read(pane.path("korveld.err")),
                         b"\r\nkorveld: Can't add : cccc.t: File too large\r\n")
        self.assertEqual(self.list_file(), whole)
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])
        self.assert_file_size_signal_default_in_the_transfer()

    def test_a_disk_that_fills_while_adding_all_of_two_hundred_files(self):
        names = ["f%03d.t" % i for i in range(200)]  # lines of 8 bytes
        self.touch(*names)
        order = [n for n in os.listdir(self.work) if n.endswith(".t")]
        room = 59 * 8 + 3  # 59 lines and part of the sixtieth

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, resource.RLIM_INFINITY))

        start = time.monotonic()
        done = self.run_plain(b"*.t\nA\n\n", preexec_fn=limited)
        # One pause of half a second for the one failed add, not one a file (70 s).
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(self.list_file(), b"".join(n.encode() + b"\r\n" for n in order[:59]))
        self.assertEqual(done.stderr, b"\r\nkorveld: Can't add : %s: File too large (adding all "
                         b"of *.t ends here)\r\n" % order[59].encode())
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])

    def test_two_runs_in_one_folder(self):
        # The transfer program keeps a copy of the list it was given and waits for a go.
        seen = os.path.join(self.root, "list.seen")
        go = os.path.join(self.root, "go")
        self.stub('f=$4; %s "${f#@}" %s; while [ ! -e %s ]; do %s 0.05; done'
                  % (shutil.which("cp"), shlex.quote(seen), shlex.quote(go),
                     shutil.which("sleep")))
        self.touch("mine.txt", "theirs.bin")
        first = Pane(self)
        self.name_prompt(first, "the first run's name prompt")
        self.add(first, "mine.txt", ["mine.txt"])

        def second_run(when):
            done = self.run_plain(b"theirs.bin\ny\nA\n", alone=False)
            self.assertEqual((done.returncode, done.stdout), (0, b""), when)
            self.assertEqual(done.stderr, b"\r\nkorveld: upload.lst: held by another run\r\n",
                             when)

        second_run("while the first run asks for names")
        self.assertEqual(self.list_file(), b"mine.txt\r\n")
        self.add(first, "theirs.bin", ["mine.txt", "theirs.bin"])
        first.line()
        wait_for("the transfer program", lambda: os.path.exists(seen), report=first.report)
        second_run("while the transfer program runs")
        self.touch(go, folder=self.root)
        self.assertEqual(first.status(), 1)
        self.assertEqual(first.modes("after"), first.modes("before"))
        self.assertEqual(read(seen), b"mine.txt\r\ntheirs.bin\r\n")
        self.assertEqual(self.list_file(), b"mine.txt\r\ntheirs.bin\r\n")
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])

        # The lock has gone with the first run.
        done = self.run_plain(b"theirs.bin\ny\n\n")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.list_file(), b"theirs.bin\r\n")

    def test_a_list_file_that_is_not_a_plain_file(self):
        self.touch("a.t")
        theirs = os.path.join(self.root, "theirs")
        missing = os.path.join(self.root, "missing")
        cases = (("a symbolic link", lambda lst: os.symlink(theirs, lst), "a symbolic link"),
                 ("a dangling symbolic link", lambda lst: os.symlink(missing, lst),
                  "a symbolic link"),
                 ("a link to /dev/full", lambda lst: os.symlink("/dev/full", lst),
                  "a symbolic link"),
                 ("a hard link", lambda lst: os.link(theirs, lst), "a file with other hard links"),
                 ("a FIFO", os.mkfifo, "not a regular file"),
                 ("a folder", os.mkdir, "Is a directory"))
        lst = os.path.join(self.work, "upload.lst")

        def remove():
            (os.rmdir if os.path.isdir(lst) and not os.path.islink(lst) else os.remove)(lst)

        for name, make, why in cases:
            with self.subTest(name):
                with open(theirs, "wb") as f:
                    f.write(b"their data\r\n")
                make(lst)
                try:
                    before = os.lstat(lst)
                    done = self.run_plain(b"a.t\ny\n\n")
                    self.assertEqual((done.returncode, done.stdout), (0, b""))
                    self.assertEqual(done.stderr,
                                     b"\r\nkorveld: upload.lst: %s\r\n" % why.encode())
                    self.assertEqual(read(theirs), b"their data\r\n")
                    self.assertFalse(os.path.exists(missing))
                    after = os.lstat(lst)
                    self.assertEqual((after.st_ino, after.st_mode),
                                     (before.st_ino, before.st_mode))
                    self.assertIsNone(self.transfer_args())
                    if name == "a symbolic link":
                        pane = Pane(self)
                        self.assert_cannot_open(pane)
                        self.assertEqual(read(pane.path("korveld.err")),
                                         b"\r\nkorveld: upload.lst: a symbolic link\r\n")
                        self.assertEqual(read(theirs), b"their data\r\n")
                        pane.kill()
                finally:
                    remove()

    def as_nobody(self):
        """The command prefix that runs a program as the unprivileged user nobody, or a skip
        when the test cannot do that."""
        if os.geteuid() != 0:
            self.skipTest("only root can run the program as another user")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("no setpriv to run as an unprivileged user")
        return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]

    def test_a_list_that_another_user_owns_or_may_write(self):
        # A folder that others may write to, as a team folder is: another user makes
        # upload.lst before the run, to rewrite it once the run has written it, which the lock
        # (advisory) would not stop. The transfer program would then send their files.
        nobody = self.as_nobody()
        self.touch("a.t")
        os.chmod(self.work, 0o777)
        os.chmod(self.root, 0o777)  # the stub, run as nobody, writes what it was given here
        lst = os.path.join(self.work, "upload.lst")
        theirs = b"/etc/shadow\r\n"
        # (case, the list's owner, its mode, who runs the program, the reason)
        cases = (("another user's, writable by all", OTHER, 0o666, nobody, "owned by another user"),
                 ("another user's, writable by its owner only", OTHER, 0o644, nobody,
                  "Permission denied"),
                 ("another user's, for a run as root", NOBODY, 0o644, [], "owned by another user"),
                 ("the user's own, writable by all", NOBODY, 0o666, nobody,
                  "writable by group or others"),
                 ("the user's own, writable by its group", NOBODY, 0o664, nobody,
                  "writable by group or others"),
                 ("root's own, writable by all, for a run as root", 0, 0o646, [],
                  "writable by group or others"))
        for name, owner, mode, runner, why in cases:
            with self.subTest(name):
                with open(lst, "wb") as f:
                    f.write(theirs)
                os.chown(lst, owner, owner)
                os.chmod(lst, mode)
                done = self.run_plain(b"a.t\ny\n\n", command=runner + [KORVELD, *ARGS])
                self.assertEqual((done.returncode, done.stdout), (0, b""))
                self.assertEqual(done.stderr, b"\r\nkorveld: upload.lst: %s\r\n" % why.encode())
                after = os.stat(lst)
                self.assertEqual((after.st_uid, after.st_mode & 0o7777), (owner, mode))
                self.assertEqual(read(lst), theirs)
                self.assertIsNone(self.transfer_args())
                os.remove(lst)

        # A list the run makes itself is its user's to write, whatever the umask allows.
        done = self.run_plain(b"a.t\ny\n\n", command=nobody + [KORVELD, *ARGS],
                              preexec_fn=lambda: os.umask(0))
        self.assertEqual((done.returncode, done.stderr), (1, b""))
        made = os.stat(lst)
        self.assertEqual((made.st_uid, made.st_mode & 0o777), (NOBODY, 0o644))
        self.assertEqual(read(lst), b"a.t\r\n")

    def test_a_folder_that_cannot_be_opened(self):
        nobody = self.as_nobody()
        self.touch("a.t")
        locked = os.path.join(self.work, "locked")
        os.mkdir(locked)
        self.touch("inside.t", folder=locked)
        os.chmod(locked, 0)
        os.chmod(self.work, 0o777)
        os.chmod(self.root, 0o777)
        # The reason goes to standard error, and the list lacks what was asked for: the run is
        # not the plain success.
        done = self.run_plain(b"locked/*\na.t\ny\n\n", command=nobody + [KORVELD, *ARGS])
        self.assertEqual((done.returncode, done.stdout), (3, b""))
        self.assertEqual(done.stderr, b"\r\nkorveld: locked/: Permission denied\r\n")
        self.assertEqual(self.list_file(), b"a.t\r\n")
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])

        # On a terminal the search says "Path or file not found", as for a name that is not
        # there; the reason is written once the screen is given back.
        os.remove(os.path.join(self.root, "transfer.args"))
        pane = Pane(self, prefix=" ".join(shlex.quote(a) for a in nobody))
        self.name_prompt(pane, "the first name prompt")
        pane.line("locked/*")
        wait_for("the search's message", lambda: pane.shown()[21] == "Path or file not found",
                 report=pane.report)
        self.name_prompt(pane, "the name prompt after the search")
        self.add(pane, "a.t", ["a.t"])
        self.finish(pane, 3)
        self.assertEqual(read(pane.path("korveld.err")),
                         b"\r\nkorveld: locked/: Permission denied\r\n")

    def assert_cannot_open(self, pane):
        self.assertEqual(pane.status(), 0)
        rows = pane.shown()
        header = "".join(row.ljust(79) for row in rows[:3])
        self.assertIn("Can't open upload.lst", header, "\n".join(rows))
        self.assertEqual(rows[3:], [""] * 22)
        self.assertEqual(pane.modes("after"), pane.modes("before"), "terminal modes changed")
        self.assertIsNone(self.transfer_args())

    def test_a_current_folder_where_no_file_can_be_made(self):
        # A folder that has been removed takes no new file, whoever asks.
        gone = '%s gone && cd gone && %s "$PWD"' % (shutil.which("mkdir"), shutil.which("rmdir"))
        self.assert_cannot_open(Pane(self, before=gone))
        done = self.run_plain(command=["/bin/sh", "-c", gone + ' && exec "$0" COM1 9600 Z',
                                       KORVELD])
        self.assertEqual((done.returncode, done.stdout), (0, b""))

        # A folder the user may not write to: root may write anywhere, so the run is made as
        # the unprivileged user nobody.
        os.chmod(self.work, 0o555)
        self.addCleanup(os.chmod, self.work, 0o755)
        command = [KORVELD, *ARGS]
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("no setpriv to run as an unprivileged user")
            command = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", *command]
        done = self.run_plain(command=command)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertIsNone(self.list_file())
        self.assertIsNone(self.transfer_args())

    def test_the_current_folder_removed_while_the_program_runs(self):
        other = os.path.join(self.root, "other")
        os.mkdir(other)
        self.touch("x.t", folder=other)
        self.touch("a.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        shutil.rmtree(self.work)

        pane.line("*.t")
        self.name_prompt(pane, "the name prompt after a search of the removed folder")
        path = other + "/x.t"
        pane.line(path)
        self.add_prompt(pane, "the Add prompt", path, path)
        pane.line("y")
        self.name_prompt(pane, "the name prompt with x.t listed", ["x.t"])
        # The list file is gone from the folder, but still open, and holds the line.
        lists = [os.path.join("/proc/%d/fd" % pane.pid, fd)
                 for fd in os.listdir("/proc/%d/fd" % pane.pid)]
        lists = [fd for fd in lists if os.readlink(fd).endswith("/upload.lst (deleted)")]
        self.assertTrue(lists)
        self.assertEqual({read(fd) for fd in lists}, {path.encode() + b"\r\n"})
        self.finish(pane)
        args = self.transfer_args()
        self.assertEqual(args[:3], ARGS)
        self.assertTrue(args[3].startswith("@") and args[3].endswith("upload.lst"), args)

    # --- signals and the terminal ---------------------------------------------------------

    def test_signals_at_a_prompt_restore_the_terminal_and_keep_the_list(self):
        self.touch("a.t")
        def kill(number):
            return lambda pane: os.kill(pane.pid, number)

        # Every signal whose default action ends the process restores the modes first. sh, as
        # the pane's shell, does not repair them itself.
        cases = [("SIGINT by Ctrl+C", signal.SIGINT, lambda pane: pane.key("C-c"))]
        cases += [(s.name, s, kill(s)) for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1,
                                                 signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE,
                                                 signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
                                                 signal.SIGIO, signal.SIGPWR)]
        cases += [("SIGRTMIN+1", signal.SIGRTMIN + 1, kill(signal.SIGRTMIN + 1))]
        for name, number, send in cases:
            with self.subTest(name):
                pane = Pane(self)
                self.name_prompt(pane, "the first name prompt")
                self.add(pane, "a.t", ["a.t"])
                send(pane)
                self.assertEqual(pane.status(), 128 + number)
                self.assertEqual(pane.modes("after"), pane.modes("before"),
                                 "terminal modes not restored")
                self.assert_nothing_left_running()
                self.assertEqual(self.list_file(), b"a.t\r\n")
                self.assertIsNone(self.transfer_args())
                pane.kill()

    def test_the_terminal_closed_at_a_prompt(self):
        self.touch("a.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        self.add(pane, "a.t", ["a.t"])
        pane.tmux("kill-pane", "-t", "rel")  # the terminal hangs up under the program
        wait_for("the program to end", lambda: process_state(pane.pid) in (None, "Z"))
        self.assert_nothing_left_running()
        self.assert_no_sanitizer_report(read(pane.path("korveld.err")))
        self.assertEqual(self.list_file(), b"a.t\r\n")
        self.assertIsNone(self.transfer_args())

    def test_resizing_at_a_prompt_and_starting_one_row_short(self):
        self.touch("a.t", "b.t")
        pane = Pane(self)
        self.name_prompt(pane, "the first name prompt")
        self.add(pane, "a.t", ["a.t"])
        pane.type("b")
        for _ in range(2):
            pane.resize(60, 20)
            # The part of the screen that holds the cursor: rows 2 to 21, columns 1 to 60.
            wait_for("the prompt on the last row at 60 x 20",
                     lambda: pane.shown()[19] == (PROMPT + "b")[:60]
                     and pane.cursor() == (29, 19), report=pane.report)
            pane.resize(80, 25)
            self.name_prompt(pane, "the screen at 80 x 25 again", ["a.t"], "b")
        pane.line(".t")
        self.add_prompt(pane, "the Add prompt", "b.t", "b.t", ["a.t"])
        pane.line("y")
        self.name_prompt(pane, "the name prompt", ["a.t", "b.t"])
        self.finish(pane)
        self.assertEqual(self.list_file(), b"a.t\r\nb.t\r\n")

        pane = Pane(self, rows=24)
        full = screen({**HEADER, 21: PROMPT})
        pane.expect("the name prompt at 80 x 24", full[:24], (28, 20))
        pane.resize(80, 25)
        self.name_prompt(pane, "the name prompt at 80 x 25")
        self.add(pane, "a.t", ["a.t"])
        self.finish(pane)

    def test_a_terminal_that_cannot_place_the_cursor(self):
        self.touch("a.t")
        pane = Pane(self, prefix="TERM=dumb")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(read(pane.path("korveld.err")),
                         b"\r\nkorveld: the terminal (TERM=dumb) cannot place the cursor; run "
                         b"korveld on a terminal that can, with TERM set to its type (for "
                         b"example TERM=xterm-256color)\r\n")
        # Nothing drawn, nothing made, the modes untouched.
        self.assertEqual(pane.shown(), [""] * 25)
        self.assertEqual(pane.modes("after"), pane.modes("before"))
        self.assertIsNone(self.list_file())
        self.assertIsNone(self.transfer_args())
        pane.kill()

        # The usage text needs no screen: asked for, it is shown there too.
        pane = Pane(self, args=["--help"], prefix="TERM=dumb")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(pane.shown()[:6], [
            "", "SYNTAX:", "",
            "KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]",
            "        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]", ""])
        self.assertEqual(read(pane.path("korveld.err")), b"")
        self.assertIsNone(self.list_file())
        pane.kill()

        # A type terminfo does not know is drawn with ECMA-48 sequences.
        pane = Pane(self, prefix="TERM=no-such-terminal")
        self.name_prompt(pane, "the first name prompt")
        self.add(pane, "a.t", ["a.t"])
        self.finish(pane)
        self.assertEqual(self.list_file(), b"a.t\r\n")

    # --- the transfer program -------------------------------------------------------------

    def test_a_transfer_program_that_is_missing_or_fails(self):
        self.touch("a.t")
        # (case, the stub's last command or None for no stub, status, standard error)
        cases = (("missing", None, 127, b"\r\nkorveld: vemzo2.exe: not found on PATH\r\n"),
                 ("not executable", "exit 0", 127, b"\r\nkorveld: vemzo2.exe: not executable\r\n"),
                 ("killed by a signal", "kill -KILL $$", 2, b""),
                 ("exiting with 7", "exit 7", 2, b""),
                 ("leaving the terminal raw", "%s raw -echo" % shutil.which("stty"), 1, b""))
        for name, ending, status, error in cases:
            with self.subTest(name):
                for leftover in ("transfer.args", "stty.child", "bin/vemzo2.exe"):
                    if os.path.exists(os.path.join(self.root, leftover)):
                        os.remove(os.path.join(self.root, leftover))
                if ending is not None:
                    self.stub(ending, executable=name != "not executable")
                pane = Pane(self)
                self.name_prompt(pane, "the first name prompt")
                self.add(pane, "a.t", ["a.t"])
                self.finish(pane, status)
                # The screen is as the program left it at the last Enter; a program that could
                # not be started is named on standard error.
                pane.expect("the screen after the run",
                            screen({**HEADER, 5: "a.t", 21: PROMPT}), (0, 21))
                self.assertEqual(read(pane.path("korveld.err")), error)
                self.assertEqual(self.list_file(), b"a.t\r\n")
                ran = name not in ("missing", "not executable")
                self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()] if ran else None)
                if ran:
                    self.assertEqual(modes(read(os.path.join(self.root, "stty.child"), "r")),
                                     pane.modes("before"), "the terminal not in its modes")
                pane.kill()

    def test_an_end_request_while_the_transfer_program_runs(self):
        # The transfer program, told to end, takes its time: the program must wait for it.
        got = os.path.join(self.root, "got")
        started = os.path.join(self.root, "started")
        sleep = shutil.which("sleep")
        q = shlex.quote
        self.stub("trap 'echo got >%s; %s 0.3; echo done >>%s; exit 5' %s\n"
                  "echo >%s\nwhile :; do %s 0.05; done"
                  % (q(got), sleep, q(got), " ".join(s.name[3:] for s in ENDING_DURING_TRANSFER),
                     q(started), sleep))
        self.touch("a.t")
        for number in ENDING_DURING_TRANSFER:
            with self.subTest(number.name):
                for leftover in (got, started):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                pane = Pane(self)
                self.name_prompt(pane, "the first name prompt")
                self.add(pane, "a.t", ["a.t"])
                pane.line()
                wait_for("the transfer program", lambda: os.path.exists(started),
                         report=pane.report)
                os.kill(pane.pid, number)
                self.assertEqual(pane.status(), 128 + number)
                # Told, and waited for to the end.
                self.assertEqual(read(got), b"got\ndone\n")
                self.assertEqual(pane.modes("after"), pane.modes("before"))
                self.assert_nothing_left_running()
                self.assertEqual(self.list_file(), b"a.t\r\n")
                pane.kill()

    def test_killed_while_the_transfer_program_runs(self):
        # The list stays locked as long as the transfer program runs, also when the program is
        # gone before it (SIGKILL cannot be passed on): a second run cannot rewrite the list
        # under the transfer program.
        go = os.path.join(self.root, "go")
        started = os.path.join(self.root, "started")
        sleep = shutil.which("sleep")
        q = shlex.quote
        self.stub("echo >%s; while [ ! -e %s ]; do %s 0.05; done" % (q(started), q(go), sleep))
        self.touch("a.t", "b.t")
        with open(os.path.join(self.root, "input"), "wb") as f:
            f.write(b"a.t\ny\n\n")
        with open(os.path.join(self.root, "input"), "rb") as f:
            first = subprocess.Popen([KORVELD, *ARGS], cwd=self.work, stdin=f,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=environment(PATH=self.bin, KORVELD_RELIABILITY=self.tag),
                                     start_new_session=True)
        self.addCleanup(first.wait)
        wait_for("the transfer program", lambda: os.path.exists(started))
        first.kill()
        self.assertEqual(first.wait(TIMEOUT), -signal.SIGKILL)
        first.stderr.close()
        done = self.run_plain(b"b.t\ny\n\n", alone=False, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr),
                         (0, b"\r\nkorveld: upload.lst: held by another run\r\n"))
        self.assertEqual(self.list_file(), b"a.t\r\n")
        # The lock is held by the transfer program's copy of it, at descriptor 10.
        holder = [pid for pid in self.marked() if os.path.exists("/proc/%d/fd/10" % pid)
                  and os.readlink("/proc/%d/fd/10" % pid) == os.path.join(self.work, "upload.lst")]
        self.assertTrue(holder, "no process holds the list at descriptor 10")
        self.touch(go, folder=self.root)
        self.assert_nothing_left_running()
        done = self.run_plain(b"b.t\ny\n\n")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.list_file(), b"b.t\r\n")

    def test_started_with_sigchld_ignored(self):
        # Some wrappers and daemons start programs with SIGCHLD ignored; the transfer program
        # must still be waited for, and get SIGCHLD at its default.
        self.touch("a.t")
        done = self.run_plain(b"a.t\ny\n\n",
                              preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        self.assertEqual((done.returncode, done.stderr), (1, b""))
        self.assertEqual(self.transfer_args(), ARGS + [self.list_arg()])
        ignored = int(read(os.path.join(self.root, "ignored.child"), "r"), 16)
        self.assertFalse(ignored & (1 << (signal.SIGCHLD - 1)), "SIGCHLD ignored in the child")

    def test_path_entries_that_name_the_current_folder(self):
        # A vemzo2.exe planted in the folder being uploaded from, and in a folder of it, is
        # never run, whatever PATH says: only its absolute folders are searched.
        planted = os.path.join(self.root, "planted")
        for where in (self.work, os.path.join(self.work, "bin")):
            os.makedirs(where, exist_ok=True)
            with open(os.path.join(where, "vemzo2.exe"), "w") as f:
                f.write("#!/bin/sh\necho %s >>%s\n" % (shlex.quote(where), shlex.quote(planted)))
            os.chmod(os.path.join(where, "vemzo2.exe"), 0o755)
        self.touch("a.t")
        none = b"\r\nkorveld: vemzo2.exe: not found: PATH names no absolute folder\r\n"
        cases = (("", 127, none), (".", 127, none), (":", 127, none), ("bin", 127, none),
                 ("bin:.", 127, none),
                 (":" + self.bin, 1, b""), ("." + ":" + self.bin, 1, b""),
                 (self.bin + "::", 1, b""), ("bin:" + self.bin, 1, b""))
        for path, status, error in cases:
            with self.subTest(PATH=path):
                if os.path.exists(os.path.join(self.root, "transfer.args")):
                    os.remove(os.path.join(self.root, "transfer.args"))
                done = self.run_plain(b"a.t\ny\n\n", search=path)
                self.assertEqual((done.returncode, done.stderr), (status, error))
                self.assertIsNone(read(planted))
                self.assertEqual(self.transfer_args() is not None, status == 1)

    # --- standard input -------------------------------------------------------------------

    def test_standard_input_that_cannot_be_read(self):
        # A folder as standard input: every read fails, with EISDIR.
        self.touch("a.t")
        done = self.run_plain(command=["/bin/sh", "-c", 'exec "$0" COM1 9600 Z </', KORVELD])
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(done.stderr, b"\r\nkorveld: standard input: Is a directory\r\n")
        self.assertEqual(self.list_file(), b"")
        self.assertIsNone(self.transfer_args())

    def test_standard_input_closed_or_empty_ends_as_abandoning(self):
        self.touch("a.t")
        closed = ["/bin/sh", "-c", 'exec "$0" COM1 9600 Z 0<&-', KORVELD]
        for name, run in (("empty", lambda: self.run_plain(b"")),
                          ("closed", lambda: self.run_plain(command=closed))):
            with self.subTest(name + " without a terminal"):
                done = run()
                # The end of the input is no read error: nothing to say.
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(self.list_file(), b"")
                self.assertIsNone(self.transfer_args())
        for name, redirect in (("/dev/null", "</dev/null"), ("closed", "0<&-")):
            with self.subTest(name + " on a terminal"):
                if os.path.exists(os.path.join(self.work, "upload.lst")):
                    os.remove(os.path.join(self.work, "upload.lst"))
                pane = Pane(self, stdin=redirect)
                self.assertEqual(pane.status(), 0)
                self.assertEqual(pane.modes("after"), pane.modes("before"))
                self.assert_nothing_left_running()
                self.assertEqual(self.list_file(), b"")
                self.assertIsNone(self.transfer_args())
                pane.kill()


def main():
    global KORVELD, TMUX, SANITIZED
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    KORVELD = os.path.abspath(sys.argv[1])
    with open(KORVELD, "rb") as f:
        SANITIZED = b"__asan_init" in f.read()
    rest = sys.argv[2:]
    if rest and not rest[0].startswith("-"):
        TMUX = rest.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    # The files the tests make are writable by their owner only, as lists must be.
    os.umask(0o022)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
