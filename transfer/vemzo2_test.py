#!/usr/bin/env python3
"""vemzo2.exe on its own: what it refuses, the locks it honours and takes, what it tells the
user, and real transfers over a pseudo-terminal.

Usage: vemzo2_test.py VEMZO2 [unittest options]

The serial line is a pseudo-terminal made by socat. Its far end is either a file that collects
every byte that crosses the line (to show that nothing was sent), a small script that runs
the lrzsz receivers (rz, rb, rx) one after the other in a folder of their own, or a shell on a
pseudo-terminal of its own, as a device's console at a prompt. The receivers talk to socat
over a socket pair, not over a second pseudo-terminal: rz and rb flush their terminal when they
end, and on a pseudo-terminal that throws away their last acknowledgement before socat has read
it, which leaves the sender waiting for it.

vemzo2.exe runs with PATH a folder of links to the tools it uses and its UUCP lock files in a
folder of the test's own (VEMZO2_LOCK_DIRS). Every process a test starts runs in a session of
its own and is killed with it when the test ends, pass or fail; every wait is bounded. Needs
socat and lrzsz; no terminal, no input. The test of the hint for a port the user may not open
runs only as root (it runs vemzo2.exe as nobody).
"""

import fcntl
import grp
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from hermetic import LRZSZ, VEMZO2_TOOLS, environment
from serial_line import Line, Receivers, Shell, end_session

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from tmux_pane import wait_for  # noqa: E402

VEMZO2 = None

with open("/proc/self/comm") as f:
    ME = f.read().strip()  # this process's name, as vemzo2.exe names it

WAIT = 10        # seconds, for a pseudo-terminal to appear or a refusal to come back
TRANSFER = 120   # seconds, for one run of vemzo2.exe that sends files
GRACE = 5        # seconds the receiver is given to end after the sender has ended
PROTOCOL = {"Z": "ZMODEM", "Y": "YMODEM", "X": "XMODEM"}
NO_ANSWER = ("the far end never answered; start the receiver on the device first (type rz "
             "there), or let vemzo2.exe type it (VEMZO2_START='rz -y')")


def xmodem_padded(data):
    """What an XMODEM receiver writes for data: whole 128-byte blocks, filled up with ^Z."""
    return data + b"\x1a" * (-len(data) % 128)


def file_lines(err):
    """The "file N of M: NAME (SIZE)" lines of vemzo2.exe's standard error."""
    return re.findall(rb"^file \d+ of \d+: .*$", err, re.M)


def expected_file_lines(names_and_data):
    count = len(names_and_data)
    return [b"file %d of %d: %s (%d byte%s)" % (i + 1, count, name, len(data),
                                                b"" if len(data) == 1 else b"s")
            for i, (name, data) in enumerate(names_and_data)]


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
        self.env = environment(self.folder, VEMZO2_TOOLS + LRZSZ)
        self.lock_dir = self.env["VEMZO2_LOCK_DIRS"]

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

    def start_vemzo2(self, *args, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                     prefix=()):
        return subprocess.Popen([*prefix, VEMZO2, *args], cwd=self.src, env=env or self.env,
                                stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                start_new_session=True)

    def finish_vemzo2(self, proc, args, timeout):
        """Waits for a vemzo2.exe that start_vemzo2 started; returns (status, stdout, stderr).
        Fails if it outlives timeout or leaves a process behind."""
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(proc.pid)
            out, err = proc.communicate()
            self.fail("vemzo2.exe %s did not end within %d s; it wrote %r" % (args, timeout, err))
        left = end_session(proc.pid)
        self.assertEqual(left, [], "vemzo2.exe %s left processes behind" % (args,))
        return proc.returncode, out or b"", err

    def run_vemzo2(self, *args, env=None, timeout=WAIT, **streams):
        """Runs vemzo2.exe in src/, by default with no terminal and no input."""
        return self.finish_vemzo2(self.start_vemzo2(*args, env=env, **streams), args, timeout)

    def assertRefused(self, result, status, *fragments):
        """One line on standard error, naming what is wrong, nothing on standard output."""
        code, out, err = result
        self.assertEqual(code, status, err)
        self.assertEqual(out, b"")
        self.assertTrue(err.startswith(b"vemzo2.exe: ") and err.endswith(b"\n")
                        and err.count(b"\n") == 1, "not one line: %r" % err)
        for fragment in fragments:
            self.assertIn(os.fsencode(fragment), err)

    def assertSent(self, result, files, kind, where):
        """Status 0 and the closing line: the count, the bytes, the port, the time."""
        code, _, err = result
        self.assertEqual(code, 0, err.decode(errors="replace"))
        count = len(files)
        total = sum(len(data) for _, data in files)
        closing = (b"vemzo2.exe: sent %d file%s \\(%d byte%s\\) to %s at 115200 baud \\(%s\\) "
                   b"in (\\d+\\.\\d s|\\d+ min \\d+ s)\n$"
                   % (count, b"" if count == 1 else b"s", total, b"" if total == 1 else b"s",
                      re.escape(os.fsencode(where)), PROTOCOL[kind.upper()].encode()))
        self.assertRegex(err, closing)


