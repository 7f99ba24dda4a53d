#!/usr/bin/env python3
"""One upload run on the terminal display, timed and its terminal output counted.

Usage: upload_bench_tty.py KORVELD FOLDER/ RUNDIR RUNS [TMUX]

korveld runs in a private tmux server at 80 x 25, in RUNDIR (which holds bin/ with the stub
transfer program), with FOLDER/ as its default folder. The keys are typed as a user would, each
once its prompt is on the screen: *.dat, then A at the first Add prompt, then an empty line. All
that the pane's programs write to the terminal is copied to a file by pipe-pane, which is in
place before korveld starts. Prints one line per run:
    total_s add_s bytes status lines
total_s: from the start of korveld to its exit; add_s: from the A typed to the next name
prompt on the screen (the adding of every match); bytes: written to the terminal; status: the
exit status; lines: lines in upload.lst.
"""

import os
import shlex
import signal
import subprocess
import sys
import time

KORVELD, FOLDER, RUNDIR, RUNS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
TMUX = sys.argv[5] if len(sys.argv) > 5 else "tmux"
TIMEOUT = 120
POLL = 0.002

ENV = {k: v for k, v in os.environ.items() if not k.startswith("TMUX") and not k.startswith("LC_")}
ENV.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", SHELL="/bin/sh",
           PATH=os.path.join(RUNDIR, "bin") + ":/usr/bin:/bin")


def term():
    for name in ("tmux-256color", "screen"):
        if subprocess.run(["infocmp", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return name
    return "screen"


def tmux(socket, *args):
    done = subprocess.run([TMUX, "-u", "-S", socket, "-f", "/dev/null", *args], env=ENV,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("tmux %s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout.decode("utf-8", errors="replace")


def wait(what, probe):
    deadline = time.monotonic() + TIMEOUT
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(POLL)


def one_run(n):
    socket = os.path.join(RUNDIR, "tmux%d.sock" % n)
    gate = os.path.join(RUNDIR, "go%d" % n)
    output = os.path.join(RUNDIR, "tty%d.out" % n)
    # The pane waits at the gate (a pipe), so that pipe-pane is in place before korveld writes.
    os.mkfifo(gate)
    command = "read go < %s; exec /usr/bin/env TERM=%s %s p b t %s" % (
        shlex.quote(gate), term(), shlex.quote(KORVELD), shlex.quote(FOLDER))
    try:
        tmux(socket, "set-option", "-g", "remain-on-exit", "on", ";",
             "new-session", "-d", "-s", "b", "-x", "80", "-y", "25", "-c", RUNDIR, command)
        tmux(socket, "pipe-pane", "-o", "-t", "b",
             "cat > %s; : > %s.done" % (shlex.quote(output), shlex.quote(output)))
        screen = lambda: tmux(socket, "capture-pane", "-p", "-t", "b").split("\n")

        with open(gate, "w") as g:  # opens once the pane's shell waits at the other end
            start = time.monotonic()
            g.write("go\n")
        wait("the name prompt", lambda: screen()[20].startswith("Filename"))
        tmux(socket, "send-keys", "-t", "b", "-l", "*.dat", ";", "send-keys", "-t", "b", "Enter")
        wait("the first Add prompt", lambda: screen()[21].startswith("Add - "))
        tmux(socket, "send-keys", "-t", "b", "A", "Enter")
        typed = time.monotonic()
        wait("the name prompt after the search",
             lambda: (lambda s: s[20].rstrip() == "Filename (A=Abort Upload)? :" and
                      s[21].strip() == "")(screen()))
        added = time.monotonic()
        tmux(socket, "send-keys", "-t", "b", "Enter")
        wait("the end", lambda: tmux(socket, "display-message", "-p", "-t", "b",
                                     "#{pane_dead}").strip() == "1")
        end = time.monotonic()

        def status():
            dead, got = (tmux(socket, "display-message", "-p", "-t", "b",
                              "#{pane_dead} #{pane_dead_status}").split() + [""])[:2]
            if not got:
                # tmux before 3.5 can miss the SIGCHLD of a pane that ends as it is torn down.
                os.kill(int(tmux(socket, "display-message", "-p", "#{pid}")), signal.SIGCHLD)
                time.sleep(0.05)
            return got
        code = wait("the exit status", status)
    finally:
        subprocess.run([TMUX, "-S", socket, "kill-server"], env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    # cat ends when the server closes the pipe.
    wait("the terminal copy", lambda: os.path.exists(output + ".done"))
    size = os.path.getsize(output)
    with open(os.path.join(RUNDIR, "upload.lst"), "rb") as f:
        lines = f.read().count(b"\r\n")
    for f in (gate, output, output + ".done"):
        os.remove(f)
    print("%.4f %.4f %d %s %d" % (end - start, added - typed, size, code, lines), flush=True)


for n in range(RUNS):
    one_run(n)
