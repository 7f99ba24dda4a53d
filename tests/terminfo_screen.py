"""A terminal that understands exactly what one terminfo entry says, and nothing else.

The output of a program splits into the entry's capability strings (the parameterised ones with
every parameter a screen of this size can need) and printable text (ASCII and UTF-8). Each
capability is applied to a screen of cells by what terminfo says it does: the cursor motions,
erasing, the attributes, the cursor's visibility, keypad transmit mode, the bell. A byte that
is neither, or a capability whose effect this terminal does not know, is an error, recorded
with where it came.

The capabilities are read with Python's curses (ncurses' tigetstr, tparm), which can load one
entry a process: so one terminal type a process.
"""

import curses
import os
import re
import subprocess
import unicodedata

PADDING = re.compile(rb"\$<[0-9.]*[*/]*>")

# What each capability does to the cursor: a function of (row, column, parameters) to a new row
# and column.
MOTIONS = {
    "cup": lambda r, c, p: (p[0], p[1]),
    "home": lambda r, c, p: (0, 0),
    "hpa": lambda r, c, p: (r, p[0]),
    "vpa": lambda r, c, p: (p[0], c),
    "cub": lambda r, c, p: (r, c - p[0]),
    "cuf": lambda r, c, p: (r, c + p[0]),
    "cuu": lambda r, c, p: (r - p[0], c),
    "cud": lambda r, c, p: (r + p[0], c),
    "cub1": lambda r, c, p: (r, c - 1),
    "cuf1": lambda r, c, p: (r, c + 1),
    "cuu1": lambda r, c, p: (r - 1, c),
    "cud1": lambda r, c, p: (r + 1, c),
    "cr": lambda r, c, p: (r, 0),
}
ATTRIBUTES = {"sgr0", "setaf", "setab", "bold", "rev", "smso", "rmso", "blink", "dim",
              "smul", "rmul"}
MODES = {"civis": ("cursor", "hidden"), "cnorm": ("cursor", "shown"),
         "cvvis": ("cursor", "shown"), "smkx": ("keypad", "on"), "rmkx": ("keypad", "off")}
# Capabilities whose parameters are tried, with the range of each parameter.
PARAMETERISED = {
    "cup": ("rows", "columns"), "hpa": ("columns",), "vpa": ("rows",),
    "cub": ("columns",), "cuf": ("columns",), "cuu": ("rows",), "cud": ("rows",),
    "setaf": ("colors",), "setab": ("colors",),
}
# Where a string is several capabilities at once, the one whose effect is applied.
PREFERRED = ["cr", "cub1", "cuf1", "cuu1", "cud1", "ind", "nel", "home", "cup"]


def capability_names(term):
    """The names of the entry's string capabilities, keys left out (a program does not send
    them), as infocmp lists them."""
    listing = subprocess.run(["infocmp", "-1", "-x", term], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, check=True, timeout=10).stdout.decode()
    names = []
    for line in listing.splitlines()[1:]:
        match = re.match(r"\s+([A-Za-z0-9_]+)=", line)
        if match and not match.group(1).startswith("k"):
            names.append(match.group(1))
    return names


