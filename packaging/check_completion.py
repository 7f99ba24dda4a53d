#!/usr/bin/env python3
"""The bash completion of korveld, sourced into a plain bash: what each argument completes to.

Usage: check_completion.py COMPLETION_FILE

The ports are looked for in a scratch folder standing for /dev (the completion's list of port
patterns is pointed there), so the test does not depend on the machine's devices; one case
uses the real /dev, where /dev/tty always exists."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPLETION = None


def complete(words, globs=None):
    """COMPREPLY for the command line `words`, the last word being completed."""
    script = [". %s" % shlex.quote(COMPLETION)]
    if globs is not None:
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
        by_id = os.path.join(self.dev, "serial", "by-id")
        os.makedirs(by_id)
        for name in ("ttyS0", "ttyUSB0", "null"):
            open(os.path.join(self.dev, name), "w").close()
        open(os.path.join(by_id, "usb-FTDI_FT232R_USB_UART_A10K-if00-port0"), "w").close()
        self.globs = [os.path.join(self.dev, "tty*"), os.path.join(by_id, "*")]
        self.work = tempfile.mkdtemp(prefix="korveld-default-")
        self.addCleanup(shutil.rmtree, self.work)
        os.mkdir(os.path.join(self.work, "outgoing"))
        open(os.path.join(self.work, "offer.zip"), "w").close()

    def test_each_argument(self):
        d, w = self.dev, self.work
        by_id = d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0"
        cases = [
            # (words, completions)
            (["korveld", ""], [by_id, d + "/ttyS0", d + "/ttyUSB0"]),
            (["korveld", d + "/ttyU"], [d + "/ttyUSB0"]),
            (["korveld", d + "/serial/"], [by_id]),
            (["korveld", d + "/nu"], []),  # not a serial port
            (["korveld", "--"], ["--help", "--version"]),
            (["korveld", "--v"], ["--version"]),
            (["korveld", "p", "11"], ["115200"]),
            (["korveld", "p", "9600", ""], ["X", "Y", "Z"]),
            (["korveld", "p", "9600", "Y"], ["Y"]),
            (["korveld", "p", "9600", "Z", w + "/o"], [w + "/offer.zip", w + "/outgoing"]),
            (["korveld", "p", "9600", "Z", w + "/x"], []),
            (["korveld", "p", "9600", "Z", w + "/offer.zip", ""], []),  # no fifth argument
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(words, self.globs), sorted(want))

    def test_the_real_devices(self):
        self.assertIn("/dev/tty", complete(["korveld", "/dev/tt"]))


if __name__ == "__main__":
    COMPLETION = os.path.abspath(sys.argv.pop(1))
    unittest.main()
