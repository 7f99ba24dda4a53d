#!/usr/bin/env python3
"""Runs a Windows program under wine for the build and the tests.

Usage: wine_run.py PREFIX PROGRAM [ARGUMENTS...]

wine gets a wine prefix of the build's own (created on first use), no X display and no debug
output. Its standard input is a fresh pseudo-terminal of 80 x 25, so that the program has a
console; the program's standard output and error are passed on when it has ended. Whatever wine
draws on the pseudo-terminal is read and dropped. A run that wine's own process spoils at its
exit, in the host's dynamic loader, is run again. The wineserver of the prefix is
kept running between programs (a start then costs tens of milliseconds instead of a second);
it ends a minute after the last program, or when `wineserver -k` is run on the prefix.
"""

import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import threading


def wine_environment(prefix):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def prepare(prefix, env):
    """Creates the prefix once, whatever number of programs start at the same time."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "--init"], env=env, check=False, **quiet)
            subprocess.run(["wineserver", "-w"], env=env, check=False)
        # Exit status 2 only says that a server is running already. A server started here
        # gets the prefix's services booted at once, with nothing of this process's standard
        # output or error: they stay up as long as the server, and CTest would wait for every
        # holder of its pipes.
        started = subprocess.run(["wineserver", "-p60"], env=env, check=False, **quiet)
        if started.returncode == 0:
            subprocess.run(["wine", "wineboot"], env=env, check=False, **quiet)


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


# What the host's dynamic loader prints when it fails as a wine process ends.
LOADER_FAULT = b"Inconsistency detected by ld.so"
ATTEMPTS = 3


def run_once(command, env):
    """Runs command under wine on a fresh console: (status, standard output, standard error)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    reader = threading.Thread(target=drain, args=(master,), daemon=True)
    reader.start()
    child = subprocess.Popen(["wine"] + command, env=env, stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
    os.close(slave)
    out, err = child.communicate()
    os.close(master)
    return child.returncode, out, err


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    prefix = os.path.abspath(sys.argv[1])
    env = wine_environment(prefix)
    prepare(prefix, env)
    # glibc's loader now and then stops wine 8's process at its exit with a failed assertion in
    # _dl_fini and status 127, after the Windows program has done its work; its own status is
    # then lost. Such a run is run again. The output is held back until a run counts, so a
    # test list or a test's report comes out once.
    for attempt in range(1, ATTEMPTS + 1):
        status, out, err = run_once(sys.argv[2:], env)
        if LOADER_FAULT not in err or attempt == ATTEMPTS:
            break
        sys.stderr.write("wine_run.py: wine failed at its exit (%s); running %s again\n"
                         % (err[err.index(LOADER_FAULT):].split(b"\n")[0].decode(errors="replace"),
                            os.path.basename(sys.argv[2])))
    sys.stdout.buffer.write(out)
    sys.stdout.buffer.flush()
    sys.stderr.buffer.write(err)
    sys.stderr.buffer.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
