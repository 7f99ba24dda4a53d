#!/usr/bin/env python3
"""Checks the built manual pages: they format without a single warning under man and groff, the
NAME line parses for whatis, every section a reader expects is there, nothing is wider than 80
columns, and the texts the program shows are quoted exactly, in plain ASCII."""

import argparse
import gzip
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402

SECTIONS = {
    "korveld.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                  "EXAMPLES", "DIFFERENCES FROM THE OS/2 PROGRAM", "SEE ALSO"],
    "vemzo2.exe.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES",
                     "EXAMPLES", "USING ANOTHER TRANSFER PROGRAM", "SEE ALSO"],
}

# Texts a user sees or types, which the page must give byte for byte.
QUOTED = {
    "korveld.1": [
        "korveld port baud type [default]",
        "Enter names to upload, including path if different from default",
        "Default Path = ", "UPLOAD LIST", "============", "Filename (A=Abort Upload)? :",
        "Add - path(Y,n,a)?", "Add - path(Y,n,q)?", "Path or file not found",
        "Can't add : path", "Can't open upload.lst", "Can't write upload.lst", "upload.lst",
        "@d:\\comm\\qv\\upload.lst", "*.*", "korveld /dev/ttyUSB0 115200 Z ~/outgoing/",
        "vemzo2.exe /dev/ttyUSB0 115200 Z @/home/user/upload.lst",
        "vemzo2.exe(1)", "sz(1)", "rz(1)", "socat(1)",
        "korveld --version", "korveld --help", "--version", "korveld: vemzo2.exe: not found on PATH",
        "/dev/serial/by-id/", "wait-slave",
        "picocom -b 115200 --send-cmd 'korveld - 115200 Z' /dev/ttyUSB0",
        "pu pname10 NUYYNkorveld", "pu pprog10 env VEMZO2_PAUSE=1 korveld - %b Z",
        "pu fselw No", "exec !!.| korveld - 115200 Z",
        "tio -b 115200 --socket unix:/tmp/tio.sock /dev/ttyUSB0",
        "EXEC:'korveld - 115200 Z',pty,raw,echo=0", "PATH=$PWD/build/default/bin:$PATH",
        "picocom(1)", "minicom(1)", "screen(1)", "tio(1)",
    ],
    "vemzo2.exe.1": [
        "vemzo2.exe port baud type @list", "VEMZO2_TIMEOUT", "argv[0]", "korveld(1)", "sz(1)",
        "lrzsz", "VEMZO2_START", "VEMZO2_RESUME", "VEMZO2_ESCAPE", "VEMZO2_PAUSE",
        "VEMZO2_LOCK_DIRS", "/run/lock:/var/lock", "flock(2)", "file 2 of 5: notes.txt (4211 bytes)",
        "vemzo2.exe: press Enter to go back", "Retry 0: Timeout on pathname",
        "the receiver did not answer", "sz -r", "sz -e",
        "picocom -b 115200 --send-cmd 'korveld - 115200 Z' /dev/ttyUSB0",
    ],
}

ARGS = None

NAME_LINE = {
    "korveld.1": "korveld - ",
    "vemzo2.exe.1": "vemzo2.exe - ",
}


def base_name(path):
    name = os.path.basename(path)
    return name[:-3] if name.endswith(".gz") else name


