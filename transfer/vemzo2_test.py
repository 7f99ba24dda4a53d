#!/usr/bin/env python3
"""vemzo2.exe on its own: what it refuses, and real transfers over a pseudo-terminal.

Usage: vemzo2_test.py VEMZO2 [unittest options]

The serial line is a pseudo-terminal made by socat. Its far end is either a file that collects
every byte that crosses the line (to show that nothing was sent), or a small script that runs
the lrzsz receivers (rz, rb, rx) one after the other in a folder of their own. The receivers
talk to socat over a socket pair, not over a second pseudo-terminal: rz and rb flush their
terminal when they end, and on a pseudo-terminal that throws away their last acknowledgement
before socat has read it, which leaves the sender waiting for it.

Every process a test starts runs in a session of its own and is killed with it when the test
ends, pass or fail; every wait is bounded. Needs socat and lrzsz; no terminal, no input.
"""

import os
import fcntl
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from serial_line import Line, Receivers, end_session

VEMZO2 = None

WAIT = 10        # seconds, for a pseudo-terminal to appear or a refusal to come back
TRANSFER = 120   # seconds, for one run of vemzo2.exe that sends files
GRACE = 5        # seconds the receiver is given to end after the sender has ended
PROTOCOL = {"Z": "ZMODEM", "Y": "YMODEM", "X": "XMODEM"}


def xmodem_padded(data):
    """What an XMODEM receiver writes for data: whole 128-byte blocks, filled up with ^Z."""
    return data + b"\x1a" * (-len(data) % 128)


