#!/usr/bin/env python3
"""korveld.exe and the Windows vemzo2.exe together under wine, as a user of the ZIP runs them:
korveld.exe in a tmux pane builds the list from "*" (A: every match), an empty name starts
vemzo2.exe from PATH (WINEPATH) with COMn, which the prefix maps to a socat pseudo-terminal;
lrzsz's rz, rb or rx at its far end receive, and every file is compared by sha256.

Usage: korveld_wine_serial_test.py KORVELD_EXE VEMZO2_EXE WINE_RUN_PY PREFIX TMUX
       [unittest options]

The COM ports used are COM90 and up, apart from the other tests' in the same prefix. PATH
holds links to socat, the receivers and wine's launchers only.
"""

import hashlib
import importlib.util
import os
import random
import shlex
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "transfer"))
from tmux_pane import environment  # noqa: E402
from serial_line import Line, Receivers  # noqa: E402
import korveld_wine_e2e_test as e2e  # noqa: E402

KORVELD = VEMZO2 = RUNNER = PREFIX = TMUX = None
wine_run = None
TIMEOUT = 120  # seconds: the whole upload, under wine
TOOLS = ["socat", "rz", "rb", "rx", "wine", "wine-stable", "wineserver", "wineboot", "basename",
         "cut", "stty"]


def sha(data):
    return hashlib.sha256(data).hexdigest()


class WineCase(unittest.TestCase):
    """A scratch folder with the files to send, links for PATH and vemzo2.exe for WINEPATH."""

    def setUp(self):
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="kws-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.winbin = os.path.join(self.folder, "winbin")
        os.mkdir(self.winbin)
        shutil.copy(VEMZO2, os.path.join(self.winbin, "vemzo2.exe"))
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        rnd = random.Random(90)
        self.files = {"a.bin": rnd.randbytes(300 * 1024), "with blank.txt": b"blank\r\n",
                      "Grüße.txt": "Grüße\n".encode(), "empty.dat": b""}
        for name, data in self.files.items():
            with open(os.path.join(self.up, name), "wb") as f:
                f.write(data)


