#!/usr/bin/env python3
"""Builds the Debian package with cpack into a scratch folder, reads its control fields and
contents with dpkg-deb, unpacks it with dpkg -x (nothing is installed on the machine), and runs
the korveld found there; then lintian checks the package. cpack leaves the build's
install_manifest.txt, the list of the user's own install, as it was.

Usage: check_deb.py --cpack CPACK --build BUILD --source SOURCE [--dpkg DPKG]
                    [--dpkg-deb DPKG_DEB] --version VERSION --pages DIR [unittest options]
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402
from check_install import manifest_state  # noqa: E402

BINDIR = "usr/bin"
MANDIR = "usr/share/man"
DATADIR = "usr/share"
DOCDIR = "usr/share/doc/korveld"

ARGS = None


def control_fields(text):
    """Parses a control paragraph into {field: value}; continuation lines keep their newline."""
    fields = {}
    key = None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key is not None:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip()
            fields[key] = value.strip()
    return fields


def relation_names(value):
    """The package names of a Depends-like field, alternatives included."""
    names = set()
    for item in value.split(","):
        for alt in item.split("|"):
            alt = alt.strip()
            if alt:
                names.add(re.split(r"[\s(:]", alt, maxsplit=1)[0])
    return names


def needed_libraries(binary):
    """DT_NEEDED entries of an ELF file, read with readelf."""
    r = pkgcheck.must_run([shutil.which("readelf"), "-d", binary])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout.decode())


def owning_package(dpkg, soname, binary):
    """The package that ships the library the binary resolves soname to."""
    r = pkgcheck.run(["ldd", binary])
    m = re.search(r"^\s*" + re.escape(soname) + r" => (\S+)", r.stdout.decode(), re.M)
    if not m:
        return None
    path = m.group(1)
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):  # merged /usr: the database may name either form
        if p.startswith("/usr/lib/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.append("/usr" + p)
    for p in candidates:
        r = pkgcheck.run([dpkg, "-S", p])
        if r.returncode == 0:
            return r.stdout.decode().split(":", 1)[0].split(",")[0].strip()
    return None


class DebianPackage(pkgcheck.TreeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source, cls.pages, cls.version = ARGS.source, ARGS.pages, ARGS.version
        cls.dpkg = ARGS.dpkg or shutil.which("dpkg")
        cls.dpkg_deb = ARGS.dpkg_deb or shutil.which("dpkg-deb")
        cls.users_manifest = manifest_state(ARGS.build)
        cls.scratch = tempfile.TemporaryDirectory(prefix="korveld-deb-")
        out = os.path.join(cls.scratch.name, "out")
        pkgcheck.must_run([ARGS.cpack, "-G", "DEB", "--config",
                           os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", out],
                          cwd=ARGS.build, timeout=240)
        cls.debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        cls.deb = os.path.join(out, cls.debs[0]) if len(cls.debs) == 1 else None
        cls.root = os.path.join(cls.scratch.name, "root")
        if cls.deb:
            pkgcheck.must_run([cls.dpkg, "-x", cls.deb, cls.root])
            cls.fields = control_fields(pkgcheck.must_run([cls.dpkg_deb, "-f", cls.deb])
                                        .stdout.decode())

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.assertIsNotNone(self.deb, f"cpack made {self.debs}, not one .deb")

    def test_file_name(self):
        arch = pkgcheck.must_run([self.dpkg, "--print-architecture"]).stdout.decode().strip()
        self.assertEqual(self.debs, [f"korveld_{self.version}_{arch}.deb"])
        self.assertEqual(self.fields.get("Architecture"), arch)

    def test_control(self):
        info = pkgcheck.must_run([self.dpkg_deb, "-I", self.deb]).stdout.decode()
        self.assertRegex(info, re.compile(r"^\s+\d+ bytes,\s+\d+ lines\s+control\s*$", re.M))
        self.assertRegex(info, re.compile(r"\bmd5sums\s*$", re.M))
        fields = self.fields
        self.assertEqual(fields.get("Package"), "korveld")
        self.assertEqual(fields.get("Version"), self.version)
        self.assertEqual(fields.get("Section"), "utils")
        self.assertRegex(fields.get("Maintainer", ""), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        desc = fields.get("Description", "").split("\n")
        self.assertTrue(len(desc) >= 3 and desc[0].strip() != "",
                        f"Description lacks a summary or a long description: {desc!r}")
        self.assertTrue(all(line.startswith(" ") for line in desc[1:]),
                        "Description continuation lines do not start with a space")
        depends = relation_names(fields.get("Depends", ""))
        for lib in ("libc6", "libstdc++6", "libtinfo6"):
            self.assertIn(lib, depends, fields.get("Depends"))
        self.assertIn("lrzsz", relation_names(fields.get("Recommends", "")))

    def test_files_below_usr_owned_by_root_with_the_usual_modes(self):
        listing = pkgcheck.must_run([self.dpkg_deb, "-c", self.deb]).stdout.decode().splitlines()
        modes = {}
        for line in listing:
            parts = line.split(None, 5)
            self.assertEqual(len(parts), 6, f"unreadable dpkg-deb -c line {line!r}")
            mode, owner, name = parts[0], parts[1], parts[5].split(" -> ")[0]
            modes[name.lstrip("./").rstrip("/")] = mode
            self.assertEqual(owner, "root/root", name)
            self.assertTrue(name == "./" or name.startswith("./usr/"), f"{name} is outside /usr")
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", name)
        want = {name: "-rw-r--r--" for name in pkgcheck.installed_files(BINDIR, MANDIR, DATADIR,
                                                                         DOCDIR)}
        want[f"{BINDIR}/korveld"] = want[f"{BINDIR}/vemzo2.exe"] = "-rwxr-xr-x"
        self.assertEqual({n: m for n, m in modes.items() if not m.startswith("d")}, want)

    def test_unpacked(self):
        korveld = self.assertInstalledTree(self.root, BINDIR, MANDIR, DATADIR, DOCDIR)
        self.assertUsage(korveld, os.path.join(self.scratch.name, "usage"))
        with open(korveld, "rb") as f:
            self.assertNotIn(b".debug_info", f.read(), f"{korveld} is not stripped")

    def test_depends_on_the_package_of_every_library_it_links(self):
        korveld = os.path.join(self.root, BINDIR, "korveld")
        needed = needed_libraries(korveld)
        self.assertIn("libtinfo.so.6", needed)
        depends = relation_names(self.fields.get("Depends", ""))
        for soname in needed:
            with self.subTest(library=soname):
                pkg = owning_package(self.dpkg, soname, korveld)
                self.assertIsNotNone(pkg, f"no installed package ships {soname}")
                self.assertIn(pkg, depends, f"{soname} comes from {pkg}")

    def test_lintian_reports_no_error_and_no_warning(self):
        """Informational tags are shown, not counted."""
        r = pkgcheck.run([shutil.which("lintian"), "--tag-display-limit", "0", "--info",
                          self.deb], timeout=240)
        report = (r.stdout + r.stderr).decode(errors="replace")
        print("lintian:\n" + report)
        bad = [line for line in report.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual((r.returncode, bad), (0, []), report)

    def test_the_users_manifest_is_untouched(self):
        self.assertEqual(manifest_state(ARGS.build), self.users_manifest)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--dpkg", default="")
    ap.add_argument("--dpkg-deb", default="")
    ap.add_argument("--version", required=True)
    ap.add_argument("--pages", required=True, help="folder of the built manual pages")
    ARGS, rest = ap.parse_known_args()
    missing = []
    if not (ARGS.dpkg or shutil.which("dpkg")) or not (ARGS.dpkg_deb or shutil.which("dpkg-deb")):
        missing.append("dpkg (dpkg, dpkg-deb)")
    if not shutil.which("dpkg-shlibdeps"):
        missing.append("dpkg-dev (dpkg-shlibdeps)")
    if not shutil.which("readelf") or not shutil.which("objdump"):
        missing.append("binutils (readelf, objdump)")
    if not shutil.which("lintian"):
        missing.append("lintian")
    if missing:
        sys.exit("missing tools; install the Debian packages: " + ", ".join(missing))
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
