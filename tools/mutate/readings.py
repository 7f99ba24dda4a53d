"""The readings of surviving mutants (tests/mutants.md), and how they are carried to a new run.

The file is Markdown: a header written by hand, a summary, then a section per source file with
its survivors in a fenced block, each one line as in survivors.txt, the context hash after it,
and its reading indented below:

    system/text.cpp:42  if (r < 0) {  ->  if (r < 1) {  @1f0c3a9e
        EQUIVALENT: write() with a count > 0 never returns 0 on Linux files, pipes or terminals

A reading starts with its class: EQUIVALENT, UNREACHABLE or GAP rank 1 to 4. Two marks are the
tool's: UNREAD for a survivor nobody has read yet, and RECHECK before a reading carried to a
mutant whose surrounding code has changed since it was read. Whoever reads one removes the mark.

Readings are matched to the mutants of the tree now by file and text (the original line and
the mutated one), then by the context hash; line numbers only order the ties, since lines move.
A reading whose code went to another file follows it there when its text and context are the
same (marked RECHECK).
"""

import re

UNREAD = "UNREAD"
RECHECK = "RECHECK (the code around it changed since it was read): "
SAME_CODE = "    [same machine code]"

ENTRY = re.compile(r"^(?P<file>[^\s:]+):(?P<line>\d+)  (?P<change>.+?  ->  .*?)"
                   r"(?P<same>    \[same machine code\])?(?:  @(?P<context>[0-9a-f]{8}))?$")

DEFAULT_HEADER = """# Surviving mutants and their readings

The survivors of the mutation campaign (`./check --mutants`), each with what a reading of it
found: EQUIVALENT (no run can tell it from the program), UNREACHABLE (only calls the program
never makes tell it apart), or GAP with a rank from 1 (met in an ordinary run) to 4 (fields
nothing reads), the fault a user would meet, and where a test for it belongs. UNREAD marks a
survivor nobody has read yet; RECHECK a reading whose surrounding code has changed since.

"""


def change_of(mutant):
    return mutant["original"] + "  ->  " + mutant["mutated"]


def survivor_line(file, line, change, same_code):
    return f"{file}:{line}  {change}" + (SAME_CODE if same_code else "")


def parse(text):
    """(header, entries) of a reading file. The header is what comes before the first '## '
    heading; entries are read from the fenced blocks, or from every line when there are none
    (a plain list of survivors with readings)."""
    lines = text.split("\n")
    first = next((i for i, l in enumerate(lines) if l.startswith("## ")), len(lines))
    fenced = any(l.startswith("```") for l in lines)
    header = "\n".join(lines[:first]).rstrip("\n") + "\n\n" if fenced and first else ""
    inside = not fenced
    entries = []
    for line in lines:
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            continue
        if line.startswith("    ") and entries:
            e = entries[-1]
            e["reading"] = (e["reading"] + "\n" if e["reading"] else "") + line[4:]
            continue
        mo = ENTRY.match(line)
        if mo:
            entries.append({"file": mo["file"], "line": int(mo["line"]), "change": mo["change"],
                            "same_code": bool(mo["same"]), "context": mo["context"],
                            "reading": ""})
    return header, entries


def kind(reading):
    """The class of a reading, for the summary."""
    for k in (UNREAD, RECHECK.split(" ")[0], "EQUIVALENT", "UNREACHABLE"):
        if reading.startswith(k):
            return k
    mo = re.match(r"GAP rank (\d)", reading)
    return f"GAP {mo.group(1)}" if mo else "other"


KINDS = ["UNREAD", "RECHECK", "EQUIVALENT", "UNREACHABLE", "GAP 1", "GAP 2", "GAP 3", "GAP 4",
         "other"]


def render(header, entries):
    """The reading file: header, summary, a section per file; entries by file and line."""
    entries = sorted(entries, key=lambda e: (e["file"], e["line"], e["change"]))
    by_file = {}
    for e in entries:
        by_file.setdefault(e["file"], []).append(e)
    used = [k for k in KINDS if any(kind(e["reading"]) == k for e in entries)]
    out = [(header or DEFAULT_HEADER).rstrip("\n"), "", "## Summary", "",
           "| file | survivors | " + " | ".join(used) + " |",
           "|---|---:|" + "---:|" * len(used)]
    for f, es in by_file.items():
        counts = [sum(kind(e["reading"]) == k for e in es) for k in used]
        out.append(f"| {f} | {len(es)} | " + " | ".join(str(c) for c in counts) + " |")
    counts = [sum(kind(e["reading"]) == k for e in entries) for k in used]
    out.append(f"| **all** | {len(entries)} | " + " | ".join(str(c) for c in counts) + " |")
    for f, es in by_file.items():
        out += ["", f"## {f}", "", "```"]
        for e in es:
            out.append(survivor_line(f, e["line"], e["change"], e["same_code"])
                       + (f"  @{e['context']}" if e["context"] else ""))
            out += ["    " + r for r in (e["reading"] or UNREAD).split("\n")]
        out.append("```")
    return "\n".join(out) + "\n"