class EntryTerminal:
    def __init__(self, term, rows, columns):
        self.term = term
        self.rows = rows
        self.columns = columns
        curses.setupterm(term, os.open(os.devnull, os.O_WRONLY))
        self.auto_margins = curses.tigetflag("am") > 0
        self.late_wrap = curses.tigetflag("xenl") > 0
        colors = max(curses.tigetnum("colors"), 0)
        ranges = {"rows": range(rows), "columns": range(columns), "colors": range(colors)}
        self.strings = {}  # bytes -> [(name, parameters)]
        for name in capability_names(term):
            raw = curses.tigetstr(name)
            if not raw:
                continue
            if name in PARAMETERISED:
                axes = [ranges[a] for a in PARAMETERISED[name]]
                params = [(a,) for a in axes[0]] if len(axes) == 1 else \
                    [(a, b) for a in axes[0] for b in axes[1]]
                for p in params:
                    self.add(PADDING.sub(b"", curses.tparm(raw, *p)), name, p)
            elif b"%" not in raw:
                self.add(PADDING.sub(b"", raw), name, ())
        # Longest first, by their first byte.
        self.by_first = {}
        for text in sorted(self.strings, key=len, reverse=True):
            if text:
                self.by_first.setdefault(text[0], []).append(text)
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.col = 0
        self.pending_wrap = False
        self.modes = {"cursor": "shown", "keypad": "off"}
        self.bells = 0
        self.errors = []
        self.used = set()
        self.pending = b""
        self.offset = 0

    def add(self, text, name, params):
        self.strings.setdefault(text, []).append((name, params))

    def has(self, name):
        return any(n == name for uses in self.strings.values() for n, _ in uses)

    def string(self, name, *params):
        """The bytes of one capability as the entry gives them."""
        for text, uses in self.strings.items():
            if (name, tuple(params)) in uses:
                return text
        return None

    def feed(self, data):
        """Applies the next bytes of the program's output; a sequence cut short by the end of
        the bytes waits for the rest."""
        data = self.pending + data
        at = 0
        while at < len(data):
            step = self.step(data, at)
            if step == 0:
                break
            at += step
        self.offset += at
        self.pending = data[at:]

    def step(self, data, at):
        longest_prefix = False
        for text in self.by_first.get(data[at], ()):
            if data.startswith(text, at):
                self.apply(text)
                return len(text)
            if text.startswith(data[at:]):
                longest_prefix = True
        char, length = self.printable(data, at)
        if char:
            self.put(char)
            return length
        if longest_prefix or length == 0:
            return 0  # the rest has not come yet
        self.errors.append("byte %d: %r is neither a capability of %s nor printable text"
                           % (self.offset + at, data[at:at + 12], self.term))
        return 1

    @staticmethod
    def printable(data, at):
        """(character, length) of printable text at `at`; (None, 0) when cut short, (None, 1)
        when it is not printable text."""
        first = data[at]
        if 0x20 <= first < 0x7F:
            return chr(first), 1
        length = 2 if 0xC2 <= first <= 0xDF else 3 if 0xE0 <= first <= 0xEF else \
            4 if 0xF0 <= first <= 0xF4 else 0
        if length == 0:
            return None, 1
        if at + length > len(data):
            return None, 0
        try:
            char = data[at:at + length].decode("utf-8")
        except UnicodeDecodeError:
            return None, 1
        if unicodedata.category(char)[0] == "C":
            return None, 1
        return char, length

    def apply(self, text):
        uses = self.strings[text]
        uses = sorted(uses, key=lambda u: PREFERRED.index(u[0]) if u[0] in PREFERRED else 99)
        name, params = uses[0]
        self.used.add(name)
        if name in MOTIONS:
            self.place(*MOTIONS[name](self.row, self.col, params), name)
        elif name in ("ind", "nel"):
            if self.row == self.rows - 1:
                self.cells = self.cells[1:] + [[" "] * self.columns]
            self.place(min(self.row + 1, self.rows - 1), 0 if name == "nel" else self.col, name)
        elif name == "el":
            col = min(self.col, self.columns - 1)
            self.cells[self.row][col:] = [" "] * (self.columns - col)
        elif name == "ed":
            self.cells[self.row][self.col:] = [" "] * (self.columns - self.col)
            for row in range(self.row + 1, self.rows):
                self.cells[row] = [" "] * self.columns
        elif name == "clear":
            self.cells = [[" "] * self.columns for _ in range(self.rows)]
            self.place(0, 0, name)
        elif name in ATTRIBUTES:
            pass  # the screen's text is compared, not its colours
        elif name in MODES:
            mode, state = MODES[name]
            self.modes[mode] = state
        elif name == "bel":
            self.bells += 1
        else:
            self.errors.append("byte %d: %s (%r), which this terminal does not apply"
                               % (self.offset, name, text))

    def place(self, row, col, what):
        if not (0 <= row < self.rows and 0 <= col < self.columns):
            self.errors.append("byte %d: %s to row %d, column %d: off the screen"
                               % (self.offset, what, row, col))
            return
        self.row, self.col = row, col
        self.pending_wrap = False

    def put(self, char):
        width = 2 if unicodedata.east_asian_width(char) in "WF" else 1
        if unicodedata.combining(char):
            return
        if self.pending_wrap or self.col + width > self.columns:
            if self.auto_margins:
                self.next_row()
            else:
                self.col = self.columns - width
            self.pending_wrap = False
        self.cells[self.row][self.col] = char
        for extra in range(1, width):
            self.cells[self.row][self.col + extra] = ""
        self.col += width
        if self.col >= self.columns:
            if not self.auto_margins:
                self.col = self.columns - 1
            elif self.late_wrap:
                self.col = self.columns - 1
                self.pending_wrap = True
            else:
                self.next_row()

    def next_row(self):
        """A wrap: the cursor to the start of the next row. From the bottom row the screen
        scrolls, which a program that draws a screen never wants."""
        if self.row == self.rows - 1:
            self.errors.append("byte %d: a character written past the bottom-right cell "
                               "scrolled the screen" % self.offset)
            self.cells = self.cells[1:] + [[" "] * self.columns]
        else:
            self.row += 1
        self.col = 0

    def shown(self):
        """The rows, trailing blanks removed."""
        return ["".join(row).rstrip(" ") for row in self.cells]

    def cursor(self):
        return self.col, self.row
