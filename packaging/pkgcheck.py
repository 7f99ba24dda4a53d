"""What the installation and package tests share: the files an install holds, running the
tools, and the checks of an installed tree (a unittest mixin)."""

import gzip
import os
import stat
import subprocess

# What korveld writes to standard output when called with the wrong number of arguments.
USAGE = (b"\r\nSYNTAX:\r\n\r\n"
         b"KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]\r\n"
         b"        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]\r\n")

MAN_PAGES = ("korveld.1", "vemzo2.exe.1")

# The documentation folder's files, and where bash-completion finds the completion (below the
# data folder).
DOC_FILES = ("copyright", "changelog.gz", "README.md")
COMPLETION = os.path.join("bash-completion", "completions", "korveld")

# The component every install rule belongs to; CMake lists what an install of it wrote in
# install_manifest_korveld.txt, and the user's install_manifest.txt stays as it was.
COMPONENT = "korveld"


def other_files(datadir, docdir):
    """What is installed besides the programs and the manual pages."""
    return {os.path.join(docdir, name) for name in DOC_FILES} | {os.path.join(datadir, COMPLETION)}


def installed_files(bindir, mandir, datadir, docdir):
    """Every file an install puts below its root, relative to it."""
    return {os.path.join(bindir, "korveld"), os.path.join(bindir, "vemzo2.exe")} | {
        os.path.join(mandir, "man1", page + ".gz") for page in MAN_PAGES} | (
        other_files(datadir, docdir))


def run(cmd, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(cmd, check=False, **kwargs)


def must_run(cmd, **kwargs):
    """Runs cmd; raises with its output when it fails."""
    r = run(cmd, **kwargs)
    if r.returncode != 0:
        out = r.stdout.decode(errors="replace") if isinstance(r.stdout, bytes) else r.stdout
        err = r.stderr.decode(errors="replace") if isinstance(r.stderr, bytes) else r.stderr
        raise AssertionError(f"command failed with status {r.returncode}: "
                             f"{' '.join(map(str, cmd))}\n{out}\n{err}")
    return r


def is_executable_file(path):
    try:
        st = os.stat(path)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and (st.st_mode & 0o111) == 0o111


def tree(root):
    """{relative path: (kind, mode, content)} of everything below root, folders included."""
    found = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode),
                                                  stat.S_IMODE(st.st_mode), content)
    return found


class TreeChecks:
    """Checks of an installed korveld, for a unittest.TestCase. The class sets source (the
    source folder), pages (the built manual pages) and version."""

    def assertInstalledTree(self, root, bindir, mandir, datadir, docdir):
        """korveld, vemzo2.exe, the manual pages, the documentation and the completion below
        root, each as built; returns the path of korveld."""
        bin_dir = os.path.join(root, bindir)
        korveld = os.path.join(bin_dir, "korveld")
        vemzo2 = os.path.join(bin_dir, "vemzo2.exe")
        self.assertTrue(is_executable_file(korveld), f"{korveld} is not an executable file")
        with open(korveld, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF", f"{korveld} is not an ELF program")
        self.assertTrue(is_executable_file(vemzo2), f"{vemzo2} is not an executable file")
        with open(vemzo2, "rb") as f, open(os.path.join(self.source, "transfer", "vemzo2.exe"),
                                            "rb") as g:
            self.assertEqual(f.read(), g.read(), f"{vemzo2} differs from transfer/vemzo2.exe")
        for page in MAN_PAGES:
            with self.subTest(page=page):
                installed = os.path.join(root, mandir, "man1", page + ".gz")
                self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), 0o644, installed)
                with gzip.open(installed, "rb") as f, open(os.path.join(self.pages, page),
                                                           "rb") as g:
                    self.assertEqual(f.read(), g.read(),
                                     f"{installed} does not hold the built page {page}")
        same = {os.path.join(docdir, "copyright"): os.path.join(self.source, "packaging",
                                                                "copyright"),
                os.path.join(docdir, "README.md"): os.path.join(self.source, "README.md"),
                os.path.join(datadir, COMPLETION): os.path.join(self.source, "packaging",
                                                                "korveld.bash-completion")}
        for name, origin in same.items():
            with self.subTest(file=name):
                installed = os.path.join(root, name)
                with open(installed, "rb") as f, open(origin, "rb") as g:
                    self.assertEqual(f.read(), g.read(), f"{installed} differs from {origin}")
                self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), 0o644, installed)
        changelog = os.path.join(root, docdir, "changelog.gz")
        with gzip.open(changelog, "rb") as f:
            self.assertEqual(f.readline(), b"korveld (%s) unstable; urgency=medium\n"
                             % self.version.encode(), changelog)
        r = run([korveld, "--version"], stdin=subprocess.DEVNULL, timeout=20)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, b"korveld %s\n" % self.version.encode(), b""))
        return korveld

    def assertUsage(self, korveld, scratch, env=None):
        """korveld without arguments: the usage text on standard output, status 0, no list
        file."""
        os.makedirs(scratch, exist_ok=True)
        r = run([korveld], cwd=scratch, stdin=subprocess.DEVNULL, env=env, timeout=20)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, USAGE, b""))
        self.assertFalse(os.path.exists(os.path.join(scratch, "upload.lst")),
                         f"{korveld} without arguments created upload.lst")