class Sink:
    """The far end that only collects the bytes that cross the line."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "line.bytes")
        self.address = "CREATE:" + self.path

    def bytes(self):
        with open(self.path, "rb") as f:
            return f.read()


class Vemzo2Case(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="vemzo2-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        # socat takes the folder inside its address strings, where , : ! and blanks are special.
        self.assertRegex(self.folder, r"^[A-Za-z0-9_./-]+$", "scratch folder unusable by socat")
        self.src = os.path.join(self.folder, "src")
        os.mkdir(self.src)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VEMZO2_")}

    def put(self, name, data=b""):
        path = os.path.join(os.fsencode(self.src), os.fsencode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return data

    def write_list(self, data, name="upload.lst"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return "@" + path

    def run_vemzo2(self, *args, env=None, timeout=WAIT):
        """Runs vemzo2.exe in src/ with no terminal and no input; returns (status, stdout,
        stderr). Fails if it outlives timeout or leaves a process behind."""
        proc = subprocess.Popen([VEMZO2, *args], cwd=self.src, env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(proc.pid)
            out, err = proc.communicate()
            self.fail("vemzo2.exe %s did not end within %d s; it wrote %r" % (args, timeout, err))
        left = end_session(proc.pid)
        self.assertEqual(left, [], "vemzo2.exe %s left processes behind" % (args,))
        return proc.returncode, out, err

    def assertRefused(self, result, status, *fragments):
        """One line on standard error, naming what is wrong, nothing on standard output."""
        code, out, err = result
        self.assertEqual(code, status, err)
        self.assertEqual(out, b"")
        self.assertTrue(err.startswith(b"vemzo2.exe: ") and err.endswith(b"\n")
                        and err.count(b"\n") == 1, "not one line: %r" % err)
        for fragment in fragments:
            self.assertIn(os.fsencode(fragment), err)


class Refusals(Vemzo2Case):
    """Everything vemzo2.exe refuses before it sends: one line on standard error, a non-zero
    status, and not a single byte on the line."""

    def setUp(self):
        super().setUp()
        self.put("a.txt", b"a\n")
        self.list = self.write_list(b"a.txt\r\n")
        self.sink = Sink(self.folder)
        self.line = Line(self, self.folder, self.sink.address, one_way=True)
        self.port = self.line.port

    def assertNothingSent(self):
        """Not a byte crossed the line: a mark written to the port now reaches the far end
        after anything sent before it (the line keeps the order), so once the mark is there,
        it must be all there is."""
        mark = b"<nothing before this>"
        fd = os.open(self.port, os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, mark)
        finally:
            os.close(fd)
        deadline = time.monotonic() + WAIT
        while mark not in self.sink.bytes() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.sink.bytes(), mark)

    def test_arguments(self):
        p, ok = self.port, self.list
        cases = [
            ([], "expected 4 arguments, got 0"),
            ([p, "9600", "Z"], "expected 4 arguments, got 3"),
            ([p, "9600", "Z", ok, ok], "expected 4 arguments, got 5"),
            ([p, "9600", "Z", ok[1:]], "must be @ and the list file name"),
            ([p, "9600", "Z", "@"], "no list file name after @"),
        ]
        for kind in ["Q", "zz", "", "zmodem", "1", "-Z"]:
            cases.append(([p, "9600", kind, ok], "unsupported type of transfer: " + kind))
        for baud in ["", "0", "096", "96x0", "-F", "sane", "9600 "]:
            cases.append(([p, baud, "Z", ok], "the baud rate must be a positive number"))
        for args, fragment in cases:
            with self.subTest(args=args):
                self.assertRefused(self.run_vemzo2(*args), 2, fragment)
        for bound in ["2s", "", "-1"]:
            with self.subTest(VEMZO2_TIMEOUT=bound):
                env = dict(self.env, VEMZO2_TIMEOUT=bound)
                self.assertRefused(self.run_vemzo2(p, "9600", "Z", ok, env=env), 2,
                                   "VEMZO2_TIMEOUT must be a number of seconds")
        self.assertNothingSent()

    def test_ports(self):
        missing = os.path.join(self.folder, "ttyNONE")
        regular = os.path.join(self.folder, "regular")
        with open(regular, "w"):
            pass
        cases = [
            (missing, 1, "cannot open port %s: no such device" % missing),
            (self.folder, 1, "cannot open port %s: not a character device" % self.folder),
            (regular, 1, "cannot open port %s: not a character device" % regular),
            ("/dev/null", 1, "cannot use port /dev/null: not a terminal device"),
            ("", 2, "empty port name"),
        ]
        for port, status, fragment in cases:
            with self.subTest(port=port):
                self.assertRefused(self.run_vemzo2(port, "9600", "Z", self.list), status,
                                   fragment)
        # Opening the port read-write must not have created it.
        self.assertFalse(os.path.lexists(missing))
        self.assertEqual(os.path.getsize(regular), 0)

    def test_baud_refused_by_stty(self):
        self.assertRefused(self.run_vemzo2(self.port, "12345", "Z", self.list), 1,
                           "cannot set port %s to 12345 baud" % self.port, "stty")
        self.assertNothingSent()

    def test_list_files(self):
        missing = os.path.join(self.folder, "none.lst")
        for arg, fragment in [
                ("@" + missing, "cannot read list file %s: no such file" % missing),
                ("@" + self.src, "cannot read list file %s: not a regular file" % self.src)]:
            with self.subTest(arg=arg):
                self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", arg), 1, fragment)
        self.assertNothingSent()

    def test_listed_file_missing(self):
        """The first unusable file is named; the good ones before it are not sent either."""
        os.mkdir(os.path.join(self.src, "folder"))
        cases = [
            (b"a.txt\r\nmissing.txt\r\na.txt\r\n", "listed file not found: missing.txt"),
            (b"a.txt\r\nsub\\gone.txt", "listed file not found: sub/gone.txt"),
            (b"a.txt\r\n" + self.folder.encode() + b"/nowhere/b.txt\r\n",
             "listed file not found: %s/nowhere/b.txt" % self.folder),
            (b"a.txt\r\nfolder\r\n", "listed file is not a regular file: folder"),
        ]
        for data, fragment in cases:
            for kind in "ZYX":
                with self.subTest(data=data, kind=kind):
                    listed = self.write_list(data, "bad.lst")
                    self.assertRefused(self.run_vemzo2(self.port, "9600", kind, listed), 1,
                                       fragment, "(nothing sent)")
        self.assertNothingSent()

    def test_missing_lrzsz(self):
        """Without the senders on PATH it names the Debian package."""
        bin_dir = os.path.join(self.folder, "bin")
        os.mkdir(bin_dir)
        for tool in ("stty", "wc", "timeout"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        env = dict(self.env, PATH=bin_dir)
        for kind, sender in [("Z", "sz"), ("y", "sb"), ("X", "sx")]:
            with self.subTest(kind=kind):
                self.assertRefused(self.run_vemzo2(self.port, "9600", kind, self.list, env=env),
                                   1, sender + " not found", "lrzsz", "apt-get install lrzsz")
        self.assertNothingSent()

    def test_two_files_with_one_base_name(self):
        """Z and Y send base names only, so two files that share one are refused, naming both
        paths; the same file under two spellings is no conflict."""
        self.put("sub/a.txt", b"another a\n")
        self.put("b.txt", b"b\n")
        cases = [
            (b"a.txt\r\nb.txt\r\nsub\\a.txt\r\n", "a.txt and sub/a.txt"),
            (self.src.encode() + b"/sub/a.txt\r\nb.txt\r\na.txt\r\n",
             "%s/sub/a.txt and a.txt" % self.src),
        ]
        for data, pair in cases:
            for kind in "ZY":
                with self.subTest(data=data, kind=kind):
                    listed = self.write_list(data, "same.lst")
                    self.assertRefused(self.run_vemzo2(self.port, "9600", kind, listed), 1,
                                       "listed files %s share the name a.txt" % pair,
                                       "(nothing sent)")
        self.assertNothingSent()

    def test_port_in_use(self):
        """A second user of the port is refused before anything is sent."""
        holder = os.open(self.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                           "port %s is in use" % self.port, "(nothing sent)")
        self.assertNothingSent()

    def test_empty_list(self):
        """A list of nothing but line ends sends nothing and is no error."""
        for data in [b"", b"\r\n", b"\r\n\n\r\n"]:
            with self.subTest(data=data):
                listed = self.write_list(data, "empty.lst")
                self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", listed), 0,
                                   "is empty; nothing sent")
        self.assertNothingSent()


class LineSettings(Vemzo2Case):
    """What vemzo2.exe sets on the port, seen once the sender has begun (and been stopped by
    the time bound, since nobody answers)."""

    def test_eight_bit_clean_and_the_users_flow_control_and_parity_kept(self):
        self.put("a.txt", b"a\n")
        self.put("sub/a.txt", b"the same name, elsewhere\n")
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        holder = os.open(line.port, os.O_RDWR | os.O_NOCTTY)  # keeps the settings in place
        self.addCleanup(os.close, holder)
        # A pseudo-terminal keeps no hardware settings (crtscts, parenb, cs7): the input,
        # output and local flags stand for them.
        subprocess.run(["stty", "-F", line.port, "ixon", "ixoff", "inpck", "ignpar", "istrip",
                        "icrnl", "parmrk", "opost", "icanon", "echo", "isig"], check=True)
        # The same file twice under two spellings is sent, as a path listed twice is.
        listed = self.write_list(b"a.txt\r\n./a.txt\r\n")
        code, _, err = self.run_vemzo2(line.port, "9600", "Z", listed,
                                       env=dict(self.env, VEMZO2_TIMEOUT="1"), timeout=30)
        self.assertEqual(code, 124, err)
        shown = subprocess.run(["stty", "-F", line.port, "-a"], capture_output=True,
                               text=True, check=True).stdout.split()
        self.assertEqual(shown[:3], ["speed", "9600", "baud;"])
        for setting in ["ixon", "ixoff", "inpck", "ignpar", "cs8", "-istrip", "-icrnl",
                        "-parmrk", "-opost", "-icanon", "-echo", "-isig", "-iexten"]:
            self.assertIn(setting, shown)


class Transfers(Vemzo2Case):
    """Real transfers to the lrzsz receivers; what arrives is compared byte for byte."""

    def setUp(self):
        super().setUp()
        rnd = random.Random(5)
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "abs.bin"), "wb") as f:
            f.write(rnd.randbytes(3000))
        self.absolute = os.path.join(elsewhere, "abs.bin").encode()
        # (line in the list, name the receiver gets, content)
        files = [
            (b"plain.txt", b"plain.txt", b"plain text\n" * 40),
            (b"with space.txt", b"with space.txt", b"a name with a space\n"),
            (b"quo'te\".txt", b"quo'te\".txt", b"quotes\n"),
            (b"-lead", b"-lead", b"a leading dash\n"),
            (b"-", b"-", b"only a dash\n"),
            ("caf\u00e9 \u00fcber.txt".encode(), "caf\u00e9 \u00fcber.txt".encode(), b"utf-8\n"),
            (b"raw\xff\xfe.bin", b"raw\xff\xfe.bin", rnd.randbytes(700)),
            (b"$(touch PWNED)", b"$(touch PWNED)", b"not a command\n"),
            (b"*", b"*", b"not a pattern\n"),
            (b"empty", b"empty", b""),
            (b"sub\\inner.bin", b"inner.bin", rnd.randbytes(200 * 1024)),
            (b"lit\\name.txt", b"lit\\name.txt", b"a backslash in the name itself\n"),
        ]
        self.files = []
        for line, name, data in files:
            if line == b"sub\\inner.bin":
                self.put("sub/inner.bin", data)
            else:
                self.put(line, data)
            self.files.append((line, name, data))
        with open(self.absolute, "rb") as f:
            self.files.append((self.absolute, b"abs.bin", f.read()))

    def batch_list(self):
        """Every file, with CR LF, one LF-only line, empty lines, the first file listed once
        more at the end, on a last line without an end."""
        lines = [line for line, _, _ in self.files]
        data = b"\r\n".join(lines[:3]) + b"\r\n\r\n" + lines[3] + b"\n\n"
        data += b"".join(line + b"\r\n" for line in lines[4:])
        data += lines[0]
        order = [name for _, name, _ in self.files] + [self.files[0][1]]
        return self.write_list(data), order

    def assertSent(self, result, count, kind, port):
        code, _, err = result
        self.assertEqual(code, 0, err.decode(errors="replace"))
        self.assertTrue(err.endswith(os.fsencode(
            "vemzo2.exe: sent %d file%s to %s at 115200 baud (%s)\n"
            % (count, "" if count == 1 else "s", port, PROTOCOL[kind.upper()]))), err[-300:])

    def assertNoCommandRun(self, *folders):
        for folder in folders:
            self.assertFalse(os.path.lexists(os.path.join(folder, "PWNED")))

    def batch(self, kind, receiver, must_end):
        listed, order = self.batch_list()
        far = Receivers(self.folder, receiver)
        line = Line(self, self.folder, far.address, lazy=True)
        result = self.run_vemzo2(line.port, "115200", kind, listed, timeout=TRANSFER)
        self.assertSent(result, len(order), kind, line.port)
        # The protocol asked for, not a fallback: sb and sz in YMODEM mode count sectors.
        self.assertEqual(b"Ymodem sectors" in result[2], kind.upper() == "Y", result[2][-500:])
        ended = line.ended(GRACE)
        self.assertEqual(far.announced(), order, far.log()[-2000:])
        self.assertEqual(far.files(), {name: data for _, name, data in self.files})
        if must_end:
            self.assertTrue(ended, "the receiver did not end: %r" % far.log()[-500:])
        if ended:
            self.assertEqual(far.statuses(), [0])
        self.assertNoCommandRun(self.src, far.dir)

    def test_zmodem_batch(self):
        # sz ends with "OO" and then flushes the line. A real port sends it first; a
        # pseudo-terminal may drop it, and rz then waits 30 s for it before it ends. Every
        # file is closed by then, so the receiver is not required to have ended.
        self.batch("z", ["rz", "-y", "-b"], must_end=False)

    def test_ymodem_batch(self):
        self.batch("Y", ["rb", "-y", "-b"], must_end=True)

    def test_xmodem_one_file_per_call(self):
        """One sx per file in list order; rx is told the names, so the content shows the
        order."""
        picked = [self.files[i] for i in (3, 10, 1, 9)]  # -lead, sub\inner.bin, a space, empty
        listed = self.write_list(b"".join(line + b"\r\n" for line, _, _ in picked))
        far = Receivers(self.folder, *[["rx", "-b", "r%d" % i] for i in range(len(picked))])
        line = Line(self, self.folder, far.address, lazy=True)
        result = self.run_vemzo2(line.port, "115200", "x", listed, timeout=TRANSFER)
        self.assertSent(result, len(picked), "x", line.port)
        self.assertTrue(line.ended(GRACE), "the receivers did not end: %r" % far.log()[-500:])
        self.assertEqual(far.statuses(), [0] * len(picked))
        self.assertEqual(far.files(), {b"r%d" % i: xmodem_padded(data)
                                       for i, (_, _, data) in enumerate(picked)})

    def test_far_end_cancels(self):
        """A receiver that cancels: the sender's own status, and X stops at the first file."""
        script = os.path.join(self.folder, "cancel.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nwhile :; do printf '\\030\\030\\030\\030\\030\\030\\030\\030'; "
                    "sleep 0.2; done\n")
        os.chmod(script, 0o755)
        listed = self.write_list(b"plain.txt\r\nwith space.txt\r\n")
        for kind, fragment in [("Z", "sz (ZMODEM) to "), ("Y", "sb (YMODEM) to "),
                               ("X", "sx (XMODEM), file 1 of 2 (plain.txt), to ")]:
            with self.subTest(kind=kind):
                folder = tempfile.mkdtemp(dir=self.folder)
                line = Line(self, folder, "EXEC:" + script)
                code, out, err = self.run_vemzo2(line.port, "115200", kind, listed,
                                                 timeout=TRANSFER)
                self.assertNotEqual(code, 0)
                last = err.rstrip(b"\n").rsplit(b"\n", 1)[-1]
                self.assertEqual(last, os.fsencode("vemzo2.exe: %s%s failed with exit status %d"
                                                   % (fragment, line.port, code)), err)
                self.assertNotIn(b"with space.txt", err)
                line.close()

    def test_time_bound(self):
        """Nobody answers: VEMZO2_TIMEOUT stops the sender, which had begun to call."""
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        listed = self.write_list(b"plain.txt\r\n")
        started = time.monotonic()
        code, _, err = self.run_vemzo2(line.port, "115200", "Z", listed,
                                       env=dict(self.env, VEMZO2_TIMEOUT="2"), timeout=30)
        self.assertEqual(code, 124, err)
        self.assertLess(time.monotonic() - started, 20)
        self.assertTrue(err.endswith(os.fsencode(
            "vemzo2.exe: sz (ZMODEM) to %s timed out after 2 s (set VEMZO2_TIMEOUT to allow "
            "longer)\n" % line.port)), err)
        self.assertTrue(sink.bytes().startswith(b"rz\r**\x18B00"), sink.bytes()[:40])


def main():
    global VEMZO2
    if len(sys.argv) < 2:
        sys.exit("usage: vemzo2_test.py VEMZO2 [unittest options]")
    VEMZO2 = os.path.abspath(sys.argv.pop(1))
    missing = [tool for tool in ("socat", "sz", "rz") if shutil.which(tool) is None]
    if missing:
        sys.exit("vemzo2_test.py needs %s: apt-get install socat lrzsz" % " and ".join(missing))
    unittest.main()


if __name__ == "__main__":
    main()