def read_page(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith(".gz") else data


class ManualPages(unittest.TestCase):
    """Each check for each page given, the plain one and the gzipped one."""

    @classmethod
    def setUpClass(cls):
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("MAN", "GROFF"))}
        cls.env.update(LC_ALL="C.UTF-8", MANWIDTH="80", MANOPT="", MANPAGER="cat", PAGER="cat")
        cls.pages = [(path, base_name(path), read_page(path)) for path in ARGS.pages]

    def for_each_page(self, check):
        """check(path, name, source) for each page, as a subtest of its own."""
        for path, name, source in self.pages:
            with self.subTest(page=path):
                self.assertIn(name, SECTIONS, "not a page this check knows")
                check(path, name, source)

    def wide(self, source):
        """The text as a reader sees it, without bold, underline or line breaks in running
        text."""
        r = pkgcheck.run([ARGS.groff, "-man", "-Tutf8", "-rLL=2000n", "-P-c", "-P-b", "-P-u"],
                         env=self.env, input=source)
        return r.stdout.decode("utf-8", errors="replace")

    def assertQuiet(self, cmd, **kwargs):
        r = pkgcheck.run(cmd, env=self.env, **kwargs)
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""),
                         " ".join(cmd))
        return r

    def test_gzipped_page_is_the_plain_one(self):
        plain = {name: source for path, name, source in self.pages if not path.endswith(".gz")}

        def check(path, name, source):
            if path.endswith(".gz"):
                self.assertEqual(source, plain.get(name), f"not the same page as {name}")
        self.for_each_page(check)

    def test_title_line_names_the_page_its_date_and_version(self):
        def check(path, name, source):
            self.assertNotIn(b"@" + b"PROJECT_VERSION@", source, "placeholders left unfilled")
            self.assertNotIn(b"@KORVELD_", source, "placeholders left unfilled")
            th = re.search(
                rb'^\.TH\s+(\S+)\s+1\s+"[0-9]{4}-[0-9]{2}-[0-9]{2}"\s+"korveld ([^"]+)"',
                source, re.M)
            self.assertIsNotNone(th, "no .TH line with section 1 and a date")
            self.assertEqual(th.group(1), name[:-2].upper().encode())
            self.assertEqual(th.group(2).decode(), ARGS.version)
        self.for_each_page(check)

    def test_formats_without_warnings_within_80_columns(self):
        def check(path, name, source):
            self.assertQuiet([ARGS.groff, "-man", "-ww", "-z", "-Tutf8"], input=source)
            r = self.assertQuiet([ARGS.man, "--warnings=w", "-l", path])
            text80 = re.sub(r".\x08", "", r.stdout.decode("utf-8", errors="replace"))
            wider = [line for line in text80.splitlines() if len(line) > 80]
            self.assertEqual(wider, [], "lines wider than 80 columns")
        self.for_each_page(check)

    def test_whatis_reads_the_name_line(self):
        def check(path, name, source):
            r = pkgcheck.run([ARGS.lexgrog, path], env=self.env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(NAME_LINE[name], r.stdout.decode(errors="replace"))
        self.for_each_page(check)

    def test_every_section_and_the_quoted_texts(self):
        def check(path, name, source):
            wide = self.wide(source)
            headings = {line.strip() for line in wide.splitlines()
                        if line and not line[0].isspace()}
            for section in SECTIONS[name]:
                self.assertIn(section, headings)
            flat = re.sub(r"[ \t]+", " ", wide.replace("\n", " "))
            for text in QUOTED[name]:
                self.assertIn(re.sub(r"[ \t]+", " ", text), flat, "not shown as is")
        self.for_each_page(check)

    def test_usage_text_with_its_alignment(self):
        """The usage text as the program writes it, CR LF aside."""
        usage = pkgcheck.USAGE.decode().replace("\r\n", "\n").strip("\n").split("\n")

        def check(path, name, source):
            if name != "korveld.1":
                return
            lines = self.wide(source).splitlines()
            at = [i for i, line in enumerate(lines) if line.strip() == usage[0]]
            self.assertTrue(at, "the usage text is not shown")
            indent = len(lines[at[0]]) - len(lines[at[0]].lstrip())
            shown = [line[indent:].rstrip() for line in lines[at[0]:at[0] + len(usage)]]
            self.assertEqual(shown, usage)
        self.for_each_page(check)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--man", default="")
    ap.add_argument("--groff", default="")
    ap.add_argument("--lexgrog", default="")
    ap.add_argument("--version", required=True)
    ap.add_argument("pages", nargs="+")
    ARGS, rest = ap.parse_known_args()
    missing = [pkg for tool, pkg in ((ARGS.man, "man-db"), (ARGS.groff, "groff-base"),
                                     (ARGS.lexgrog, "man-db")) if not tool]
    if missing:
        sys.exit("missing tools; install the Debian packages: " + ", ".join(sorted(set(missing))))
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
