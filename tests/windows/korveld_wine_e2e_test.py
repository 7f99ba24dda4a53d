#!/usr/bin/env python3
"""korveld.exe under wine on a terminal: the program runs in a fresh tmux pane of 80 x 25
(wine draws its console buffer on the pane's terminal cell for cell and does not follow
resizes), is typed at with send-keys, and every prompt's screen is compared with the one
expected, row for row, with the cursor. Then the list file byte for byte, the arguments the
transfer program got (paths with spaces in them) and the exit status.

Usage: korveld_wine_e2e_test.py KORVELD_EXE VEMZO2_STUB_EXE WINE_RUN_PY PREFIX [TMUX]
       [unittest options]

The transfer program is the cross-built stub vemzo2.exe, found through WINEPATH, which writes
its arguments and the list it was given to vemzo2.out in the current folder. Each test has a
private tmux server, killed when the test ends.
"""

import functools
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_pane import TmuxPane, environment, screen, short_folder, wait_for  # noqa: E402

TIMEOUT = 10  # seconds, for every single wait

KORVELD = None
STUB = None
RUNNER = None
PREFIX = None
TMUX = None
wine_run = None

INSTRUCTION = "Enter names to upload, including path if different from default"
PROMPT = "Filename (A=Abort Upload)? :"
# What the host's dynamic loader prints when it fails as a wine process ends.
LOADER_FAULT = "Inconsistency detected by ld.so"


def windows_path(path):
    """The name wine gives a Unix path: drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


def header(default):
    return {1: INSTRUCTION, 2: "Default Path = " + default, 3: "UPLOAD LIST", 4: "============"}


class Pane(TmuxPane):
    def report(self):
        return "the screen:\n" + "\n".join(self.shown())

    def wait_for_row(self, row, text):
        wait_for("row %d to show %r" % (row, text), lambda: self.shown()[row - 1] == text,
                 self.timeout, self.report)

    def status(self):
        """The exit status, once the program has ended."""
        status = self.exit_status(self.report)
        history = self.history()
        if LOADER_FAULT in history:
            raise WineLoaderFault("exit status %d, and the pane shows: %s" % (
                status, next(line for line in history.split("\n") if LOADER_FAULT in line)))
        return status


class WineLoaderFault(Exception):
    """A wine process failed in the host's dynamic loader as it ended."""


def again_after_loader_fault(test):
    """Runs a test again, twice at most, when a wine process of it failed in the host's dynamic
    loader as it ended. glibc's loader now and then stops wine 8's process at its exit with a
    failed assertion in _dl_fini and status 127, after the Windows program has done its work;
    the program's own status is then lost. Any other failure fails the test at once."""
    @functools.wraps(test)
    def run(self):
        for attempt in range(1, 4):
            try:
                return test(self)
            except WineLoaderFault as fault:
                if attempt == 3:
                    raise AssertionError("wine failed at its exit three times: %s" % fault)
                sys.stderr.write("%s: wine failed at its exit (%s); running the test again\n"
                                 % (self.id(), fault))
                self.doCleanups()
                self.setUp()
    return run


