#!/usr/bin/env python3
"""Makes the Windows ZIP with cpack and checks what it holds: one top folder with korveld.exe,
a stripped PE32+ console program that needs no DLL beyond the system's, the README and the
project's licence.

Usage: check_zip.py --cpack CPACK --build BUILD --source SOURCE --version VERSION --strip STRIP
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

# The DLLs every Windows has; anything else would have to travel with korveld.exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ucrtbase.dll", "ntdll.dll"}


def imports(exe):
    """The DLL names of a PE file's import table."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    assert exe[pe:pe + 4] == b"PE\0\0", "not a PE file"
    machine, sections = struct.unpack_from("<HH", exe, pe + 4)
    optional_size = struct.unpack_from("<H", exe, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", exe, opt)[0]
    assert magic == 0x20B, "not PE32+"
    subsystem = struct.unpack_from("<H", exe, opt + 68)[0]
    import_rva = struct.unpack_from("<I", exe, opt + 112 + 8)[0]
    table = opt + optional_size
    spans = []
    for i in range(sections):
        at = table + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<IIII", exe, at + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError("address outside every section")

    names = []
    at = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", exe, at + 12)[0]
        if name_rva == 0:
            break
        start = offset(name_rva)
        names.append(exe[start:exe.index(b"\0", start)].decode().lower())
        at += 20
    return machine, subsystem, names


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--source", "--version", "--strip"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([args.cpack, "-G", "ZIP", "-B", out], cwd=args.build, check=True,
                       stdout=subprocess.DEVNULL)
        name = "korveld-%s-win64" % args.version
        with zipfile.ZipFile(os.path.join(out, name + ".zip")) as archive:
            files = sorted(n for n in archive.namelist() if not n.endswith("/"))
            wanted = ["README.md", "korveld.exe"]
            wanted += [f for f in ("LICENSE", "LICENSE.md", "LICENSE.txt", "COPYING")
                       if os.path.exists(os.path.join(args.source, f))]
            expected = sorted(name + "/" + f for f in wanted)
            if files != expected:
                sys.exit("the ZIP holds %s, expected %s" % (files, expected))
            exe = archive.read(name + "/korveld.exe")
            readme = archive.read(name + "/README.md")
        machine, subsystem, dlls = imports(exe)
        if machine != 0x8664 or subsystem != 3:
            sys.exit("korveld.exe is not an x86-64 console program (%#x, %d)" % (machine, subsystem))
        if not set(dlls) <= SYSTEM_DLLS:
            sys.exit("korveld.exe needs DLLs beyond the system's: %s" % sorted(set(dlls) - SYSTEM_DLLS))
        if b"## Windows" not in readme:
            sys.exit("the README has no Windows section")
        # Stripped: the section table has no debug sections left.
        probe = os.path.join(out, "probe.exe")
        with open(probe, "wb") as f:
            f.write(exe)
        before = os.path.getsize(probe)
        subprocess.run([args.strip, probe], check=True)
        if os.path.getsize(probe) != before:
            sys.exit("korveld.exe in the ZIP is not stripped (%d bytes, %d stripped)"
                     % (before, os.path.getsize(probe)))
        print("%s.zip: %s, imports %s" % (name, files, dlls))


if __name__ == "__main__":
    main()