class OneFileToASink(Vemzo2Case):
    """A list of one file, and a line whose far end only collects what crosses it."""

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

class Refusals(OneFileToASink):
    """Everything vemzo2.exe refuses before it sends: one line on standard error, a non-zero
    status, and not a single byte on the line."""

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
        settings = [
            ({"VEMZO2_TIMEOUT": bound}, "Z", "VEMZO2_TIMEOUT must be a number of seconds")
            for bound in ["2s", "", "-1"]
        ] + [
            ({"VEMZO2_PAUSE": "2"}, "Z", "VEMZO2_PAUSE must be 0 or 1: 2"),
            ({"VEMZO2_RESUME": "yes"}, "Z", "VEMZO2_RESUME must be 0 or 1: yes"),
            ({"VEMZO2_RESUME": "1"}, "Y", "VEMZO2_RESUME=1 needs ZMODEM (type Z)"),
            ({"VEMZO2_RESUME": "1"}, "x", "VEMZO2_RESUME=1 needs ZMODEM (type Z)"),
            ({"VEMZO2_ESCAPE": "on"}, "Z", "VEMZO2_ESCAPE must be 0 or 1: on"),
            ({"VEMZO2_ESCAPE": "1"}, "X", "VEMZO2_ESCAPE=1 needs ZMODEM (type Z)"),
            ({"VEMZO2_START": "rz -y\nreboot"}, "Z", "VEMZO2_START must be one line"),
            ({"VEMZO2_START": "rz\t-y"}, "Z", "VEMZO2_START must be one line"),
        ]
        for extra, kind, fragment in settings:
            with self.subTest(settings=extra, kind=kind):
                env = dict(self.env, **extra)
                self.assertRefused(self.run_vemzo2(p, "9600", kind, ok, env=env), 2, fragment)
        # Without a terminal to wait on, VEMZO2_PAUSE does not hold the program up.
        env = dict(self.env, VEMZO2_PAUSE="1")
        self.assertRefused(self.run_vemzo2(p, "9600", "Z", env=env), 2,
                           "expected 4 arguments, got 3")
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
        env = environment(os.path.join(self.folder, "no-lrzsz"), VEMZO2_TOOLS)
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
            (b"a.txt\r\nsub/a.txt\r\n", "a.txt and sub/a.txt"),  # the two alone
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
        """A second user of the port is refused before anything is sent. This one started
        vemzo2.exe, so the refusal says how to send over the line it holds."""
        holder = os.open(self.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                           "port %s is in use: %d (%s), which started vemzo2.exe, holds "
                           "its lock; to send over the line it holds, give - as the port "
                           "(nothing sent)" % (self.port, os.getpid(), ME))
        self.assertNothingSent()

    def test_empty_list(self):
        """A list of nothing but line ends sends nothing and is no error."""
        for data in [b"", b"\r\n", b"\r\n\n\r\n"]:
            with self.subTest(data=data):
                listed = self.write_list(data, "empty.lst")
                self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", listed), 0,
                                   "is empty; nothing sent")
        self.assertNothingSent()

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root, to run vemzo2.exe as nobody")
    def test_port_the_user_may_not_open_names_the_group(self):
        try:
            dialout = grp.getgrnam("dialout").gr_gid
        except KeyError:
            self.skipTest("no group dialout")
        device = os.path.realpath(self.port)
        os.chown(device, 0, dialout)
        os.chmod(device, 0o660)
        for path in (self.folder, self.src):
            os.chmod(path, 0o755)
        os.chmod(self.list[1:], 0o644)
        os.chmod(self.env["HOME"], 0o755)
        result = self.run_vemzo2(self.port, "9600", "Z", self.list, prefix=(
            shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"))
        self.assertRefused(result, 1, "cannot open port %s: permission denied; it belongs to "
                           "the group dialout: join it (sudo adduser nobody dialout) and log "
                           "in again" % self.port)
        self.assertNothingSent()


class Locks(OneFileToASink):
    """Another program's locks refuse the port before a byte is sent, naming the process;
    while it sends, vemzo2.exe holds a UUCP lock file of its own."""

    def setUp(self):
        super().setUp()
        self.pts = os.path.basename(os.path.realpath(self.port))

    def other_process(self, *argv):
        """A process that is not vemzo2.exe's ancestor, waiting on its standard input."""
        proc = subprocess.Popen(argv or ["cat"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(proc.wait)
        self.addCleanup(end_session, proc.pid)
        self.addCleanup(proc.stdin.close)
        return proc

    def lock_file(self, name, content):
        path = os.path.join(self.lock_dir, "LCK.." + name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def gone_pid(self):
        """A pid no process has: one past the largest the system gives (a pid of a process
        that has ended may be given again at once on a busy machine)."""
        with open("/proc/sys/kernel/pid_max") as f:
            return int(f.read()) + 1

    def test_uucp_lock_files(self):
        holder = self.other_process()
        mine = os.getpid()
        cases = [
            # (file name, content, refusal)
            ("port", b"%10d\n" % holder.pid, "%d (cat) holds its lock file" % holder.pid),
            ("port", struct.pack("=i", holder.pid), "%d (cat) holds its lock file" % holder.pid),
            # The name of the device a link leads to, as another program may lock it.
            (self.pts, b"%10d\n" % holder.pid, "%d (cat) holds its lock file" % holder.pid),
            ("port", b"%10d\n" % mine,
             "%d (%s), which started vemzo2.exe, holds its lock file" % (mine, ME)),
        ]
        for name, content, refusal in cases:
            with self.subTest(name=name, content=content):
                path = self.lock_file(name, content)
                self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                                   "port %s is in use: %s %s" % (self.port, refusal, path),
                                   "(nothing sent)")
                os.unlink(path)
        self.assertNothingSent()

    def test_stale_lock_files_are_named_and_ignored(self):
        """A lock file whose process is gone, or that names none, does not stop the transfer;
        seen through a second lock folder that is the same folder, it is named once."""
        link = os.path.join(self.folder, "lock-link")
        os.symlink(self.lock_dir, link)
        env = dict(self.env, VEMZO2_TIMEOUT="1", VEMZO2_LOCK_DIRS=self.lock_dir + ":" + link)
        gone = self.gone_pid()
        for content, why in [(b"%10d\n" % gone, "process %d is gone" % gone),
                             (b"nonsense\n", "it names no process")]:
            with self.subTest(content=content):
                path = self.lock_file("port", content)
                code, _, err = self.run_vemzo2(self.port, "9600", "Z", self.list, env=env,
                                               timeout=30)
                self.assertEqual(code, 124, err)
                stale = b"vemzo2.exe: ignoring the stale lock file %s: %s\n" % (
                    path.encode(), why.encode())
                self.assertTrue(err.startswith(stale), err)
                self.assertEqual(err.count(b"stale"), 1, err)
                os.unlink(path)
        self.assertTrue(self.sink.bytes().startswith(b"rz\r**\x18B00"))

    def test_flock_and_open_port_of_another_process(self):
        """picocom and tio take flock, GNU screen takes no lock but keeps the port open."""
        flocker = self.other_process("flock", self.port, "cat")
        opener = self.other_process("sh", "-c", 'exec 3<>"$0"; read x', self.port)

        def has_port(pid):
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    if os.path.samefile(os.path.join("/proc/%d/fd" % pid, fd), self.port):
                        return True
                except FileNotFoundError:
                    pass
            return False
        for proc in (flocker, opener):
            wait_for("the port open in %d" % proc.pid, lambda: has_port(proc.pid), WAIT)

        def locked():
            fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)
                return False
            except BlockingIOError:
                return True
            finally:
                os.close(fd)
        wait_for("flock's lock", locked, WAIT)
        self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                           "port %s is in use: %d (flock) holds its lock (nothing sent)"
                           % (self.port, flocker.pid))
        end_session(flocker.pid)
        self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                           "port %s is in use: %d (sh) has it open (nothing sent)"
                           % (self.port, opener.pid))
        self.assertNothingSent()

    def test_its_own_lock_file_while_it_sends(self):
        """Nobody answers; while sz calls, the lock file holds vemzo2.exe's pid as HDB UUCP
        writes it, and a second vemzo2.exe is refused by it; at the end it is gone."""
        env = dict(self.env, VEMZO2_TIMEOUT="8")  # long enough for the second run
        proc = self.start_vemzo2(self.port, "9600", "Z", self.list, env=env)
        path = os.path.join(self.lock_dir, "LCK..port")

        def content():
            try:
                with open(path, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        self.assertEqual(wait_for("the lock file", content, WAIT), b"%10d\n" % proc.pid)
        self.assertRefused(self.run_vemzo2(self.port, "9600", "Z", self.list), 1,
                           "port %s is in use: %d (vemzo2.exe) holds its lock file %s"
                           % (self.port, proc.pid, path))
        code, _, err = self.finish_vemzo2(proc, "first", 30)
        self.assertEqual(code, 124, err)
        self.assertEqual(os.listdir(self.lock_dir), [])


class LineSettings(Vemzo2Case):
    """What vemzo2.exe sets on the port, seen once the sender has begun (and been stopped by
    the time bound, since nobody answers)."""

    def test_eight_bit_clean_and_the_users_flow_control_and_parity_kept(self):
        self.put("a.txt", b"a\n")
        self.put("sub/a.txt", b"the same name, elsewhere\n")
        sink = Sink(self.folder)
        line = Line(self, self.folder, sink.address, one_way=True)
        # Keeps the settings in place; the process that starts vemzo2.exe may hold the port.
        holder = os.open(line.port, os.O_RDWR | os.O_NOCTTY)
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
    """Real transfers to the lrzsz receivers; what arrives is compared byte for byte, and what
    vemzo2.exe tells the user line by line."""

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
            (b"one", b"one", b"1"),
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
        more at the end, on a last line without an end. Returns the list argument and the
        (path, content) of each file sent, in order."""
        lines = [line for line, _, _ in self.files]
        data = b"\r\n".join(lines[:3]) + b"\r\n\r\n" + lines[3] + b"\n\n"
        data += b"".join(line + b"\r\n" for line in lines[4:])
        data += lines[0]
        sent = [(line, content) for line, _, content in self.files] + [
            (self.files[0][0], self.files[0][2])]
        return self.write_list(data), sent

    def shown_paths(self, sent):
        """The paths as the file lines show them: slashes for backslashes, unless the name
        itself holds one."""
        return [(b"sub/inner.bin" if line == b"sub\\inner.bin" else line, data)
                for line, data in sent]

    def assertNoCommandRun(self, *folders):
        for folder in folders:
            self.assertFalse(os.path.lexists(os.path.join(folder, "PWNED")))

    def batch(self, kind, receiver, must_end):
        listed, sent = self.batch_list()
        order = [name for _, name, _ in self.files] + [self.files[0][1]]
        far = Receivers(self.folder, receiver)
        line = Line(self, self.folder, far.address, lazy=True)
        result = self.run_vemzo2(line.port, "115200", kind, listed, timeout=TRANSFER)
        self.assertSent(result, sent, kind, line.port)
        # Before each file its line, in order, with its size.
        self.assertEqual(file_lines(result[2]), expected_file_lines(self.shown_paths(sent)))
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
        order. A name's control characters reach the terminal as "?"."""
        self.put(b"esc\x1b]0;title\x07.bin", b"a title sequence in the name\n")
        picked = [self.files[i] for i in (3, 10, 1, 9)]  # -lead, sub\inner.bin, a space, empty
        picked.append((b"esc\x1b]0;title\x07.bin", None, b"a title sequence in the name\n"))
        listed = self.write_list(b"".join(line + b"\r\n" for line, _, _ in picked))
        far = Receivers(self.folder, *[["rx", "-b", "r%d" % i] for i in range(len(picked))])
        line = Line(self, self.folder, far.address, lazy=True)
        result = self.run_vemzo2(line.port, "115200", "x", listed, timeout=TRANSFER)
        sent = [(line, data) for line, _, data in picked]
        self.assertSent(result, sent, "x", line.port)
        shown = self.shown_paths(sent)
        shown[-1] = (b"esc?]0;title?.bin", shown[-1][1])
        self.assertEqual(file_lines(result[2]), expected_file_lines(shown))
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


class FarEndThatNeverAnswers(Vemzo2Case):
    """Nobody at the far end: the senders' own give-up, and the hint."""

    def test_far_end_that_never_answers(self):
        """sz and sb give up after 30 s without an answer; the last line says to start the
        receiver first. Both run at once."""
        self.put("plain.txt", b"plain text\n")
        listed = self.write_list(b"plain.txt\r\n")
        runs = []
        for kind in "ZY":
            folder = tempfile.mkdtemp(dir=self.folder)
            # Each its own port name: the lock file is named after the port's base name.
            line = Line(self, folder, Sink(folder).address, one_way=True,
                        name="port" + kind)
            runs.append((kind, line, self.start_vemzo2(line.port, "115200", kind, listed)))
        for kind, line, proc in runs:
            with self.subTest(kind=kind):
                code, _, err = self.finish_vemzo2(proc, kind, TRANSFER)
                self.assertNotEqual(code, 0, err)
                sender = {"Z": "sz (ZMODEM)", "Y": "sb (YMODEM)"}[kind]
                self.assertTrue(err.endswith(os.fsencode(
                    "\nvemzo2.exe: %s to %s failed with exit status %d: %s\n"
                    % (sender, line.port, code, NO_ANSWER))), err)


class LineOnStandardInputAndOutput(Vemzo2Case):
    """PORT "-": the line is the standard input and output vemzo2.exe was given, as a terminal
    program hands over the port it holds. It is not opened again, locked or set."""

    def test_batch_over_the_line_another_program_holds(self):
        rnd = random.Random(7)
        sent = [(b"one.bin", self.put("one.bin", rnd.randbytes(50000))),
                (b"two.txt", self.put("two.txt", b"two\n"))]
        listed = self.write_list(b"one.bin\r\ntwo.txt\r\n")
        far = Receivers(self.folder, ["rz", "-y", "-b"])
        line = Line(self, self.folder, far.address, lazy=True)
        # The terminal program: holds the port open and locked, set raw at 9600 baud.
        holder = os.open(line.port, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        subprocess.run(["stty", "raw", "-echo", "9600"], stdin=holder, check=True)
        before = termios.tcgetattr(holder)
        result = self.run_vemzo2("-", "115200", "Z", listed, stdin=holder, stdout=holder,
                                 timeout=TRANSFER)
        self.assertSent(result, sent, "Z", "standard input and output")
        self.assertEqual(file_lines(result[2]), expected_file_lines(sent))
        self.assertEqual(far.files(), dict(sent))
        self.assertEqual(termios.tcgetattr(holder), before)
        self.assertEqual(os.listdir(self.lock_dir), [])

    def test_closed(self):
        self.put("a.txt", b"a\n")
        listed = self.write_list(b"a.txt\r\n")
        for stream, name in [("stdin", "input"), ("stdout", "output")]:
            with self.subTest(stream=stream):
                proc = subprocess.Popen(
                    ["sh", "-c", 'exec %s<&- "$@"' % (0 if stream == "stdin" else 1), "sh",
                     VEMZO2, "-", "115200", "Z", listed], cwd=self.src, env=self.env,
                    stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                result = self.finish_vemzo2(proc, stream, WAIT)
                self.assertRefused(result, 1, "with - as the port the line must be the "
                                   "standard %s, which is closed" % name)


class StartingTheReceiver(Vemzo2Case):
    """VEMZO2_START types the receiver's command on the line, to a shell at its prompt at the
    far end, before the sender starts."""

    def setUp(self):
        super().setUp()
        rnd = random.Random(11)
        self.sent = [(b"start.bin", self.put("start.bin", rnd.randbytes(30000))),
                     (b"two words.txt", self.put("two words.txt", b"two words\n"))]
        self.list = self.write_list(b"start.bin\r\ntwo words.txt\r\n")

    def far_shell(self):
        """A line of its own, with a fresh shell at the far end."""
        folder = tempfile.mkdtemp(dir=self.folder)
        shell = Shell(folder)
        return shell, Line(self, folder, shell.address)

    def test_zmodem(self):
        shell, line = self.far_shell()
        result = self.run_vemzo2(line.port, "115200", "Z", self.list,
                                 env=dict(self.env, VEMZO2_START="rz -y"), timeout=TRANSFER)
        self.assertSent(result, self.sent, "Z", line.port)
        self.assertTrue(result[2].startswith(b"vemzo2.exe: typing rz -y on the line\n"),
                        result[2])
        self.assertEqual(shell.files(), dict(self.sent))

    def test_ymodem_leaves_the_receivers_first_request_to_the_sender(self):
        """A receiver that asks once: it sets its terminal raw, sends one C and keeps the first
        bytes that come back. sb answers that C with block 0 only if vemzo2.exe, reading the
        device's echo, did not take the C. (rb itself is no judge here: on a pseudo-terminal
        it may miss that block and ask again 10 s later.)"""
        shell, line = self.far_shell()
        receiver = os.path.join(self.folder, "ask-once.sh")
        with open(receiver, "w") as f:
            f.write("#!/bin/sh\nstty raw -echo\nprintf C\nhead -c 3 >block0\n")
        os.chmod(receiver, 0o755)
        self.run_vemzo2(line.port, "115200", "Y", self.list, timeout=30,
                        env=dict(self.env, VEMZO2_START=receiver, VEMZO2_TIMEOUT="5"))
        # Block 0: SOH, its number 0 and the number's complement.
        self.assertEqual(shell.files().get(b"block0"), b"\x01\x00\xff")

    def test_a_receiver_that_never_answers(self):
        shell, line = self.far_shell()
        started = time.monotonic()
        result = self.run_vemzo2(line.port, "115200", "Z", self.list,
                                 env=dict(self.env, VEMZO2_START="rz-missing -y"), timeout=30)
        self.assertLess(time.monotonic() - started, 20)
        code, _, err = result
        self.assertEqual(code, 1, err)
        self.assertTrue(err.endswith(os.fsencode(
            "vemzo2.exe: the receiver did not answer \"rz-missing -y\" on %s within 10 s: is "
            "that its command on the device? (nothing sent)\n" % line.port)), err)
        self.assertEqual(shell.files(), {})


class Resume(Vemzo2Case):
    """A transfer cut off halfway (the receiver meets a file-size limit) goes on where it
    stopped with VEMZO2_RESUME=1; without it, rz keeps the part it has and skips the file."""

    def test_a_cut_transfer_resumed(self):
        rnd = random.Random(3)
        whole = self.put("big.bin", rnd.randbytes(3 * 1024 * 1024))
        listed = self.write_list(b"big.bin\r\n")
        received = os.path.join(self.folder, "received")
        os.mkdir(received)

        def receive(command, resume=None):
            """Sends the list to rz, started by `command` in the folder received; returns
            vemzo2.exe's result, the port and what the receiver holds."""
            folder = tempfile.mkdtemp(dir=self.folder)
            script = os.path.join(folder, "rz.sh")
            with open(script, "w") as f:
                f.write("#!/bin/sh\ncd %s || exit 1\n%s\n" % (received, command))
            os.chmod(script, 0o755)
            line = Line(self, folder, "EXEC:" + script, lazy=True)
            env = dict(self.env, **({"VEMZO2_RESUME": resume} if resume else {}))
            result = self.run_vemzo2(line.port, "115200", "Z", listed, env=env,
                                     timeout=TRANSFER)
            line.ended(GRACE)
            with open(os.path.join(received, "big.bin"), "rb") as f:
                return result, line.port, f.read()

        # 2000 blocks of 512 bytes, then rz ends by SIGXFSZ.
        result, _, part = receive("ulimit -f 2000; exec rz -b")
        self.assertNotEqual(result[0], 0, result[2][-300:])
        self.assertEqual(part, whole[:2000 * 512])
        _, _, kept = receive("exec rz -b")
        self.assertEqual(kept, part, "rz without crash recovery changed the part it had")
        result, port, resumed = receive("exec rz -b", resume="1")
        self.assertSent(result, [(b"big.bin", whole)], "Z", port)
        self.assertEqual(resumed, whole)
        # sz went on from the part the receiver had, not from the start.
        progress = re.findall(rb"Bytes Sent:\s*(\d+)/", result[2])
        self.assertTrue(progress and int(progress[0]) >= len(part), progress[:3])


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
