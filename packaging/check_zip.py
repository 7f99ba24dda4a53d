#!/usr/bin/env python3
"""Makes the Windows ZIP with cpack and checks what it holds: one top folder with korveld.exe and
the transfer program vemzo2.exe, each a stripped PE32+ console program for x86-64 that needs no
DLL beyond the system's, the README and the project's licence. The programs' headers and
imports are read with mingw-w64's objdump.

Usage: check_zip.py --cpack CPACK --build BUILD --source SOURCE --version VERSION --strip STRIP
                    --objdump OBJDUMP [unittest options]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

# The DLLs every Windows has; anything else would have to travel with the programs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ucrtbase.dll", "ntdll.dll"}

PROGRAMS = ["korveld.exe", "vemzo2.exe"]
ARGS = None


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory()
        subprocess.run([ARGS.cpack, "-G", "ZIP", "-B", cls.out.name], cwd=ARGS.build,
                       check=True, stdout=subprocess.DEVNULL)
        cls.name = "korveld-%s-win64" % ARGS.version
        with zipfile.ZipFile(os.path.join(cls.out.name, cls.name + ".zip")) as archive:
            cls.files = sorted(n for n in archive.namelist() if not n.endswith("/"))
            cls.readme = archive.read(cls.name + "/README.md")
            cls.probes, cls.headers = {}, {}
            for program in PROGRAMS:
                probe = os.path.join(cls.out.name, program)
                with open(probe, "wb") as f:
                    f.write(archive.read(cls.name + "/" + program))
                cls.probes[program] = probe
                cls.headers[program] = subprocess.run(
                    [ARGS.objdump, "-p", probe], check=True, capture_output=True,
                    text=True).stdout

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_one_folder_with_the_program_the_readme_and_the_licence(self):
        wanted = ["README.md", *PROGRAMS]
        wanted += [f for f in ("LICENSE", "LICENSE.md", "LICENSE.txt", "COPYING")
                   if os.path.exists(os.path.join(ARGS.source, f))]
        self.assertEqual(self.files, sorted(self.name + "/" + f for f in wanted))
        self.assertIn(b"## Windows", self.readme)

    def test_pe32_plus_console_programs_for_x86_64(self):
        for program, headers in self.headers.items():
            with self.subTest(program=program):
                self.assertRegex(headers, r"file format pei-x86-64\n")
                self.assertRegex(headers, r"\nMagic\s+020b\s+\(PE32\+\)\n")
                self.assertRegex(headers, r"\nSubsystem\s+00000003\s+\(Windows CUI\)\n")

    def test_no_dll_beyond_the_systems(self):
        for program, headers in self.headers.items():
            with self.subTest(program=program):
                dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
                self.assertIn("kernel32.dll", dlls, headers)
                self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_stripped(self):
        for program, probe in self.probes.items():
            with self.subTest(program=program):
                before = os.path.getsize(probe)
                copy = probe + ".stripped"
                subprocess.run([ARGS.strip, "-o", copy, probe], check=True)
                self.assertEqual(os.path.getsize(copy), before,
                                 "%s in the ZIP is not stripped" % program)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--source", "--version", "--strip", "--objdump"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
