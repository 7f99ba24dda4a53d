#!/usr/bin/env python3
"""The bash completion of korveld, sourced into a plain bash: what each argument completes to.

Usage: check_completion.py COMPLETION_FILE

The ports are looked for in a scratch folder standing for /dev (the completion's device folder
and its list of port patterns are pointed there), so the test does not depend on the machine's
devices; one case uses the real /dev, where /dev/tty always exists."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPLETION = None


def complete(words, dev=None):
    """COMPREPLY for the command line `words`, the last word being completed, with the device
    folder dev instead of /dev."""
    script = [". %s" % shlex.quote(COMPLETION)]
    if dev is not None:
        globs = [os.path.join(dev, g) for g in ("tty*", "pts/[0-9]*", "serial/by-id/*",
                                                 "serial/by-path/*")]
        script.append("_korveld_dev=%s" % shlex.quote(dev))
        script.append("_korveld_port_globs=(%s)" % " ".join(shlex.quote(g) for g in globs))
    script += ["COMP_WORDS=(%s)" % " ".join(shlex.quote(w) for w in words),
               "COMP_CWORD=%d" % (len(words) - 1),
               "_korveld korveld",
               "printf '%s\\n' \"${COMPREPLY[@]}\""]
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)],
                          capture_output=True, text=True, timeout=20, check=True)
    return sorted(line for line in done.stdout.split("\n") if line)


class Completion(unittest.TestCase):
    def setUp(self):
        self.dev = tempfile.mkdtemp(prefix="korveld-dev-")
        self.addCleanup(shutil.rmtree, self.dev)
        for folder in ("serial/by-id", "serial/by-path", "pts"):
            os.makedirs(os.path.join(self.dev, folder))
        self.by_id = "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0"
        self.by_path = "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
        for name in ("ttyS0", "ttyUSB0", "null", "tty0", "tty1", "tty10", "tty63", "pts/0",
                     "pts/ptmx", self.by_id, self.by_path):
            open(os.path.join(self.dev, name), "w").close()
        self.work = tempfile.mkdtemp(prefix="korveld-default-")
        self.addCleanup(shutil.rmtree, self.work)
        os.mkdir(os.path.join(self.work, "outgoing"))
        open(os.path.join(self.work, "offer.zip"), "w").close()
        # A line made by socat: a link to a pseudo-terminal, anywhere.
        os.symlink(os.path.join(self.dev, "pts/0"), os.path.join(self.work, "ttyS9"))

    def test_each_argument(self):
        d, w = self.dev, self.work
        by_id, by_path = os.path.join(d, self.by_id), os.path.join(d, self.by_path)
        serial = [by_id, by_path, d + "/pts/0", d + "/ttyS0", d + "/ttyUSB0"]
        cases = [
            # (words, completions)
            (["korveld", ""], serial),  # no virtual console, no folder's files
            (["korveld", d + "/ttyU"], [d + "/ttyUSB0"]),
            (["korveld", d + "/tty"], [d + "/ttyS0", d + "/ttyUSB0"]),
            (["korveld", d + "/tty1"], [d + "/tty1", d + "/tty10"]),  # typed: offered
            (["korveld", d + "/tty6"], [d + "/tty63"]),
            (["korveld", d + "/serial/"], [by_id, by_path]),
            (["korveld", d + "/serial/by-p"], [by_path]),
            (["korveld", d + "/pts/"], [d + "/pts/0"]),  # not the multiplexer
            (["korveld", d + "/nu"], []),  # not a serial port
            (["korveld", w + "/tt"], [w + "/ttyS9"]),  # any path
            (["korveld", w + "/out"], [w + "/outgoing"]),
            (["korveld", "-"], ["-", "--help", "--version"]),
            (["korveld", "--"], ["--help", "--version"]),
            (["korveld", "--v"], ["--version"]),
            (["korveld", "p", "11"], ["115200"]),
            (["korveld", "p", "9600", ""], ["X", "Y", "Z"]),
            (["korveld", "p", "9600", "Y"], ["Y"]),
            (["korveld", "p", "9600", "z"], ["z"]),
            (["korveld", "p", "9600", "x"], ["x"]),
            (["korveld", "p", "9600", "Z", w + "/o"], [w + "/offer.zip", w + "/outgoing"]),
            (["korveld", "p", "9600", "Z", w + "/x"], []),
            (["korveld", "p", "9600", "Z", w + "/offer.zip", ""], []),  # no fifth argument
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(words, self.dev), sorted(want))

    def test_the_real_devices(self):
        self.assertIn("/dev/tty", complete(["korveld", "/dev/tt"]))
        self.assertNotIn("/dev/tty1", complete(["korveld", "/dev/tt"]))


if __name__ == "__main__":
    COMPLETION = os.path.abspath(sys.argv.pop(1))
    unittest.main()
