"""Helpers shared by the installation and package checks."""

import gzip
import os
import stat
import subprocess
import sys

# What korveld writes to standard output when called with the wrong number of arguments.
USAGE = (b"\r\nSYNTAX:\r\n\r\n"
         b"KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]\r\n"
         b"        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]\r\n")

MAN_PAGES = ("korveld.1", "vemzo2.exe.1")

# The documentation folder's files, and where bash-completion finds the completion (below the
# data folder).
DOC_FILES = ("copyright", "changelog.gz", "README.md")
COMPLETION = os.path.join("bash-completion", "completions", "korveld")


def other_files(datadir, docdir):
    """What is installed besides the programs and the manual pages."""
    return {os.path.join(docdir, name) for name in DOC_FILES} | {os.path.join(datadir, COMPLETION)}


class Checker:
    """Collects failures so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, ok, message):
        if not ok:
            self.failures.append(message)
            print("FAIL: " + message, file=sys.stderr)
        return ok

    def finish(self, what):
        if self.failures:
            print(f"{what}: {len(self.failures)} check(s) failed", file=sys.stderr)
            return 1
        print(f"{what}: all checks passed")
        return 0


def run(cmd, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(cmd, check=False, **kwargs)


def must_run(cmd, **kwargs):
    """Runs cmd and stops the check with its output when it fails."""
    r = run(cmd, **kwargs)
    if r.returncode != 0:
        out = r.stdout.decode(errors="replace") if isinstance(r.stdout, bytes) else r.stdout
        err = r.stderr.decode(errors="replace") if isinstance(r.stderr, bytes) else r.stderr
        sys.exit(f"command failed with status {r.returncode}: {' '.join(map(str, cmd))}\n"
                 f"{out}\n{err}")
    return r


def is_executable_file(path):
    try:
        st = os.stat(path)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and (st.st_mode & 0o111) == 0o111


def check_tree(c, root, bindir, mandir, source, pages, datadir, docdir, version):
    """The installed korveld, vemzo2.exe, manual pages, documentation and completion below
    root."""
    bin_dir = os.path.join(root, bindir)
    korveld = os.path.join(bin_dir, "korveld")
    vemzo2 = os.path.join(bin_dir, "vemzo2.exe")
    if c.check(is_executable_file(korveld), f"{korveld} is not an executable file"):
        with open(korveld, "rb") as f:
            c.check(f.read(4) == b"\x7fELF", f"{korveld} is not an ELF program")
    if c.check(is_executable_file(vemzo2), f"{vemzo2} is not an executable file"):
        with open(vemzo2, "rb") as f, open(os.path.join(source, "transfer", "vemzo2.exe"),
                                            "rb") as g:
            c.check(f.read() == g.read(), f"{vemzo2} differs from transfer/vemzo2.exe")
    for page in MAN_PAGES:
        installed = os.path.join(root, mandir, "man1", page + ".gz")
        if not c.check(os.path.isfile(installed), f"{installed} is missing"):
            continue
        c.check((os.stat(installed).st_mode & 0o777) == 0o644,
                f"{installed} has mode {oct(os.stat(installed).st_mode & 0o777)}, not 0644")
        try:
            with gzip.open(installed, "rb") as f:
                text = f.read()
        except OSError as e:
            c.check(False, f"{installed} is not gzip data: {e}")
            continue
        with open(os.path.join(pages, page), "rb") as f:
            c.check(text == f.read(), f"{installed} does not hold the built page {page}")
    same = {os.path.join(docdir, "copyright"): os.path.join(source, "packaging", "copyright"),
            os.path.join(docdir, "README.md"): os.path.join(source, "README.md"),
            os.path.join(datadir, COMPLETION): os.path.join(source, "packaging",
                                                            "korveld.bash-completion")}
    for name, origin in same.items():
        installed = os.path.join(root, name)
        if c.check(os.path.isfile(installed), f"{installed} is missing"):
            with open(installed, "rb") as f, open(origin, "rb") as g:
                c.check(f.read() == g.read(), f"{installed} differs from {origin}")
            c.check((os.stat(installed).st_mode & 0o777) == 0o644, f"{installed} is not 0644")
    changelog = os.path.join(root, docdir, "changelog.gz")
    try:
        with gzip.open(changelog, "rb") as f:
            first = f.readline()
        c.check(first == b"korveld (%s) unstable; urgency=medium\n" % version.encode(),
                f"{changelog} begins {first!r}, not with the entry of version {version}")
    except OSError as e:
        c.check(False, f"{changelog} cannot be read as gzip data: {e}")
    if is_executable_file(korveld):
        r = run([korveld, "--version"], stdin=subprocess.DEVNULL, timeout=20)
        c.check((r.returncode, r.stdout, r.stderr) == (0, b"korveld %s\n" % version.encode(), b""),
                f"{korveld} --version gave {r.returncode}, {r.stdout!r}, {r.stderr!r}")
    return korveld


def check_usage(c, korveld, scratch, env=None):
    """korveld without arguments: the usage text on standard output, status 0, no list file."""
    os.makedirs(scratch, exist_ok=True)
    try:
        r = run([korveld], cwd=scratch, stdin=subprocess.DEVNULL, env=env, timeout=20)
    except subprocess.TimeoutExpired:
        c.check(False, f"{korveld} without arguments did not end within 20 s")
        return
    c.check(r.returncode == 0, f"{korveld} without arguments exited with {r.returncode}, not 0")
    c.check(r.stdout == USAGE,
            f"{korveld} without arguments wrote {r.stdout!r} to standard output, "
            f"not the usage text {USAGE!r}")
    c.check(r.stderr == b"", f"{korveld} without arguments wrote {r.stderr!r} to standard error")
    c.check(not os.path.exists(os.path.join(scratch, "upload.lst")),
            f"{korveld} without arguments created upload.lst")
