"""The mutants of C++ sources: which changes are made, where, and in what order they are run.

Only code is mutated: comments, string and character literals, preprocessor lines and the
branches of #ifdef _WIN32 (and #if 0) that a POSIX build leaves out are never touched. Each
mutant makes one change:

  ror  < <= > >= == != each to its neighbour (< and <=, > and >=, == and !=)
  lcr  && and || swapped
  aor  a binary + or - written with spaces around it, swapped
  sdl  a one-line call, assignment or ++/-- statement, or such a one-line body of if, for or
       while, replaced by an empty statement
  rtf  return true and return false swapped
  neg  if (c) becomes if (!(c))
  crp  the integer constants 0 and 1 swapped

A mutant is a dict: file, line (1-based), op, edits (line index, column, old text, new text),
original and mutated (the touched lines, stripped), context (a hash of the nearest code lines
above and below) and id (file:line:op:column, unique in one tree).
"""

import hashlib
import json
import os
import random
import re

FALSE_MACROS = {"_WIN32", "_WIN64", "WIN32", "_MSC_VER", "__MINGW32__", "__MINGW64__"}
KEYWORDS = {"return", "if", "for", "while", "switch", "sizeof", "delete", "throw", "case",
            "co_return", "co_yield", "static_assert", "else", "do", "new", "typedef", "using",
            "goto", "decltype", "alignof", "noexcept"}
# Taken by default: the program's own sources of korveld/ and system/, and these.
DEFAULT_FILES_EXTRA = ["console/line_editor.cpp", "console/console.cpp", "console/keys.cpp",
                       "console/shape.cpp"]


# ----------------------------------------------------------------------------------------------
# Lexing: a mask of each line in which only code is left.

def mask_lines(text):
    """For each line, (masked, code_ok): masked has the line's length, with comments blanked and
    the insides of string and character literals replaced by '_' (quotes kept); code_ok is false
    for preprocessor lines and lines in branches a POSIX build leaves out."""
    lines = text.split("\n")
    state = None  # None, "block", ("raw", delimiter)
    pp_continues = False
    cond = []  # stack of [active, decided]
    out = []
    for line in lines:
        m = list(line)
        n = len(line)
        starts_in_code = state is None
        is_pp = pp_continues or (starts_in_code and line.lstrip().startswith("#"))
        pp_continues = is_pp and line.endswith("\\")
        i = 0
        while i < n:
            if state == "block":
                if line.startswith("*/", i):
                    m[i] = m[i + 1] = " "
                    i += 2
                    state = None
                else:
                    m[i] = " "
                    i += 1
                continue
            if isinstance(state, tuple):
                end = ")" + state[1] + '"'
                j = line.find(end, i)
                stop = n if j < 0 else j + len(end) - 1
                for k in range(i, stop):
                    m[k] = "_"
                if j < 0:
                    i = n
                else:
                    i = stop + 1
                    state = None
                continue
            c = line[i]
            if line.startswith("//", i):
                for k in range(i, n):
                    m[k] = " "
                break
            if line.startswith("/*", i):
                m[i] = m[i + 1] = " "
                i += 2
                state = "block"
                continue
            if c == '"' and i > 0 and line[i - 1] == "R" and (
                    i < 2 or not (line[i - 2].isalnum() or line[i - 2] == "_")
                    or line[i - 3:i - 1] == "u8" or line[i - 2] in "uUL"):
                p = line.find("(", i)
                delim = line[i + 1:p] if p >= 0 else ""
                for k in range(i + 1, (p if p >= 0 else n)):
                    m[k] = "_"
                state = ("raw", delim)
                i = (p + 1) if p >= 0 else n
                continue
            if c == "'" and i > 0 and line[i - 1].isalnum():
                k = i - 1
                while k >= 0 and (line[k].isalnum() or line[k] in "_'."):
                    k -= 1
                if line[k + 1].isdigit():  # a digit separator: 1'000
                    i += 1
                    continue
            if c in "\"'":
                j = i + 1
                while j < n and line[j] != c:
                    j += 2 if line[j] == "\\" else 1
                for k in range(i + 1, min(j, n)):
                    m[k] = "_"
                i = j + 1
                continue
            i += 1
        masked = "".join(m)[:n]
        if is_pp and starts_in_code and line.lstrip().startswith("#"):
            _preprocess(masked.strip(), cond)
            code_ok = False
        else:
            code_ok = not is_pp and all(a for a, _ in cond)
        out.append((masked, code_ok))
    return lines, out