class KorveldUnderWine(unittest.TestCase):
    def setUp(self):
        # A space in the folder's name: every path the program writes or passes on holds one.
        self.folder = short_folder("kw e2e-", 29)  # short enough for the layout
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.mkdir(os.path.join(self.folder, "bin"))
        shutil.copy(STUB, os.path.join(self.folder, "bin", "vemzo2.exe"))
        self.up = os.path.join(self.folder, "up")
        os.mkdir(self.up)
        self.default = windows_path(self.up) + "\\"

    def start(self, args, folder=None):
        """korveld.exe in a fresh pane, run in folder (default: the scratch folder)."""
        env = wine_run.wine_environment(PREFIX)
        wine_run.prepare(PREFIX, env)
        env = environment(**{k: env[k] for k in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")},
                          WINEPATH=windows_path(os.path.join(self.folder, "bin")),
                          PATH="/usr/bin:/bin")
        env.pop("DISPLAY", None)
        # A server of its own for every run.
        self.servers = getattr(self, "servers", 0) + 1
        pane = Pane(TMUX, os.path.join(self.folder, "tmux%d.sock" % self.servers), env, TIMEOUT,
                    "wine")
        self.addCleanup(pane.kill)
        # wine puts the terminal in raw mode only at the first console read: set it before, so
        # that nothing typed early meets the terminal's own line discipline.
        command = "stty raw -echo; exec wine %s %s" % (
            shlex.quote(KORVELD), " ".join(shlex.quote(a) for a in args))
        pane.open(command, 80, 25, folder or self.folder)
        return pane

    def touch(self, *names):
        for name in names:
            open(os.path.join(self.up, name), "w").close()

    def name_prompt(self, pane, what, listed=(), typed=""):
        rows = header(self.default)
        rows.update({5 + i: name for i, name in enumerate(listed)})
        rows[21] = PROMPT + typed
        pane.expect(what, screen(rows), (len(PROMPT + typed), 20))

    def add_prompt(self, pane, what, name, first, typed, listed=(), answer=""):
        prompt = "Add - %s%s(Y,n,%s)?" % (self.default, name, "a" if first else "q")
        rows = header(self.default)
        rows.update({5 + i: n for i, n in enumerate(listed)})
        rows.update({21: PROMPT + typed, 22: prompt + answer})
        pane.expect(what, screen(rows), (len(prompt + answer), 21))

    def offered(self, pane, candidates):
        """The match the Add prompt on row 22 offers, once it is shown. candidates: the names,
        or {as shown: name}."""
        if not isinstance(candidates, dict):
            candidates = {name: name for name in candidates}
        def shown_name():
            row = pane.shown()[21]
            return next((name for shown, name in candidates.items()
                         if row.startswith("Add - %s%s(" % (self.default, shown))), None)

        return wait_for("an Add prompt for %s" % candidates, shown_name, TIMEOUT, pane.report)

    def read(self, name, folder=None):
        with open(os.path.join(folder or self.folder, name), "rb") as f:
            return f.read()

    @again_after_loader_fault
    def test_the_road_of_one_run(self):
        self.touch("A.ZIP", "b.zip", "notes.txt")
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        pane.type("*.zip")
        self.name_prompt(pane, "the name typed", typed="*.zip")
        pane.key("Enter")
        first = self.offered(pane, ["A.ZIP", "b.zip"])
        second = "b.zip" if first == "A.ZIP" else "A.ZIP"
        self.add_prompt(pane, "the first match", first, True, "*.zip")
        pane.key("Enter")  # an empty answer adds the file
        self.add_prompt(pane, "the second match", second, False, "*.zip", [first])
        pane.type("N")
        self.add_prompt(pane, "the answer typed", second, False, "*.zip", [first], "N")
        pane.key("Enter")
        self.name_prompt(pane, "the name prompt after the search", [first])
        pane.key("Enter")

        self.assertEqual(pane.status(), 1)
        self.assertEqual(self.read("upload.lst"), (self.default + first + "\r\n").encode())
        list_path = "@" + windows_path(self.folder) + "\\upload.lst"
        self.assertEqual(self.read("vemzo2.out").decode(),
                         "COM1\n9600\nZ\n%s\n--\n%s%s\r\n" % (list_path, self.default, first))

    @again_after_loader_fault
    def test_abandoning_keeps_the_accepted_lines(self):
        self.touch("one.zip")
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        pane.type("one.zip")
        pane.key("Enter")
        self.add_prompt(pane, "the match", "one.zip", True, "one.zip")
        pane.type("y")
        pane.key("Enter")
        self.name_prompt(pane, "the name prompt after the search", ["one.zip"])
        pane.type("a")
        pane.key("Enter")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(self.read("upload.lst"), (self.default + "one.zip\r\n").encode())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "vemzo2.out")),
                         "the transfer program ran")

    @again_after_loader_fault
    def test_names_in_other_scripts_are_shown_whole(self):
        # Letters with diacritics, a letter and a combining mark (shown composed in one cell)
        # and wide characters; the list keeps every name's own bytes.
        names = {"Grüße.zip": "Grüße.zip", "e\u0301t\u00e9.zip": "été.zip",
                 "日本.zip": "日本.zip", "Мир.zip": "Мир.zip"}
        self.touch(*names)
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        pane.type("*.zip")
        pane.key("Enter")
        first = self.offered(pane, {shown: name for name, shown in names.items()})
        pane.type("A")  # this one and all the others
        pane.key("Enter")
        pane.wait_for_row(21, PROMPT)
        lines = self.read("upload.lst").decode().split("\r\n")
        self.assertEqual(lines[-1], "")
        order = [line[len(self.default):] for line in lines[:-1]]
        self.assertEqual(order[0], first)
        self.assertEqual(sorted(order), sorted(names))
        self.name_prompt(pane, "the name prompt after the search", [names[n] for n in order])
        pane.key("Enter")
        self.assertEqual(pane.status(), 1)

    @again_after_loader_fault
    def test_the_list_being_written_is_never_offered(self):
        # Run in the folder searched: "*" there finds the list being written, which is passed
        # over, and so is last run's list that it replaced.
        self.touch("a.zip")
        with open(os.path.join(self.up, "upload.lst"), "wb") as f:
            f.write(b"last run's list\r\n")
        pane = self.start(["COM1", "9600", "Z", self.default], self.up)
        self.name_prompt(pane, "the first name prompt")
        pane.type("*")
        pane.key("Enter")
        self.add_prompt(pane, "the only match", "a.zip", True, "*")
        pane.key("Enter")
        self.name_prompt(pane, "the name prompt after the search", ["a.zip"])
        pane.type("*.lst")
        pane.key("Enter")
        rows = {**header(self.default), 5: "a.zip", 21: PROMPT + "*.lst",
                22: "Path or file not found"}
        pane.expect("the list not found", screen(rows), (len("Path or file not found"), 21))
        self.name_prompt(pane, "the name prompt again", ["a.zip"])
        pane.key("Enter")
        self.assertEqual(pane.status(), 1)
        self.assertEqual(self.read("upload.lst", self.up), (self.default + "a.zip\r\n").encode())

    @again_after_loader_fault
    def test_usage_and_version(self):
        pane = self.start(["COM1"])
        self.assertEqual(pane.status(), 0)
        self.assertIn("SYNTAX:", pane.shown())
        # The version goes to standard output, here a pipe, with nothing drawn.
        done = subprocess.run([sys.executable, RUNNER, PREFIX, KORVELD, "--version"],
                              stdout=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, rb"^korveld \d+\.\d+\.\d+\r\n$")

    @again_after_loader_fault
    def test_a_name_that_is_not_there(self):
        pane = self.start(["COM1", "9600", "Z", self.default])
        self.name_prompt(pane, "the first name prompt")
        pane.type("none.*")
        pane.key("Enter")
        rows = {**header(self.default), 21: PROMPT + "none.*", 22: "Path or file not found"}
        pane.expect("the report", screen(rows), (len("Path or file not found"), 21))
        self.name_prompt(pane, "the name prompt again")
        pane.type("A")
        pane.key("Enter")
        self.assertEqual(pane.status(), 0)
        self.assertEqual(self.read("upload.lst"), b"")


def main():
    global KORVELD, STUB, RUNNER, PREFIX, TMUX, wine_run
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    KORVELD, STUB, RUNNER, PREFIX = (os.path.abspath(a) for a in sys.argv[1:5])
    rest = sys.argv[5:]
    if rest and not rest[0].startswith("-"):
        TMUX = rest.pop(0)
    TMUX = TMUX or shutil.which("tmux") or "tmux"
    found = importlib.util.spec_from_file_location("wine_run", RUNNER)
    wine_run = importlib.util.module_from_spec(found)
    found.loader.exec_module(wine_run)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
