#!/usr/bin/env python3
"""Makes the Windows ZIP with cpack and checks what it holds: one top folder with korveld.exe,
a stripped PE32+ console program for x86-64 that needs no DLL beyond the system's, the README
and the project's licence. The program's headers and imports are read with mingw-w64's objdump.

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

# The DLLs every Windows has; anything else would have to travel with korveld.exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ucrtbase.dll", "ntdll.dll"}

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
            cls.exe = archive.read(cls.name + "/korveld.exe")
            cls.readme = archive.read(cls.name + "/README.md")
        cls.probe = os.path.join(cls.out.name, "probe.exe")
        with open(cls.probe, "wb") as f:
            f.write(cls.exe)
        cls.headers = subprocess.run([ARGS.objdump, "-p", cls.probe], check=True,
                                     capture_output=True, text=True).stdout

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_one_folder_with_the_program_the_readme_and_the_licence(self):
        wanted = ["README.md", "korveld.exe"]
        wanted += [f for f in ("LICENSE", "LICENSE.md", "LICENSE.txt", "COPYING")
                   if os.path.exists(os.path.join(ARGS.source, f))]
        self.assertEqual(self.files, sorted(self.name + "/" + f for f in wanted))
        self.assertIn(b"## Windows", self.readme)

    def test_a_pe32_plus_console_program_for_x86_64(self):
        self.assertRegex(self.headers, r"file format pei-x86-64\n")
        self.assertRegex(self.headers, r"\nMagic\s+020b\s+\(PE32\+\)\n")
        self.assertRegex(self.headers, r"\nSubsystem\s+00000003\s+\(Windows CUI\)\n")

    def test_no_dll_beyond_the_systems(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)}
        self.assertIn("kernel32.dll", dlls, self.headers)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_stripped(self):
        before = os.path.getsize(self.probe)
        copy = self.probe + ".stripped"
        subprocess.run([ARGS.strip, "-o", copy, self.probe], check=True)
        self.assertEqual(os.path.getsize(copy), before, "korveld.exe in the ZIP is not stripped")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--source", "--version", "--strip", "--objdump"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