def _preprocess(directive, cond):
    d = re.sub(r"^#\s*", "", directive)
    word = re.match(r"\w*", d).group(0)
    rest = d[len(word):].strip()
    if word in ("ifdef", "ifndef"):
        macro = rest.split()[0] if rest else ""
        if macro in FALSE_MACROS:
            cond.append([word == "ifndef", True])
        else:
            cond.append([True, False])  # unknown: taken as compiled
    elif word == "if":
        if rest == "0":
            cond.append([False, True])
        elif re.fullmatch(r"defined\s*\(?\s*(\w+)\s*\)?", rest) and \
                re.search(r"\w+(?=\s*\)?\s*$)", rest).group(0) in FALSE_MACROS:
            cond.append([False, True])
        elif re.fullmatch(r"!\s*defined\s*\(?\s*(\w+)\s*\)?", rest) and \
                re.search(r"\w+(?=\s*\)?\s*$)", rest).group(0) in FALSE_MACROS:
            cond.append([True, True])
        else:
            cond.append([True, False])
    elif word in ("else", "elif") and cond:
        active, decided = cond[-1]
        cond[-1] = [(not active) if decided else True, decided and word == "else"]
    elif word == "endif" and cond:
        cond.pop()


# ----------------------------------------------------------------------------------------------
# Operators. A mutant is a list of edits (line index, column, old text, new text).

LVALUE = r"[\*&]*\(?[A-Za-z_][\w:]*(?:(?:\.|->)\w+|\[[^\]]*\]|\(\))*\)?(?:\+\+|--)?"
CALL = (r"(?:\(void\)\s*)?(?:::)?[A-Za-z_]\w*(?:::\w+)*"
        r"(?:(?:\.|->)\w+|\[[^\]]*\]|\([^()]*(?:\([^()]*\)[^()]*)*\))*\s*\(.*\)")


