#!/usr/bin/env python3
"""Makes COUNT empty files f0000000.dat, f0000001.dat ... in FOLDER, which must exist.

Usage: make_files.py FOLDER COUNT"""

import os
import sys

folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    os.close(os.open(os.path.join(folder, "f%07d.dat" % i), os.O_WRONLY | os.O_CREAT, 0o644))
