#!/usr/bin/env python3
"""Bytes on the wire: what korveld writes to its terminal for each keystroke at the name prompt
and for each line added to the list, per terminal type.

Usage: wire_bytes.py KORVELD [KORVELD_BEFORE] [TERM...]

Each program runs on a pseudo-terminal of its own at 80 x 25 (tests/pty_run.py), its output
applied to a terminal that knows only the TERM's terminfo entry (tests/terminfo_screen.py), so
that each step is waited for on the screen it must leave, and the bytes of each step are all
the program wrote from the key to that screen. The terms default to xterm-256color, linux,
vt100 and vt220. Each step is taken REPEAT times (default 5) and the median is given; with a
second program, the two are measured side by side in the same run and their ratio given.

    key            what is measured
    char at end    a character typed at the end of the typed name
    Left           the cursor one character back
    Home           to the start of the name (7 characters back)
    End            back to its end
    Backspace      the last character erased
    Delete         the character under the cursor erased, inside the name
    list line      Y at an Add prompt: the file added to the list, the name prompt back
    list scrolled  the same with the list window full, so that it scrolls
"""

import curses
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from pty_run import PtyRun  # noqa: E402
from scratch_run import PROMPT, header  # noqa: E402
from tmux_pane import screen  # noqa: E402

TIMEOUT = 10
STEPS = ["char at end", "Left", "Home", "End", "Backspace", "Delete", "list line",
         "list scrolled"]
TERMS = ["xterm-256color", "linux", "vt100", "vt220"]


def key(name, control):
    """The entry's key string when it is a control sequence, else the control key."""
    string = curses.tigetstr(name)
    return string if string and string[:2] in (b"\x1b[", b"\x1bO") else control


def measure(program, term, repeat):
    """{step: [bytes of each time it was taken]} for one program on one terminal type."""
    folder = os.path.realpath(tempfile.mkdtemp(prefix="korveld-wire-"))
    try:
        os.mkdir(os.path.join(folder, "bin"))
        with open(os.path.join(folder, "bin", "vemzo2.exe"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(folder, "bin", "vemzo2.exe"), 0o755)
        up = os.path.join(folder, "up")
        os.mkdir(up)
        files = ["file%02d.dat" % i for i in range(15 + repeat)]
        for name in files:
            open(os.path.join(up, name), "w").close()
        default = up + "/"
        env = {"PATH": os.path.join(folder, "bin") + ":/usr/bin:/bin", "HOME": folder,
               "TERM": term, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        run = PtyRun(program, term, ["COM1", "9600", "Z", default], folder, env, TIMEOUT)
        head = header(default)
        listed = []
        keys = {"Left": key("kcub1", b"\x02"), "Home": key("khome", b"\x01"),
                "End": key("kend", b"\x05"), "Delete": key("kdch1", b"\x04")}
        counts = {step: [] for step in STEPS}

        def step(name, data, typed, cursor=None, rows=None):
            before = len(run.output)
            run.send(data)
            rows = rows or {**head, **{5 + i: n for i, n in enumerate(listed[-15:])},
                            21: PROMPT + typed}
            run.expect(name, screen(rows), (len(PROMPT) + (len(typed) if cursor is None
                                                            else cursor), 20))
            if name in counts:
                counts[name].append(len(run.output) - before)

        step("the first prompt", b"", "")
        for i in range(repeat):
            step("typed", b"abcdefg", "abcdefg")
            step("char at end", b"h", "abcdefgh")
            step("Left", keys["Left"], "abcdefgh", 7)
            step("Home", keys["Home"], "abcdefgh", 0)
            step("End", keys["End"], "abcdefgh")
            step("Backspace", b"\x7f", "abcdefg")
            step("to the middle", keys["Home"] + b"\x06", "abcdefg", 1)
            step("Delete", keys["Delete"], "acdefg", 1)
            step("cleared", keys["End"] + b"\x15", "")
        for name in files:
            run.send(name.encode() + b"\r")
            add = "Add - %s%s(Y,n,a)?" % (default, name)
            run.expect("the Add prompt", screen({**head, **{5 + i: n for i, n in
                                                            enumerate(listed[-15:])},
                                                 21: PROMPT + name, 22: add}), (len(add), 21))
            before = len(run.output)
            listed.append(name)
            step("added", b"\r", "")
            counts["list line" if len(listed) <= 15 else "list scrolled"].append(
                len(run.output) - before)
        run.send(b"\r")
        if run.finish() != 1:
            raise SystemExit("%s with TERM=%s did not end with status 1" % (program, term))
        if run.terminal.errors:
            raise SystemExit("%s with TERM=%s wrote what the entry does not have: %s"
                             % (program, term, run.terminal.errors[0]))
        return counts
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def one_term(programs, term, repeat):
    """Runs in a process of its own: curses loads one terminfo entry a process."""
    results = [measure(p, term, repeat) for p in programs]
    for s in STEPS:
        medians = [statistics.median(r[s]) for r in results]
        print("\t".join([term, s] + ["%g" % m for m in medians]))


def main():
    args = sys.argv[1:]
    if os.environ.get("WIRE_BYTES_TERM"):
        programs = args
        one_term(programs, os.environ["WIRE_BYTES_TERM"], int(os.environ.get("REPEAT", "5")))
        return
    if not args:
        raise SystemExit(__doc__)
    programs = [os.path.abspath(a) for a in args if os.path.isfile(a)]
    terms = [a for a in args if not os.path.isfile(a)] or TERMS
    rows = []
    for term in terms:
        out = subprocess.run([sys.executable, __file__, *programs],
                             env={**os.environ, "WIRE_BYTES_TERM": term},
                             stdout=subprocess.PIPE, check=True, timeout=600).stdout.decode()
        rows += [line.split("\t") for line in out.splitlines()]
    names = ["now"] if len(programs) == 1 else ["now", "before"]
    header = ["TERM", "step", *("bytes " + n for n in names)]
    if len(programs) == 2:
        header.append("before / now")
    print(" | ".join(header))
    for row in rows:
        cells = row[:]
        if len(programs) == 2:
            now, before = float(row[2]), float(row[3])
            cells.append("%.1f" % (before / now) if now else "-")
        print(" | ".join(cells))


if __name__ == "__main__":
    main()