def _top_level_assign(stmt):
    """Column of the first top-level assignment operator in stmt, and its length, or None."""
    depth = 0
    i = 0
    while i < len(stmt):
        c = stmt[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and c == "=":
            nxt = stmt[i + 1] if i + 1 < len(stmt) else ""
            prv = stmt[i - 1] if i > 0 else ""
            if nxt == "=":
                i += 2
                continue
            if prv in "=!":
                i += 1
                continue
            if prv in "<>":
                if i >= 2 and stmt[i - 2] == prv:  # <<= or >>=
                    return i - 2, 3
                i += 1
                continue
            if prv in "+-*/%&|^":
                return i - 1, 2
            return i, 1
        i += 1
    return None


def is_call_or_assignment(stmt):
    """stmt: the masked statement without its ';'."""
    s = stmt.strip()
    first = re.match(r"[A-Za-z_]\w*", s.lstrip("*&(:+-"))
    if first and first.group(0) in KEYWORDS:
        return False
    if s.startswith("(void)"):
        return bool(re.fullmatch(CALL, s[6:].strip()))
    a = _top_level_assign(s)
    if a is not None:
        lhs = s[:a[0]].strip()
        return bool(re.fullmatch(LVALUE, lhs))
    if re.fullmatch(r"(?:\+\+|--)" + LVALUE, s) or re.fullmatch(LVALUE + r"(?:\+\+|--)", s):
        return True
    return bool(re.fullmatch(CALL, s))


def _match_paren(masked, li, col):
    """(line, col) of the ')' matching the '(' at masked[li][col], within 8 lines, or None."""
    depth = 0
    for L in range(li, min(li + 8, len(masked))):
        text = masked[L][0]
        start = col if L == li else 0
        for c in range(start, len(text)):
            ch = text[c]
            if ch == "(":
                depth += 1
            elif ch == ")":
                depth -= 1
                if depth == 0:
                    return L, c
            elif ch in ";{}" and depth > 0 and ch != ";":
                return None
    return None


def _text_between(masked, a, b):
    (la, ca), (lb, cb) = a, b
    if la == lb:
        return masked[la][0][ca:cb]
    parts = [masked[la][0][ca:]] + [masked[k][0] for k in range(la + 1, lb)] + [masked[lb][0][:cb]]
    return " ".join(parts)


def _prev_code_line(masked, li):
    """The previous line holding compiled code, stripped ('' at the top of the file)."""
    for k in range(li - 1, -1, -1):
        t, ok = masked[k]
        if ok and t.strip():
            return t.strip()
    return ""


def _statement_start(masked, li):
    prev = _prev_code_line(masked, li)
    if prev == "" or prev.endswith((";", "{", "}")) or prev in ("else",) or prev.endswith(" else"):
        return True
    if prev.endswith(":") and not prev.endswith("::") and not prev.startswith(("?", ":")):
        return True
    if prev.endswith(")") and re.match(r"(\}\s*else\s+)?(if|for|while)\s*\(", prev):
        return prev.count("(") == prev.count(")")
    return False


# The operators that swap one token: (operator, the token as group 1, its replacements).
SWAPS = [
    ("ror", r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s|$)",
     {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}),
    ("lcr", r"(?<=\s)(&&|\|\|)(?=\s|$)", {"&&": "||", "||": "&&"}),
    # spaced binary + and -
    ("aor", r"(?<=[\w\)\]] )([+-])(?= [\w\(!*&~:-])", {"+": "-", "-": "+"}),
    ("rtf", r"\breturn (true|false)\b", {"true": "false", "false": "true"}),
    # the integer constants 0 and 1, with or without an integer suffix
    ("crp", r"(?<![\w.'])([01])(?=[uUlL]*(?![\w.']))", {"0": "1", "1": "0"}),
]


def mutants_of_file(rel, text):
    lines, masked = mask_lines(text)
    found = []

    def add(op, li, edits):
        found.append({"file": rel, "line": li + 1, "op": op, "edits": edits})

    for li, (mline, ok) in enumerate(masked):
        if not ok or not mline.strip():
            continue
        line = lines[li]
        for op, pattern, swap in SWAPS:
            for mo in re.finditer(pattern, mline):
                old = mo.group(1)
                if op == "aor" and (mline[:mo.start(1)].rstrip().endswith('"')
                                    or mline[mo.end(1):].lstrip().startswith('"')):
                    continue  # a + joining strings
                add(op, li, [[li, mo.start(1), old, swap[old]]])
        # neg: if (cond) -> if (!(cond))
        for mo in re.finditer(r"\bif\s*\(", mline):
            if re.match(r"\s*constexpr", mline[mo.end():]):
                continue
            open_col = mo.end() - 1
            close = _match_paren(masked, li, open_col)
            if close is None:
                continue
            cond = _text_between(masked, (li, open_col + 1), close)
            if ";" in cond or _top_level_assign(cond) is not None:
                continue
            edits = [[close[0], close[1], "", ")"], [li, open_col + 1, "", "!("]]
            add("neg", li, edits)
        # sdl: a whole one-line statement, or the one-line body of if/for/while
        stripped = mline.strip()
        if not stripped.endswith(";"):
            continue
        indent = len(mline) - len(mline.lstrip())
        end = mline.rstrip()
        hdr = re.match(r"\s*(?:\}\s*else\s+)?(if|for|while)\s*\(", mline)
        if hdr:
            close = _match_paren(masked, li, hdr.end() - 1)
            if close is None or close[0] != li:
                continue
            body_start = close[1] + 1
            while body_start < len(mline) and mline[body_start] == " ":
                body_start += 1
            body = mline[body_start:len(end) - 1]
            if body and is_call_or_assignment(body) and _statement_start(masked, li):
                add("sdl", li, [[li, body_start, line[body_start:len(end)], ";"]])
            continue
        stmt = end[indent:-1]
        if stmt and is_call_or_assignment(stmt) and _statement_start(masked, li):
            add("sdl", li, [[li, indent, line[indent:len(end)], ";"]])
    return found


