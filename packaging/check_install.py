#!/usr/bin/env python3
"""Installs the build into scratch folders, with --prefix and with DESTDIR, and checks what
arrives: korveld and vemzo2.exe in bin/, the gzipped manual pages in share/man/man1/, the
copyright, changelog and README in share/doc/korveld/, the bash completion where bash-completion
finds it, nothing else; the installed korveld shows its usage text and its version, and finds
the installed vemzo2.exe on PATH. The uninstall removes all of it, the folders the install
created too, and nothing else. None of it touches the build's install_manifest.txt, the list
of the user's own install.

Usage: check_install.py --cmake CMAKE --build BUILD --source SOURCE --prefix PREFIX
                        --bindir DIR --mandir DIR --pages DIR --datadir DIR --docdir DIR
                        --version VERSION [unittest options]
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgcheck  # noqa: E402

ARGS = None


def manifest_state(build):
    """The user's install_manifest.txt: its content and time, or None when there is none."""
    path = os.path.join(build, "install_manifest.txt")
    try:
        with open(path, "rb") as f:
            return f.read(), os.stat(path).st_mtime_ns
    except FileNotFoundError:
        return None


class Install(pkgcheck.TreeChecks, unittest.TestCase):
    def setUp(self):
        self.source, self.pages, self.version = ARGS.source, ARGS.pages, ARGS.version
        scratch = tempfile.TemporaryDirectory(prefix="korveld-install-")
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        self.users_manifest = manifest_state(ARGS.build)
        self.dirs = (ARGS.bindir, ARGS.mandir, ARGS.datadir, ARGS.docdir)

    def tearDown(self):
        self.assertEqual(manifest_state(ARGS.build), self.users_manifest,
                         "an install of the tests changed the user's install_manifest.txt")

    def install(self, *options, env=None):
        """cmake --install of the component korveld, as the tests and cpack do."""
        pkgcheck.must_run([ARGS.cmake, "--install", ARGS.build, "--component",
                           pkgcheck.COMPONENT, *options], env=env)

    def uninstall(self):
        manifest = os.path.join(ARGS.build, "install_manifest_%s.txt" % pkgcheck.COMPONENT)
        return pkgcheck.must_run([ARGS.cmake, "-DMANIFEST=" + manifest, "-P",
                                  os.path.join(ARGS.build, "uninstall.cmake")])

    def assertExactly(self, root, *dirs):
        found = {name for name, (kind, _, _) in pkgcheck.tree(root).items()
                 if kind != stat.S_IFDIR}
        self.assertEqual(found, pkgcheck.installed_files(*dirs))

    def test_prefix(self):
        prefix = os.path.join(self.tmp, "prefix")
        self.install("--prefix", prefix)
        self.assertExactly(prefix, *self.dirs)
        korveld = self.assertInstalledTree(prefix, *self.dirs)
        self.assertUsage(korveld, os.path.join(self.tmp, "usage"))
        self.assertTransferOnPath(os.path.join(prefix, ARGS.bindir), os.path.join(self.tmp, "run"))
        self.assertCompletionFound(prefix)

    def test_destdir(self):
        """Staged below DESTDIR, at the configured prefix."""
        dest = os.path.join(self.tmp, "dest")
        self.install(env=dict(os.environ, DESTDIR=dest))
        below = ARGS.prefix.lstrip("/")
        self.assertExactly(dest, *(os.path.join(below, d) for d in self.dirs))
        korveld = self.assertInstalledTree(os.path.join(dest, below), *self.dirs)
        self.assertUsage(korveld, os.path.join(self.tmp, "usage-destdir"))

    def test_uninstall_leaves_nothing_and_removes_nothing_else(self):
        """A prefix where some folders exist before the install, one holding a file of
        another program, one empty; installed twice over, then uninstalled."""
        prefix = os.path.join(self.tmp, "prefix")
        os.makedirs(os.path.join(prefix, ARGS.bindir))
        with open(os.path.join(prefix, ARGS.bindir, "other-tool"), "w") as f:
            f.write("another program's\n")
        os.makedirs(os.path.join(prefix, ARGS.mandir, "man1"))
        before = pkgcheck.tree(self.tmp)
        self.install("--prefix", prefix)
        self.install("--prefix", prefix)
        self.assertTrue(os.path.isdir(os.path.join(prefix, ARGS.docdir)))
        done = self.uninstall()
        self.assertEqual(pkgcheck.tree(self.tmp), before, done.stdout.decode())
        # The note of the folders goes with them: a second uninstall removes nothing.
        self.assertFalse(os.path.exists(os.path.join(
            ARGS.build, "install_folders_%s.txt" % pkgcheck.COMPONENT)))

    def assertTransferOnPath(self, bin_dir, scratch):
        """The installed korveld, with the installed bin/ first on PATH, ends an empty list and
        runs the vemzo2.exe beside it. The port does not exist, so vemzo2.exe fails and says
        so, naming the port, and korveld ends with status 2: the transfer program ran and
        failed."""
        os.makedirs(scratch)
        port = "no-such-tty"
        env = dict(os.environ, PATH=bin_dir + os.pathsep + "/usr/bin:/bin")
        korveld = os.path.join(bin_dir, "korveld")
        r = pkgcheck.run([korveld, port, "9600", "Z"], cwd=scratch, input=b"\n", env=env,
                         timeout=60)
        self.assertEqual(r.returncode, 2, r.stderr)
        lst = os.path.join(scratch, "upload.lst")
        self.assertEqual(os.path.getsize(lst), 0, "korveld did not leave an empty upload.lst")
        self.assertIn(port.encode(), r.stderr, "the installed vemzo2.exe did not report the port")

    def assertCompletionFound(self, prefix):
        """bash-completion's own loader, looking in the install's data folder as it looks in
        /usr/share and /usr/local/share, finds the completion and registers it for korveld."""
        loader = "/usr/share/bash-completion/bash_completion"
        self.assertTrue(os.path.isfile(loader), f"{loader} is missing: install bash-completion")
        script = ". %s; __load_completion korveld && complete -p korveld" % loader
        env = dict(os.environ, XDG_DATA_DIRS=os.path.join(prefix, ARGS.datadir),
                   BASH_COMPLETION_USER_DIR=os.path.join(prefix, "no-user-dir"))
        r = pkgcheck.run(["bash", "-c", script], env=env, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.stdout, b"complete -F _korveld korveld\n", r.stderr)


def main():
    global ARGS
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
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