class KorveldSendsOverACom(WineCase):
    def upload(self, kind, com):
        receivers = {"Z": [["rz", "-y", "-b"]], "Y": [["rb", "-y", "-b"]],
                     "X": [["rx", "-b", "r%d" % i] for i in range(len(self.files))]}[kind]
        far_folder = tempfile.mkdtemp(dir=self.folder)
        saved_path = os.environ["PATH"]
        os.environ["PATH"] = self.bin  # what socat and the receivers see
        self.addCleanup(os.environ.__setitem__, "PATH", saved_path)
        far = Receivers(far_folder, *receivers)
        line = Line(self, far_folder, far.address, lazy=True)
        link = os.path.join(PREFIX, "dosdevices", "com%d" % com)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.realpath(line.port), link)
        self.addCleanup(os.unlink, link)

        env = wine_run.wine_environment(PREFIX)
        wine_run.prepare(PREFIX, env)
        env = environment(**{k: env[k] for k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")},
                          WINEPATH=e2e.windows_path(self.winbin), PATH=self.bin,
                          HOME=self.folder)
        env.pop("DISPLAY", None)
        run = os.path.join(far_folder, "run")
        os.mkdir(run)
        pane = e2e.Pane(TMUX, os.path.join(far_folder, "tmux.sock"), env, TIMEOUT, "wine")
        self.addCleanup(pane.kill)
        default = e2e.windows_path(self.up) + "\\"
        pane.open("stty raw -echo; exec wine %s COM%d 115200 %s %s" % (
            shlex.quote(KORVELD), com, kind, shlex.quote(default)), 80, 25, run)
        pane.wait_for_row(21, e2e.PROMPT)
        pane.type("*")
        pane.key("Enter")
        e2e.wait_for("an Add prompt", lambda: pane.shown()[21].startswith("Add - "), 30,
                     pane.report)
        pane.type("A")
        pane.key("Enter")
        pane.wait_for_row(21, e2e.PROMPT)
        pane.key("Enter")
        status = pane.status()
        history = pane.history()
        self.assertEqual(status, 1, history[-2000:])
        self.assertIn("vemzo2.exe: sent %d files (%d bytes) to COM%d at 115200 baud" % (
            len(self.files), sum(map(len, self.files.values())), com), history)
        self.assertTrue(line.ended(30), far.log()[-500:])
        self.assertEqual(far.statuses(), [0] * len(receivers))
        with open(os.path.join(run, "upload.lst"), "rb") as f:
            order = [line.rsplit(b"\\", 1)[1].decode() for line in f.read().split(b"\r\n")[:-1]]
        self.assertEqual(sorted(order), sorted(self.files))
        got = {name.decode(): sha(data) for name, data in far.files().items()}
        if kind == "X":
            want = {"r%d" % i: sha(self.files[n] + b"\x1a" * (-len(self.files[n]) % 128))
                    for i, n in enumerate(order)}
        else:
            want = {n: sha(data) for n, data in self.files.items()}
        self.assertEqual(got, want)

    @e2e.again_after_loader_fault
    def test_zmodem(self):
        self.upload("Z", 90)

    @e2e.again_after_loader_fault
    def test_ymodem(self):
        self.upload("Y", 91)

    @e2e.again_after_loader_fault
    def test_xmodem(self):
        self.upload("X", 92)


class CtrlC(WineCase):
    """Ctrl+C typed at vemzo2.exe's console while it calls a far end that never answers: the
    cancel goes out on the line and the status is 130. The pane's terminal keeps its signal
    keys: wine raises CTRL_C_EVENT from the SIGINT of the terminal's Ctrl+C (with the terminal
    raw, wine's console takes a typed Ctrl+C as the event only while a program reads it)."""

    @e2e.again_after_loader_fault
    def test_ctrl_c_cancels(self):
        sink = os.path.join(self.folder, "line.bytes")
        saved_path = os.environ["PATH"]
        os.environ["PATH"] = self.bin  # what socat sees
        self.addCleanup(os.environ.__setitem__, "PATH", saved_path)
        line = Line(self, self.folder, "CREATE:" + sink, one_way=True)
        link = os.path.join(PREFIX, "dosdevices", "com93")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.realpath(line.port), link)
        self.addCleanup(os.unlink, link)
        listed = os.path.join(self.folder, "one.lst")
        with open(listed, "wb") as f:
            f.write(e2e.windows_path(os.path.join(self.up, "a.bin")).encode() + b"\r\n")
        env = wine_run.wine_environment(PREFIX)
        wine_run.prepare(PREFIX, env)
        env = environment(**{k: env[k] for k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")},
                          PATH=self.bin, HOME=self.folder)
        env.pop("DISPLAY", None)
        pane = e2e.Pane(TMUX, os.path.join(self.folder, "tmux.sock"), env, 60, "wine")
        self.addCleanup(pane.kill)
        pane.open("exec wine %s COM93 115200 Z %s" % (
            shlex.quote(VEMZO2), shlex.quote("@" + e2e.windows_path(listed))), 80, 25,
            self.folder)

        def called():
            if not os.path.exists(sink):
                return False
            with open(sink, "rb") as f:
                return b"**\x18B00" in f.read()

        e2e.wait_for("ZRQINIT on the line", called, 60, pane.report)
        pane.key("C-c")
        self.assertEqual(pane.status(), 130, pane.history()[-1000:])
        self.assertIn("vemzo2.exe: ZMODEM to COM93 stopped by Ctrl+C (0 of 1 files sent)",
                      pane.history())
        with open(sink, "rb") as f:
            self.assertIn(b"\x18" * 8, f.read())


def main():
    global KORVELD, VEMZO2, RUNNER, PREFIX, TMUX, wine_run
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    KORVELD, VEMZO2, RUNNER, PREFIX, TMUX = (os.path.abspath(a) for a in sys.argv[1:6])
    for tool in TOOLS:
        if shutil.which(tool) is None:
            sys.exit("korveld_wine_serial_test.py needs %s (socat, lrzsz, wine)" % tool)
    found = importlib.util.spec_from_file_location("wine_run", RUNNER)
    wine_run = importlib.util.module_from_spec(found)
    found.loader.exec_module(wine_run)
    e2e.wine_run = wine_run
    unittest.main(argv=[sys.argv[0], *sys.argv[6:]])


if __name__ == "__main__":
    main()