def apply_edits(text, edits):
    lines = text.split("\n")
    for li, col, old, new in sorted(edits, key=lambda e: (e[0], e[1]), reverse=True):
        line = lines[li]
        assert line[col:col + len(old)] == old, (li, col, old, line)
        lines[li] = line[:col] + new + line[col + len(old):]
    return "\n".join(lines)


def describe(text, m):
    """'original  ->  mutated', the touched lines joined with ' ⏎ '."""
    before = text.split("\n")
    after = apply_edits(text, m["edits"]).split("\n")
    touched = sorted({e[0] for e in m["edits"]})
    if len(touched) > 1:
        touched = [touched[0], touched[-1]]
    o = " ⏎ ".join(before[k].strip() for k in touched)
    n = " ⏎ ".join(after[k].strip() for k in touched)
    return o, n


def context(masked, touched):
    """A short hash of the nearest code lines above the first touched line and below the last
    (comments and blank lines passed over): it tells apart mutants of the same text in one
    file, and changes when the code around a mutant does."""
    def near(start, step):
        k = start
        while 0 <= k < len(masked):
            text = masked[k][0].strip()
            if text:
                return text
            k += step
        return ""
    around = near(min(touched) - 1, -1) + "\n" + near(max(touched) + 1, 1)
    return hashlib.sha1(around.encode("utf-8")).hexdigest()[:8]


def default_files(src):
    files = []
    for part in ("korveld", "system"):
        for name in sorted(os.listdir(os.path.join(src, part))):
            if name.endswith(".cpp") and not name.endswith(("_test.cpp", "_win32.cpp")):
                files.append(f"{part}/{name}")
    return files + DEFAULT_FILES_EXTRA


def all_mutants(src, files):
    out = []
    for rel in files:
        with open(os.path.join(src, rel), encoding="utf-8") as f:
            text = f.read()
        masked = mask_lines(text)[1]
        for m in mutants_of_file(rel, text):
            o, n = describe(text, m)
            m["original"], m["mutated"] = o, n
            m["context"] = context(masked, [e[0] for e in m["edits"]])
            m["id"] = f"{rel}:{m['line']}:{m['op']}:{m['edits'][-1][1]}"
            out.append(m)
    seen = set()
    unique = []
    for m in out:  # the same edit made by two operators is one mutant
        key = (m["file"], json.dumps(sorted(m["edits"])))
        if key not in seen:
            seen.add(key)
            unique.append(m)
    return unique


def sample(mutants, n, seed):
    """n mutants spread evenly over the files (each file the same share, or all it has), chosen
    at random with the seed within each file; returned in file order."""
    by_file = {}
    for m in mutants:
        by_file.setdefault(m["file"], []).append(m)
    if n is None or n >= len(mutants):
        return list(mutants)
    quota = {f: 0 for f in by_file}
    left = n
    while left > 0:
        open_files = [f for f in by_file if quota[f] < len(by_file[f])]
        share = max(1, left // len(open_files))
        for f in open_files:
            take = min(share, len(by_file[f]) - quota[f], left)
            quota[f] += take
            left -= take
            if left == 0:
                break
    rng = random.Random(seed)
    chosen = []
    for f, ms in by_file.items():
        picked = rng.sample(range(len(ms)), quota[f])
        chosen.extend(ms[i] for i in sorted(picked))
    return chosen


def run_order(mutants, seed, chunk=8):
    """Round robin over the files, chunk mutants at a time, each file's own in an order shuffled
    with the seed: a run stopped early (--time-limit) has still tested a sample spread evenly
    over the files, and consecutive mutants of a worker are mostly in one file (fewer
    recompiles). The order depends on the mutants and the seed only."""
    by_file = {}
    for m in mutants:
        by_file.setdefault(m["file"], []).append(m)
    rng = random.Random(seed)
    for f in by_file:
        rng.shuffle(by_file[f])
    order = []
    while any(by_file.values()):
        for f in list(by_file):
            order.extend(by_file[f][:chunk])
            by_file[f] = by_file[f][chunk:]
    return order
