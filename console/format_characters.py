#!/usr/bin/env python3
"""The table of characters the screen shows as a stand-in, made from Python's Unicode data.

They are every format character (general category Cf: the soft hyphen, the directional marks
and isolates, the Arabic number signs, the byte order mark, the tag characters, ...) and the
variation selectors. The C library gives some of them a width of 1 and others 0, and terminals
draw them as nothing either way, so a name holding one could hide a part of itself or have the
terminal reorder it.

    format_characters.py            prints console/format_characters.h
    format_characters.py --check H  checks that header H holds every such character that this
                                    Python's Unicode data knows, and nothing that data assigns
                                    to another use (a newer table may hold characters that an
                                    older Unicode has not assigned yet)
"""

import re
import sys
import unicodedata


def wanted(code):
    ch = chr(code)
    if unicodedata.category(ch) == "Cf":
        return True
    return unicodedata.name(ch, "").startswith(
        ("VARIATION SELECTOR", "MONGOLIAN FREE VARIATION SELECTOR"))


def ranges(codes):
    out = []
    for code in sorted(codes):
        if out and out[-1][1] == code - 1:
            out[-1][1] = code
        else:
            out.append([code, code])
    return out


def header():
    rows = ranges(c for c in range(0x110000) if wanted(c))
    # In columns as clang-format lays them out: as many as 100 characters hold.
    cells = ["{0x%04X, 0x%04X}," % (first, last) for first, last in rows]
    width = max(len(cell) for cell in cells) + 1
    across = (100 - 4 + 1) // width
    lines = ["    " + " ".join(cell.ljust(width - 1) for cell in cells[at:at + across]).rstrip()
             for at in range(0, len(cells), across)]
    return """// Made by console/format_characters.py from Unicode %s: run it again to renew the table;
// its --check (a test) tells when the table lacks a character that Unicode data knows.
#pragma once

#include "console/characters.h"

// Every format character (general category Cf) and the variation selectors, in order.
inline constexpr CharRange kInvisible[] = {
%s
};
""" % (unicodedata.unidata_version, "\n".join(lines))


def check(path):
    text = open(path, encoding="utf-8").read()
    table = set()
    for first, last in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text):
        table.update(range(int(first, 16), int(last, 16) + 1))
    expected = {c for c in range(0x110000) if wanted(c)}
    missing = sorted(expected - table)
    # Held but not wanted: only what this Unicode version leaves unassigned may be there.
    extra = sorted(c for c in table - expected if unicodedata.category(chr(c)) != "Cn")
    for what, codes in (("missing", missing), ("not a format character", extra)):
        if codes:
            print("%s: %s: %s" % (path, what, " ".join("U+%04X" % c for c in codes[:20])))
    if missing or extra:
        print("run console/format_characters.py > console/format_characters.h")
        return 1
    print("%s: %d characters in %d ranges, as Unicode %s has them"
          % (path, len(table), len(ranges(table)), unicodedata.unidata_version))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    sys.stdout.write(header())