def match(old, mutants):
    """Pairs readings with mutants of the same file and text. A context that only one reading
    and one mutant of that text have pairs them at once; those pairs tell how far the lines of
    the file moved. Then each reading left goes to the mutant of its text nearest to where it
    would be now, one of the same context first; and a reading whose file has no mutant of its
    text left, to one of the same text and context in another file (code moved there).
    Returns [(entry, mutant, same_context)], same_context false for a move to another file,
    and the readings left unpaired."""
    news, olds = {}, {}
    for m in mutants:
        news.setdefault((m["file"], change_of(m)), []).append(m)
    for e in old:
        olds.setdefault((e["file"], e["change"]), []).append(e)
    pairs, rest = [], []
    for key, es in olds.items():
        ms = news.get(key, [])
        for e in es:
            same = [m for m in ms if m["context"] == e["context"]]
            if len(same) == 1 and sum(o["context"] == e["context"] for o in es) == 1:
                pairs.append((e, same[0], True))
            else:
                rest.append(e)
    taken = {m["id"] for _, m, _ in pairs}
    moves = {}
    for e, m, _ in pairs:
        moves.setdefault(e["file"], []).append((e["line"], m["line"] - e["line"]))

    def expected(e):
        near = min(moves.get(e["file"], []), key=lambda lm: (abs(lm[0] - e["line"]), lm[0]),
                   default=(0, 0))
        return e["line"] + near[1]

    candidates = []
    for i, e in enumerate(rest):
        for m in news.get((e["file"], e["change"]), []):
            if m["id"] not in taken:
                candidates.append((m["context"] != e["context"], abs(expected(e) - m["line"]),
                                   e["line"], m["line"], i, m))
    placed = set()
    for other_context, _, _, _, i, m in sorted(candidates, key=lambda c: c[:5]):
        if i not in placed and m["id"] not in taken:
            placed.add(i)
            taken.add(m["id"])
            pairs.append((rest[i], m, not other_context))
    elsewhere = {}
    for m in sorted(mutants, key=lambda m: (m["file"], m["line"])):
        if m["id"] not in taken:
            elsewhere.setdefault((change_of(m), m["context"]), []).append(m)
    for i in sorted((i for i in range(len(rest)) if i not in placed),
                    key=lambda i: (rest[i]["file"], rest[i]["line"])):
        e = rest[i]
        m = next((m for m in elsewhere.get((e["change"], e["context"]), [])
                  if m["id"] not in taken), None)
        if m is not None:
            placed.add(i)
            taken.add(m["id"])
            pairs.append((e, m, False))
    return pairs, [e for i, e in enumerate(rest) if i not in placed]


def carry(old, mutants, results, files):
    """The readings for a new run. old: the previous readings; mutants: every mutant of `files`
    in the tree now; results: {mutant id: result} of the run (status, same_code).

    A survivor paired with a reading keeps it; a survivor without one is UNREAD. A reading is
    marked RECHECK when the code around its mutant changed or the mutant moved to another file,
    whether it was run or not. A reading whose mutant was killed or did not build now is
    resolved and dropped; one whose mutant is no longer made is gone and dropped; one whose
    mutant was not run (a sample) or whose file was not mutated is kept, its line brought up to
    date. Returns (entries, {"carried", "recheck", "unread", "resolved", "gone", "kept": [...]}).
    """
    files = set(files)
    pairs, unpaired = match([e for e in old if e["file"] in files], mutants)
    out = []
    summary = {k: [] for k in ("carried", "recheck", "unread", "resolved", "gone", "kept")}
    paired = set()
    for e, m, same_context in pairs:
        paired.add(m["id"])
        r = results.get(m["id"])
        status = r["status"] if r else None
        if status in ("killed", "stillborn"):
            summary["resolved"].append(e)
            continue
        reading = e["reading"]
        moved = not same_context and e["context"] is not None
        if moved and not reading.startswith(RECHECK) and not reading.startswith(UNREAD):
            reading = RECHECK + reading
        n = {"file": m["file"], "line": m["line"], "change": e["change"], "context": m["context"],
             "same_code": bool(r.get("same_code")) if r else e["same_code"], "reading": reading}
        out.append(n)
        summary["recheck" if moved else "carried" if status == "survived" else "kept"].append(n)
    summary["gone"] = unpaired
    for e in old:
        if e["file"] not in files:
            out.append(e)
            summary["kept"].append(e)
    for m in mutants:
        r = results.get(m["id"])
        if r and r["status"] == "survived" and m["id"] not in paired:
            n = {"file": m["file"], "line": m["line"], "change": change_of(m),
                 "context": m["context"], "same_code": bool(r.get("same_code")),
                 "reading": UNREAD}
            out.append(n)
            summary["unread"].append(n)
    return out, summary
