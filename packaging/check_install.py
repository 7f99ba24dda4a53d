#!/usr/bin/env python3
"""Installs the build into scratch folders, with --prefix and with DESTDIR, and checks what
arrives: korveld and vemzo2.exe in bin/, the gzipped manual pages in share/man/man1/, the
copyright, changelog and README in share/doc/korveld/, the bash completion where bash-completion
finds it, nothing else; the installed korveld shows its usage text and its version, and finds
the installed vemzo2.exe on PATH."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402


def installed_files(root):
    found = set()
    for top, _dirs, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


def expected_files(bindir, mandir, datadir, docdir):
    return {os.path.join(bindir, "korveld"), os.path.join(bindir, "vemzo2.exe")} | {
        os.path.join(mandir, "man1", page + ".gz") for page in pkgcheck.MAN_PAGES} | (
        pkgcheck.other_files(datadir, docdir))


def check_completion_found(c, prefix, datadir):
    """bash-completion's own loader, looking in the install's data folder as it looks in
    /usr/share and /usr/local/share, finds the completion and registers it for korveld."""
    loader = "/usr/share/bash-completion/bash_completion"
    if not c.check(os.path.isfile(loader), f"{loader} is missing: install bash-completion"):
        return
    script = ('. %s; __load_completion korveld && complete -p korveld' % loader)
    env = dict(os.environ, XDG_DATA_DIRS=os.path.join(prefix, datadir),
               BASH_COMPLETION_USER_DIR=os.path.join(prefix, "no-user-dir"))
    r = pkgcheck.run(["bash", "-c", script], env=env, stdin=subprocess.DEVNULL, timeout=30)
    c.check(r.stdout == b"complete -F _korveld korveld\n",
            f"bash-completion did not load the installed completion: {r.stdout!r} {r.stderr!r}")


def check_exact(c, root, bindir, mandir, datadir, docdir, what):
    found = installed_files(root)
    want = expected_files(bindir, mandir, datadir, docdir)
    c.check(not want - found, f"{what}: missing {sorted(want - found)}")
    c.check(not found - want, f"{what}: unexpected files {sorted(found - want)}")


def check_transfer_on_path(c, bin_dir, scratch):
    """The installed korveld, with the installed bin/ first on PATH, ends an empty list and runs
    the vemzo2.exe beside it. The port does not exist, so vemzo2.exe fails and says so, naming
    the port, and korveld ends with status 2: the transfer program ran and failed."""
    os.makedirs(scratch)
    port = "no-such-tty"
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + "/usr/bin:/bin"
    korveld = os.path.join(bin_dir, "korveld")
    try:
        r = pkgcheck.run([korveld, port, "9600", "Z"], cwd=scratch, input=b"\n", env=env,
                         timeout=60)
    except subprocess.TimeoutExpired:
        c.check(False, f"{korveld} with an empty list did not end within 60 s")
        return
    c.check(r.returncode == 2, f"{korveld} with an empty list exited with {r.returncode}, not 2")
    lst = os.path.join(scratch, "upload.lst")
    c.check(os.path.isfile(lst) and os.path.getsize(lst) == 0,
            "korveld with an empty list did not leave an empty upload.lst")
    c.check(port.encode() in r.stderr,
            f"the installed vemzo2.exe did not report the missing port {port}; "
            f"standard error was {r.stderr!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--prefix", required=True, help="CMAKE_INSTALL_PREFIX of the build")
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--mandir", required=True)
    ap.add_argument("--pages", required=True, help="folder of the built manual pages")
    ap.add_argument("--datadir", required=True)
    ap.add_argument("--docdir", required=True)
    ap.add_argument("--version", required=True)
    a = ap.parse_args()

    c = pkgcheck.Checker()
    with tempfile.TemporaryDirectory(prefix="korveld-install-") as tmp:
        # Into a prefix of its own.
        prefix = os.path.join(tmp, "prefix")
        pkgcheck.must_run([a.cmake, "--install", a.build, "--prefix", prefix])
        check_exact(c, prefix, a.bindir, a.mandir, a.datadir, a.docdir, "--prefix install")
        korveld = pkgcheck.check_tree(c, prefix, a.bindir, a.mandir, a.source, a.pages,
                                      a.datadir, a.docdir, a.version)
        if pkgcheck.is_executable_file(korveld):
            pkgcheck.check_usage(c, korveld, os.path.join(tmp, "usage"))
            check_transfer_on_path(c, os.path.join(prefix, a.bindir), os.path.join(tmp, "run"))
        check_completion_found(c, prefix, a.datadir)

        # Staged below DESTDIR, at the configured prefix.
        dest = os.path.join(tmp, "dest")
        env = dict(os.environ, DESTDIR=dest)
        pkgcheck.must_run([a.cmake, "--install", a.build], env=env)
        staged = os.path.join(dest, a.prefix.lstrip("/"))
        below = a.prefix.lstrip("/")
        check_exact(c, dest, *(os.path.join(below, d) for d in (a.bindir, a.mandir, a.datadir,
                                                                 a.docdir)), "DESTDIR install")
        korveld = pkgcheck.check_tree(c, staged, a.bindir, a.mandir, a.source, a.pages,
                                      a.datadir, a.docdir, a.version)
        if pkgcheck.is_executable_file(korveld):
            pkgcheck.check_usage(c, korveld, os.path.join(tmp, "usage-destdir"))
    return c.finish("install")


if __name__ == "__main__":
    sys.exit(main())
