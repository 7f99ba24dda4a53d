#!/usr/bin/env python3
"""The transfer program's own senders (ZMODEM, YMODEM, XMODEM) against lrzsz's receivers.

Usage: vemzo2_protocol_test.py PROGRAM [--wine WINE_RUN_PY PREFIX [--com-base N]]
       [unittest options]

PROGRAM is the POSIX build (vemzo2_posix), run on a pseudo-terminal made by socat, or with
--wine the Windows build (vemzo2.exe), run under wine in the build's prefix with COMn mapped to
that pseudo-terminal by a link in the prefix's dosdevices folder: COM(N+1), COM(N+2)... for
the ports one run opens, so that runs side by side in one prefix use ports of their own. wine's
serial code works on a pseudo-terminal (SetCommState, SetCommTimeouts, ReadFile with a total
time limit, PurgeComm, FlushFileBuffers); its one difference from Windows that matters here,
a read with the interval and the multiplier at MAXDWORD waiting out the whole constant, is
worked around in line_win32.cpp. At the far
end rz, rb or rx receive into a folder of their own, straight or through a relay that corrupts,
drops and doubles bytes (noise_relay.py); what arrives is compared by sha256.

PATH and HOME hold only the test's own folders: a bin folder with links to socat, lrzsz's
receivers (and, under wine, wine's launchers). Every process a test starts runs in a session
of its own and is killed with it.
"""

import fcntl
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from serial_line import Line, Receivers, end_session  # noqa: E402

