"""What the tests that run korveld on a terminal other than tmux share: the scratch folder of a
run, the screen header every prompt shows, the wait for a screen read as text, and the wait for
the exit status a shell wrote to a file."""

import os
import shlex
import shutil
import time

from tmux_pane import differences, short_folder, wait_for

INSTRUCTION = "Enter names to upload, including path if different from default"
PROMPT = "Filename (A=Abort Upload)? :"


def scratch_folder(test, prefix):
    """A folder removed when `test` ends, with bin/vemzo2.exe (a transfer program that does
    nothing and succeeds) and an empty up/; returns its path."""
    folder = short_folder(prefix, 39)  # the screens show its paths, unwrapped
    test.addCleanup(shutil.rmtree, folder, True)
    os.mkdir(os.path.join(folder, "bin"))
    stub = os.path.join(folder, "bin", "vemzo2.exe")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(stub, 0o755)
    os.mkdir(os.path.join(folder, "up"))
    return folder


def touch(folder, names):
    """Empty files of these names in `folder`; their names in the order the directory gives
    them, which is the order korveld offers them in."""
    for name in names:
        open(os.path.join(folder, name), "w").close()
    with os.scandir(folder) as entries:
        return [e.name for e in entries]


def shell_command(korveld, term, default, status):
    """A shell command that runs korveld with TERM=term on COM1 9600 Z DEFAULT and writes its
    exit status to the file `status`."""
    return "TERM=%s %s COM1 9600 Z %s; echo $? > %s" % (
        term, shlex.quote(korveld), shlex.quote(default), shlex.quote(status))


def header(default):
    """Rows 1 to 4: {row number: text}."""
    return {1: INSTRUCTION, 2: "Default Path = " + default, 3: "UPLOAD LIST", 4: "============"}


def expect_rows(what, read_rows, rows, timeout):
    """Waits until read_rows() gives `rows`; fails with the rows that differ."""
    deadline = time.monotonic() + timeout
    while True:
        shown = read_rows()
        if shown == rows:
            return
        if time.monotonic() > deadline:
            raise AssertionError("%s: the screen differs\n%s" % (what, differences(rows, shown)))


def written_status(path, timeout):
    """The exit status a shell wrote to `path`, once it has."""
    def status():
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().strip()

    return wait_for("the end of the run", status, timeout)
