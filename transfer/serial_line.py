"""The serial line of the transfer tests: a pseudo-terminal made by socat, its far end, and the
lrzsz receivers there. Every process runs in a session of its own and is killed with it."""

import os
import re
import shlex
import signal
import subprocess
import time

WAIT = 10  # seconds, for a pseudo-terminal to appear or a session to end


def session(sid):
    """The processes still alive in session sid (zombies aside)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != b"Z":
            found.append(int(entry))
    return found


def end_session(sid):
    """Kills what is left of session sid; returns the pids that were still there."""
    left = session(sid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in session(sid):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 2
        while session(sid) and time.monotonic() < deadline:
            time.sleep(0.02)
    return left


def folder_files(folder):
    """{name: content} of the files in folder, names as bytes."""
    got = {}
    for name in os.listdir(os.fsencode(folder)):
        with open(os.path.join(os.fsencode(folder), name), "rb") as f:
            got[name] = f.read()
    return got


class Line:
    """A pseudo-terminal at `port` (folder/name) standing for the serial line; socat joins its
    other side to the socat address `far`, which it starts with the environment env. With
    `lazy`, socat opens `far` (starts the receivers) only once the port has been opened: a
    receiver left waiting too long falls back from ZMODEM to YMODEM, and lrzsz's senders
    follow it. With `tap`, socat writes every byte that crosses the line to its log."""

    def __init__(self, test, folder, far, one_way=False, lazy=False, env=None, tap=False,
                 name="port"):
        self.port = os.path.join(folder, name)
        self.logfile = os.path.join(folder, "socat.log")
        self.log = open(self.logfile, "wb")
        test.addCleanup(self.log.close)
        argv = ["socat"] + (["-u"] if one_way else []) + (["-v"] if tap else []) + [
            "pty,raw,echo=0%s,link=%s" % (",wait-slave" if lazy else "", self.port), far]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, start_new_session=True, env=env)
        test.addCleanup(self.close)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                test.fail("socat made no pseudo-terminal at %s (%s)" % (self.port, argv))
            time.sleep(0.02)

    def crossed(self):
        """What socat's log holds: with `tap`, every byte that crossed the line."""
        with open(self.logfile, "rb") as f:
            return f.read()

    def ended(self, seconds):
        """Waits up to `seconds` for socat, and with it the far end, to end."""
        try:
            self.proc.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        end_session(self.proc.pid)
        self.proc.wait(timeout=WAIT)


class Receivers:
    """The far end that runs lrzsz receivers, one command after the other, in the folder
    `received`; their messages and exit statuses go to a log."""

    def __init__(self, folder, *commands):
        self.dir = os.path.join(folder, "received")
        os.mkdir(self.dir)
        self.logfile = os.path.join(folder, "receiver.log")
        script = os.path.join(folder, "receiver.sh")
        log = shlex.quote(self.logfile)
        with open(script, "w") as f:
            f.write("#!/bin/sh\ncd %s || exit 1\n" % shlex.quote(self.dir))
            for argv in commands:
                f.write("%s 2>>%s\necho \"exit $?\" >>%s\n"
                        % (" ".join(shlex.quote(a) for a in argv), log, log))
        os.chmod(script, 0o755)
        self.address = "EXEC:" + script
        self.count = len(commands)

    def log(self):
        try:
            with open(self.logfile, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def announced(self):
        """The names the receivers said they were receiving, in order."""
        lines = re.split(rb"[\r\n]", self.log())
        return [line[len(b"Receiving: "):] for line in lines if line.startswith(b"Receiving: ")]

    def statuses(self):
        return [int(m) for m in re.findall(rb"^exit (\d+)$", self.log(), re.M)]

    def files(self):
        return folder_files(self.dir)


class Shell:
    """The far end that is a shell at its prompt on a pseudo-terminal of its own, in the folder
    `received`, as the console of a device: what is typed on the line reaches it, echoed."""

    def __init__(self, folder):
        self.dir = os.path.join(folder, "received")
        os.mkdir(self.dir)
        script = os.path.join(folder, "shell.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ncd '%s' || exit 1\nexec sh -i\n" % self.dir)
        os.chmod(script, 0o755)
        self.address = "EXEC:%s,pty,stderr,setsid,ctty" % script

    def files(self):
        return folder_files(self.dir)