PROGRAM = None
WINE = None  # (wine_run.py, prefix) for the Windows build
COM_BASE = 0
BIN = None
TRANSFER = 120  # seconds, for one run that sends files
GRACE = 10      # seconds the receiver is given to end after the sender
PROTOCOL = {"Z": "ZMODEM", "Y": "YMODEM", "X": "XMODEM"}
TOOLS = ["socat", "rz", "rb", "rx", "stty"]
WINE_TOOLS = ["wine", "wine-stable", "wineserver", "wineboot", "basename", "cut"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def xmodem_padded(data):
    """What an XMODEM receiver writes: whole 128-byte blocks, filled up with ^Z."""
    return data + b"\x1a" * (-len(data) % 128)


class Sink:
    """A far end that only collects the bytes that cross the line."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "line.bytes")
        self.address = "CREATE:" + self.path

    def bytes(self):
        with open(self.path, "rb") as f:
            return f.read()


class Case(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="vemzo2p-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.assertRegex(self.folder, r"^[A-Za-z0-9_./-]+$", "scratch folder unusable by socat")
        self.src = os.path.join(self.folder, "src")
        os.mkdir(self.src)
        self.com = COM_BASE

    def put(self, name, data):
        with open(os.path.join(self.src, name), "wb") as f:
            f.write(data)
        return name

    def listed(self, path):
        """How a path is written in the list for the program under test."""
        return ("Z:" + path.replace("/", "\\")) if WINE else path

    def write_list(self, names):
        path = os.path.join(self.folder, "upload.lst")
        with open(path, "wb") as f:
            for name in names:
                f.write(self.listed(os.path.join(self.src, name)).encode() + b"\r\n")
        return "@" + self.listed(path)

    def port_name(self, line):
        """The port as the program names it: the pseudo-terminal, or a COM port linked to it."""
        if not WINE:
            return line.port
        self.com += 1
        link = os.path.join(WINE[1], "dosdevices", "com%d" % self.com)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.realpath(line.port), link)
        self.addCleanup(os.unlink, link)
        return "COM%d" % self.com

    def run_sender(self, port, kind, listed, env=None, timeout=TRANSFER, start=False):
        command = [PROGRAM, port, "115200", kind, listed]
        if WINE:
            command = [sys.executable, WINE[0], WINE[1]] + command
        environment = dict(os.environ, **(env or {}))
        proc = subprocess.Popen(command, cwd=self.src, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        if start:
            return proc
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(proc.pid)
            out, err = proc.communicate()
            self.fail("%s did not end within %d s: %r" % (command, timeout, err[-500:]))
        end_session(proc.pid)
        return proc.returncode, out, err

    def far_end(self, kind, names, noise=None, options=()):
        """The receivers for kind (one rx per file for X), straight or behind the relay
        noise=(seed, rate)."""
        folder = tempfile.mkdtemp(dir=self.folder)
        if kind == "X":
            far = Receivers(folder, *[["rx", *options, "-b", "r%d" % i]
                                      for i in range(len(names))])
        else:
            far = Receivers(folder, ["rz" if kind == "Z" else "rb", *options, "-b"])
        address = far.address
        if noise:
            self.noise_log = os.path.join(folder, "noise.log")
            address = "EXEC:%s %s %d %d %s %s" % (sys.executable, os.path.join(HERE, "noise_relay.py"),
                                                  noise[0], noise[1], self.noise_log,
                                                  address[len("EXEC:"):])
        return far, Line(self, folder, address, lazy=True)

    def assertSent(self, result, count, kind, port):
        code, out, err = result
        self.assertEqual(code, 0, err[-2000:].decode(errors="replace"))
        # As the Linux program ends: the count, the bytes, the port, the rate and the time.
        last = err.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode(errors="replace")
        self.assertRegex(last, r"^vemzo2\.exe: sent %d file%s \(\d+ bytes?\) to %s at 115200 baud "
                         r"\(%s\) in \d+\.\d s$" % (count, "" if count == 1 else "s",
                                                  re.escape(port), PROTOCOL[kind]))

    def assertArrived(self, far, kind, files):
        """Every file at the far end, compared by sha256 (XMODEM's with its fill)."""
        got = {name: sha(data) for name, data in far.files().items()}
        if kind == "X":
            want = {b"r%d" % i: sha(xmodem_padded(data)) for i, (_, data) in enumerate(files)}
        else:
            want = {name.encode(): sha(data) for name, data in files}
        self.assertEqual(got, want, far.log()[-1500:])


class Transfers(Case):
    """Files of every kind arrive whole, for each protocol."""

    def files(self):
        rnd = random.Random(21)
        return [("empty", b""), ("one", b"\x18"), ("big.bin", rnd.randbytes(5 * 1024 * 1024)),
                ("with blanks in it.txt", b"blanks\r\n" * 30),
                ("Grüße Ωμέγα 日本.bin", rnd.randbytes(3000))]

    def test_each_protocol_sends_every_kind_of_file(self):
        files = self.files()
        for kind in "ZYX":
            with self.subTest(kind=kind):
                for name, data in files:
                    self.put(name, data)
                far, line = self.far_end(kind, [n for n, _ in files], options=["-y"] if kind != "X" else [])
                port = self.port_name(line)
                result = self.run_sender(port, kind, self.write_list([n for n, _ in files]))
                self.assertSent(result, len(files), kind, port)
                self.assertTrue(line.ended(GRACE), far.log()[-500:])
                self.assertEqual(far.statuses(), [0] * (len(files) if kind == "X" else 1))
                self.assertArrived(far, kind, files)
                # One line for each file as it begins.
                shown = result[2].decode(errors="replace")
                for i, (name, data) in enumerate(files):
                    self.assertIn("file %d of %d: %s (%d byte%s)\n" % (
                        i + 1, len(files), name, len(data), "" if len(data) == 1 else "s"), shown)
                line.close()

    def test_twenty_files_in_one_batch(self):
        rnd = random.Random(20)
        files = [("f%02d.dat" % i, rnd.randbytes(rnd.randrange(0, 5000))) for i in range(20)]
        for name, data in files:
            self.put(name, data)
        for kind in "ZY":
            with self.subTest(kind=kind):
                far, line = self.far_end(kind, [n for n, _ in files], options=["-y"])
                port = self.port_name(line)
                result = self.run_sender(port, kind, self.write_list([n for n, _ in files]))
                self.assertSent(result, 20, kind, port)
                self.assertTrue(line.ended(GRACE), far.log()[-500:])
                self.assertArrived(far, kind, files)
                self.assertEqual(far.announced(), [n.encode() for n, _ in files])
                line.close()

    def test_zmodem_skips_what_the_receiver_has(self):
        """rz -p keeps a file it has (ZSKIP); the others still arrive and the run succeeds."""
        files = [("a.txt", b"new a\n"), ("kept.txt", b"new content\n"), ("c.txt", b"c\n")]
        for name, data in files:
            self.put(name, data)
        far, line = self.far_end("Z", [n for n, _ in files], options=["-p"])
        with open(os.path.join(far.dir, "kept.txt"), "wb") as f:
            f.write(b"old\n")
        port = self.port_name(line)
        result = self.run_sender(port, "Z", self.write_list([n for n, _ in files]))
        self.assertSent(result, 3, "Z", port)
        self.assertIn(b"Skipped: kept.txt", result[2])
        self.assertArrived(far, "Z", [files[0], ("kept.txt", b"old\n"), files[2]])


class Noise(Case):
    """A relay corrupts, drops and doubles bytes in both directions: ZMODEM resends from the
    receiver's ZRPOS, YMODEM and XMODEM resend blocks, and every file arrives whole."""

    def test_files_arrive_whole_through_noise(self):
        rnd = random.Random(7)
        # The sizes keep each run to seconds: a hit costs XMODEM and YMODEM the receiver's own
        # wait for the line to go quiet.
        cases = [("Z", 1, 512 * 1024), ("Y", 2, 32 * 1024), ("X", 3, 32 * 1024)]
        for kind, seed, size in cases:
            with self.subTest(kind=kind):
                files = [("noisy-%s.bin" % kind, rnd.randbytes(size)), ("small.txt", b"small\n")]
                if kind == "X":
                    files = files[:1]
                for name, data in files:
                    self.put(name, data)
                far, line = self.far_end(kind, [n for n, _ in files], noise=(seed, 10000),
                                         options=["-y"] if kind != "X" else [])
                port = self.port_name(line)
                result = self.run_sender(port, kind, self.write_list([n for n, _ in files]))
                self.assertSent(result, len(files), kind, port)
                self.assertTrue(line.ended(GRACE), far.log()[-500:])
                self.assertArrived(far, kind, files)
                with open(self.noise_log) as f:
                    log = f.read()
                hits = sum(int(part.split("=")[1]) for part in log.split()
                           if part.split("=")[0] in ("corrupted", "dropped", "doubled"))
                self.assertGreater(hits, 0, log)
                line.close()

    def test_a_line_past_the_retry_limit_fails_and_claims_nothing(self):
        """One byte in twenty hit: the run fails, and the files it calls sent are whole at
        the far end."""
        rnd = random.Random(8)
        for kind, seed in (("Z", 4), ("Y", 5), ("X", 6)):
            with self.subTest(kind=kind):
                files = [("hit-%s.bin" % kind, rnd.randbytes(20000))]
                self.put(*files[0])
                far, line = self.far_end(kind, [files[0][0]], noise=(seed, 20),
                                         options=["-y"] if kind != "X" else [])
                port = self.port_name(line)
                code, _, err = self.run_sender(port, kind, self.write_list([files[0][0]]),
                                               env={"VEMZO2_TIMEOUT": "10"})
                self.assertIn(code, (3, 124), err[-500:])
                last = err.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode(errors="replace")
                self.assertRegex(last, r"^vemzo2\.exe: %s.* (failed|timed out).*\(0 of 1 files sent\)$"
                                 % PROTOCOL[kind])
                line.close()


class Refusals(Case):
    """What is refused before anything is sent: one line, the status, nothing on the line."""

    def setUp(self):
        super().setUp()
        self.put("a.txt", b"a\n")
        self.sink = Sink(self.folder)
        self.line = Line(self, self.folder, self.sink.address, one_way=True)
        self.port = self.port_name(self.line)

    def assertRefused(self, result, status, fragment):
        code, out, err = result
        self.assertEqual(code, status, err)
        self.assertEqual(out, b"")
        self.assertTrue(err.startswith(b"vemzo2.exe: ") and err.count(b"\n") == 1, err)
        self.assertIn(fragment.encode(), err)

    def test_arguments_lists_and_files(self):
        ok = self.write_list(["a.txt"])
        self.put("b.txt", b"b\n")
        os.mkdir(os.path.join(self.src, "sub"))
        self.put("sub/a.txt", b"another a\n")
        made = []

        def with_list(lines):
            made.append(lines)
            path = os.path.join(self.folder, "other%d.lst" % len(made))
            with open(path, "wb") as f:
                f.write(lines)
            return "@" + self.listed(path)
        src = self.listed(self.src)
        sep = "\\" if WINE else "/"
        cases = [
            ([self.port, "9600", "Z"], 2, "expected 4 arguments, got 3"),
            ([self.port, "9600", "Q", ok], 2, "unsupported type of transfer: Q"),
            ([self.port, "96x0", "Z", ok], 2, "the baud rate must be a positive number"),
            ([self.port, "9600", "Z", ok[1:]], 2, "must be @ and the list file name"),
            (["", "9600", "Z", ok], 2, "empty port name"),
            ([self.port, "9600", "Z", "@" + self.listed(self.folder + "/none.lst")], 1,
             "cannot read list file"),
            ([self.port, "9600", "y", with_list(b"a.txt\r\nmissing.txt\r\n")], 1,
             "listed file not found: missing.txt (nothing sent)"),
            ([self.port, "9600", "z", with_list(("%s%sa.txt\r\n%s%ssub%sa.txt\n" % (
                src, sep, src, sep, sep)).encode())], 1,
             "share the name a.txt; the receiver would keep only one (nothing sent)"),
            ([self.port, "9600", "Z", with_list(b"\r\n\n")], 0, "is empty; nothing sent"),
        ]
        if WINE:
            cases.append((["LPT1", "9600", "Z", ok], 2, "the port must be COM1 to COM256"))
            cases.append((["COM99", "9600", "Z", ok], 1, "cannot open port COM99: no such port"))
        else:
            cases.append(([self.folder, "9600", "Z", ok], 1, "not a character device"))
        for args, status, fragment in cases:
            with self.subTest(args=args):
                command = [PROGRAM] + args
                if WINE:
                    command = [sys.executable, WINE[0], WINE[1]] + command
                done = subprocess.run(command, cwd=self.src, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertRefused((done.returncode, done.stdout, done.stderr), status, fragment)
        self.assertEqual(self.sink.bytes(), b"")


class PortInUse(Case):
    """A port another program holds is refused with one line, before anything is sent: on
    POSIX one that holds the port's lock (flock, as terminal programs take it), on Windows one
    that has it open (a COM port opened without sharing is the lock)."""

    def test_a_port_in_use_is_refused(self):
        if WINE:
            # Windows' serial driver lets one handle at a time open a COM port; wine's serial
            # code does not: a second CreateFile without sharing succeeds there.
            self.skipTest("wine opens a COM port twice")
        self.put("a.txt", b"a\n")
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        port = self.port_name(line)
        listed = self.write_list(["a.txt"])
        holder = os.open(line.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        before = sink.bytes() if os.path.exists(sink.path) else b""
        code, out, err = self.run_sender(port, "Z", listed, timeout=60)
        self.assertEqual(code, 1, err)
        self.assertTrue(err.startswith(("vemzo2.exe: port %s is in use" % port).encode())
                        and err.endswith(b"(nothing sent)\n") and err.count(b"\n") == 1, err)
        self.assertEqual(sink.bytes() if os.path.exists(sink.path) else b"", before)


class Stops(Case):
    """The far end that stops answering, and Ctrl+C."""

    def test_time_bound_when_nobody_answers(self):
        self.put("a.txt", b"a\n")
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        port = self.port_name(line)
        started = time.monotonic()
        code, _, err = self.run_sender(port, "Z", self.write_list(["a.txt"]),
                                       env={"VEMZO2_TIMEOUT": "2"}, timeout=60)
        self.assertEqual(code, 124, err)
        self.assertLess(time.monotonic() - started, 30)
        self.assertTrue(err.endswith(("vemzo2.exe: ZMODEM to %s timed out after 2 s (set "
                                      "VEMZO2_TIMEOUT to allow longer) (0 of 1 files sent)\n" % port).encode()), err)
        sent = sink.bytes()
        self.assertTrue(sent.startswith(b"rz\r**\x18B00"), sent[:40])
        # It told the far end to cancel.
        self.assertIn(b"\x18" * 8, sent)

    def test_ctrl_c_cancels_and_restores_the_port(self):
        if WINE:
            self.skipTest("a signal cannot be sent to a program under wine")
        self.put("a.txt", b"a\n")
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        holder = os.open(line.port, os.O_RDWR | os.O_NOCTTY)  # keeps the settings in place
        self.addCleanup(os.close, holder)
        subprocess.run(["stty", "-F", line.port, "icanon", "echo", "9600"], check=True)
        before = subprocess.run(["stty", "-F", line.port, "-g"], capture_output=True,
                                check=True).stdout
        proc = self.run_sender(line.port, "Z", self.write_list(["a.txt"]), start=True)
        self.addCleanup(end_session, proc.pid)
        deadline = time.monotonic() + 30
        while not os.path.exists(sink.path) or b"**\x18B00" not in sink.bytes():
            self.assertLess(time.monotonic(), deadline, "nothing was sent")
            time.sleep(0.02)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130, err)
        self.assertTrue(err.endswith(("vemzo2.exe: ZMODEM to %s stopped by SIGINT (0 of 1 "
                                      "files sent)\n" % line.port).encode()), err)
        deadline = time.monotonic() + 10
        while b"\x18" * 8 not in sink.bytes():
            self.assertLess(time.monotonic(), deadline, "no cancel: %r" % sink.bytes()[-40:])
            time.sleep(0.02)
        after = subprocess.run(["stty", "-F", line.port, "-g"], capture_output=True,
                               check=True).stdout
        self.assertEqual(after, before)


def main():
    global PROGRAM, WINE, BIN, COM_BASE
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(args.pop(0))
    if args and args[0] == "--wine":
        WINE = (os.path.abspath(args[1]), os.path.abspath(args[2]))
        args = args[3:]
        if args and args[0] == "--com-base":
            COM_BASE = int(args[1])
            args = args[2:]
    # PATH and HOME of the test's own.
    home = tempfile.mkdtemp(prefix="vemzo2p-home-")
    BIN = os.path.join(home, "bin")
    os.mkdir(BIN)
    for tool in TOOLS + (WINE_TOOLS if WINE else []):
        found = shutil.which(tool)
        if found is None:
            sys.exit("vemzo2_protocol_test.py needs %s (Debian packages socat, lrzsz, wine)" % tool)
        os.symlink(found, os.path.join(BIN, tool))
    os.environ["PATH"] = BIN
    os.environ["HOME"] = home
    for name in list(os.environ):
        if name.startswith("VEMZO2_"):
            del os.environ[name]
    if WINE:
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            os.environ.pop(name, None)
    try:
        unittest.main(argv=[sys.argv[0]] + args)
    finally:
        shutil.rmtree(home, True)


if __name__ == "__main__":
    main()
