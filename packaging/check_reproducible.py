#!/usr/bin/env python3
"""The Debian package is reproducible: two copies of the source, in folders of different names
and lengths, with files of different times, each configured, built and packaged with cpack
under another umask, time zone and locale, the second under a clock moved years ahead
(faketime), give byte-identical .deb files. SOURCE_DATE_EPOCH is not set, so both take the
changelog's date, which every file of the package carries. On a difference diffoscope, where
installed, shows where.

Usage: check_reproducible.py --cmake CMAKE --cpack CPACK --source SOURCE [unittest options]
"""

import argparse
import email.utils
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

ARGS = None
BUILD = 600  # seconds, for one configure, build and cpack

# (umask, TZ, LC_ALL, clock given to faketime or None, time of the copied files)
VARIANTS = [(0o022, "UTC", "C", None, 978307200),  # files of 2001-01-01
            (0o077, "Pacific/Kiritimati", "C.UTF-8", "2031-07-04 12:00:00", None)]


def source_files(source):
    """The files of the source tree: what git tracks or would track, else all but build/."""
    git = shutil.which("git")
    if git and os.path.exists(os.path.join(source, ".git")):
        listed = subprocess.run([git, "-C", source, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], check=True, capture_output=True).stdout
        return [name for name in listed.decode().split("\0")
                if name and os.path.isfile(os.path.join(source, name))]
    found = []
    for top, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if top != source or d not in ("build", ".git")]
        found += [os.path.relpath(os.path.join(top, f), source) for f in files]
    return found


def ar_members(deb):
    """{name: (time, bytes)} of an ar archive."""
    with open(deb, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", deb
    members, at = {}, 8
    while at < len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
        members[name] = (int(header[16:28]), data[at + 60:at + 60 + size])
        at += 60 + size + size % 2
    return members


class Reproducible(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="korveld-reproducible-")
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        self.faketime = shutil.which("faketime")

    def copy(self, where, mtime):
        files = source_files(ARGS.source)
        for name in files:
            target = os.path.join(where, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(ARGS.source, name), target)
            if mtime is not None:
                os.utime(target, (mtime, mtime))
        return where

    def start(self, source, umask, tz, locale, clock):
        """configure (without the tests), build and cpack, as one shell command."""
        build, out = os.path.join(source, "build"), os.path.join(source, "out")
        jobs = str(max(2, (os.cpu_count() or 2) // 2))
        script = ('"$0" -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELD_BENCH=OFF '
                  '-DBUILD_TESTING=OFF >/dev/null && "$0" --build "$2" -j "$4" >/dev/null && '
                  'cd "$2" && "$3" -G DEB -B "$5" >/dev/null')
        argv = ["sh", "-c", script, ARGS.cmake, source, build, ARGS.cpack, jobs, out]
        if clock is not None and self.faketime:
            argv = [self.faketime, clock] + argv
        env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "TZ")
               and not k.startswith("LC_")}
        env.update(TZ=tz, LC_ALL=locale)
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, preexec_fn=lambda: os.umask(umask))
        return proc, out

    def test_two_builds_give_the_same_package(self):
        runs = []
        for i, (umask, tz, locale, clock, mtime) in enumerate(VARIANTS):
            source = self.copy(os.path.join(self.tmp, "x" * (1 + 7 * i), "source"), mtime)
            runs.append(self.start(source, umask, tz, locale, clock))
        debs = []
        for proc, out in runs:
            log = proc.communicate(timeout=BUILD)[0].decode(errors="replace")
            self.assertEqual(proc.returncode, 0, log)
            found = [f for f in os.listdir(out) if f.endswith(".deb")]
            self.assertEqual(len(found), 1, found)
            debs.append(os.path.join(out, found[0]))
        with open(debs[0], "rb") as f, open(debs[1], "rb") as g:
            same = f.read() == g.read()
        if not same:
            shown = "(diffoscope is not installed: apt-get install diffoscope-minimal)"
            if shutil.which("diffoscope"):
                shown = subprocess.run(["diffoscope", "--text", "-", *debs], capture_output=True,
                                       text=True, timeout=BUILD).stdout[-20000:]
            self.fail("the two builds' packages differ:\n" + shown)
        self.assertChangelogTimes(debs[0])

    def assertChangelogTimes(self, deb):
        """Every member of the package and every file in it carries the changelog's date."""
        with open(os.path.join(ARGS.source, "packaging", "changelog")) as f:
            trailer = next(line for line in f if line.startswith(" -- "))
        epoch = int(email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip())
                    .timestamp())
        members = ar_members(deb)
        self.assertEqual({time for time, _ in members.values()}, {epoch}, members.keys())
        data = next(v for k, (_, v) in members.items() if k.startswith("data.tar"))
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            times = {member.name: member.mtime for member in tar.getmembers()}
        self.assertEqual(set(times.values()), {epoch}, times)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for option in ("--cmake", "--cpack", "--source"):
        ap.add_argument(option, required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
