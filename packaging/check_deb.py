#!/usr/bin/env python3
"""Builds the Debian package with cpack into a scratch folder, reads its control fields and
contents with dpkg-deb, unpacks it with dpkg -x (nothing is installed on the machine), and runs
the korveld found there; then lintian checks the package."""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402

BINDIR = "usr/bin"
MANDIR = "usr/share/man"
DATADIR = "usr/share"
DOCDIR = "usr/share/doc/korveld"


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
    readelf = shutil.which("readelf")
    if readelf is None:
        return None
    r = pkgcheck.must_run([readelf, "-d", binary])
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--dpkg", default="")
    ap.add_argument("--dpkg-deb", default="")
    ap.add_argument("--version", required=True)
    ap.add_argument("--pages", required=True, help="folder of the built manual pages")
    a = ap.parse_args()

    missing = []
    dpkg = a.dpkg or shutil.which("dpkg")
    dpkg_deb = a.dpkg_deb or shutil.which("dpkg-deb")
    if not dpkg or not dpkg_deb:
        missing.append("dpkg (dpkg, dpkg-deb)")
    if not shutil.which("dpkg-shlibdeps"):
        missing.append("dpkg-dev (dpkg-shlibdeps)")
    if not shutil.which("readelf") or not shutil.which("objdump"):
        missing.append("binutils (readelf, objdump)")
    lintian = shutil.which("lintian")
    if not lintian:
        missing.append("lintian")
    if missing:
        sys.exit("missing tools; install the Debian packages: " + ", ".join(missing))

    c = pkgcheck.Checker()
    with tempfile.TemporaryDirectory(prefix="korveld-deb-") as tmp:
        out = os.path.join(tmp, "out")
        pkgcheck.must_run([a.cpack, "-G", "DEB", "--config",
                           os.path.join(a.build, "CPackConfig.cmake"), "-B", out],
                          cwd=a.build, timeout=240)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            sys.exit(f"cpack made {debs}, not one .deb")
        deb = os.path.join(out, debs[0])
        arch = pkgcheck.must_run([dpkg, "--print-architecture"]).stdout.decode().strip()
        c.check(debs[0] == f"korveld_{a.version}_{arch}.deb", f"package file named {debs[0]}")

        # The control information.
        info = pkgcheck.must_run([dpkg_deb, "-I", deb]).stdout.decode()
        c.check(re.search(r"^\s+\d+ bytes,\s+\d+ lines\s+control\s*$", info, re.M) is not None,
                "dpkg-deb -I lists no control file")
        c.check(re.search(r"\bmd5sums\s*$", info, re.M) is not None,
                "dpkg-deb -I lists no md5sums")
        fields = control_fields(pkgcheck.must_run([dpkg_deb, "-f", deb]).stdout.decode())
        print("control fields:", fields)
        c.check(fields.get("Package") == "korveld", f"Package is {fields.get('Package')!r}")
        c.check(fields.get("Version") == a.version,
                f"Version is {fields.get('Version')!r}, not {a.version}")
        c.check(fields.get("Architecture") == arch, f"Architecture is {fields.get('Architecture')!r}")
        c.check(fields.get("Section") == "utils", f"Section is {fields.get('Section')!r}")
        c.check(re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", fields.get("Maintainer", "")) is not None,
                f"Maintainer is {fields.get('Maintainer')!r}")
        desc = fields.get("Description", "").split("\n")
        c.check(len(desc) >= 3 and desc[0].strip() != "",
                f"Description lacks a summary or a long description: {desc!r}")
        c.check(all(line.startswith(" ") for line in desc[1:]),
                "Description continuation lines do not start with a space")
        depends = relation_names(fields.get("Depends", ""))
        for lib in ("libc6", "libstdc++6", "libtinfo6"):
            c.check(lib in depends, f"Depends {fields.get('Depends')!r} does not name {lib}")
        c.check("lrzsz" in relation_names(fields.get("Recommends", "")),
                f"Recommends {fields.get('Recommends')!r} does not name lrzsz")

        # The files: all below /usr, owned by root, with the usual modes.
        listing = pkgcheck.must_run([dpkg_deb, "-c", deb]).stdout.decode().splitlines()
        modes = {}
        for line in listing:
            parts = line.split(None, 5)
            if len(parts) < 6:
                c.check(False, f"unreadable dpkg-deb -c line {line!r}")
                continue
            mode, owner, name = parts[0], parts[1], parts[5].split(" -> ")[0]
            modes[name.lstrip("./").rstrip("/")] = mode
            c.check(owner == "root/root", f"{name} is owned by {owner}")
            c.check(name == "./" or name.startswith("./usr/"), f"{name} is outside /usr")
            if mode.startswith("d"):
                c.check(mode == "drwxr-xr-x", f"directory {name} has mode {mode}")
        want = {f"{BINDIR}/korveld": "-rwxr-xr-x", f"{BINDIR}/vemzo2.exe": "-rwxr-xr-x"}
        for page in pkgcheck.MAN_PAGES:
            want[f"{MANDIR}/man1/{page}.gz"] = "-rw-r--r--"
        for name in pkgcheck.other_files(DATADIR, DOCDIR):
            want[name] = "-rw-r--r--"
        for name, mode in want.items():
            c.check(modes.get(name) == mode, f"{name} is listed with mode {modes.get(name)}")
        files = {n for n, m in modes.items() if not m.startswith("d")}
        c.check(files == set(want), f"package files {sorted(files)}, expected {sorted(want)}")

        # Unpacked, not installed.
        root = os.path.join(tmp, "root")
        pkgcheck.must_run([dpkg, "-x", deb, root])
        korveld = pkgcheck.check_tree(c, root, BINDIR, MANDIR, a.source, a.pages, DATADIR,
                                      DOCDIR, a.version)
        if pkgcheck.is_executable_file(korveld):
            pkgcheck.check_usage(c, korveld, os.path.join(tmp, "usage"))
            with open(korveld, "rb") as f:
                c.check(b".debug_info" not in f.read(), f"{korveld} is not stripped")
            needed = needed_libraries(korveld)
            c.check(needed is not None and "libtinfo.so.6" in needed,
                    f"{korveld} does not link libtinfo.so.6 (NEEDED: {needed})")
            for soname in needed or []:
                pkg = owning_package(dpkg, soname, korveld)
                c.check(pkg is not None, f"no installed package ships {soname}")
                if pkg is not None:
                    c.check(pkg in depends, f"{soname} comes from {pkg}, which Depends "
                            f"{fields.get('Depends')!r} does not name")

        # Debian's own package checks: no error and no warning (informational tags are
        # shown, not counted).
        r = pkgcheck.run([lintian, "--tag-display-limit", "0", "--info", deb], timeout=240)
        report = (r.stdout + r.stderr).decode(errors="replace")
        print("lintian:\n" + report)
        bad = [line for line in report.splitlines() if line.startswith(("E:", "W:"))]
        c.check(r.returncode == 0 and not bad,
                f"lintian exited with {r.returncode} and reported {bad}")
    return c.finish("deb")


if __name__ == "__main__":
    sys.exit(main())
