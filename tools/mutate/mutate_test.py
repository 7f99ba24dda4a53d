#!/usr/bin/env python3
"""The mutation tool's own logic: which mutants it makes in small C++ snippets, that a seed
fixes the sample, the order and the results file, that a stopped run resumes where it stopped,
and how readings are carried to the survivors of a new run."""

import contextlib
import hashlib
import io
import json
import os
import random
import shutil
import sys
import tempfile
import textwrap
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutants as mu  # noqa: E402
import mutate  # noqa: E402
import readings as rd  # noqa: E402


def made(code, op=None):
    """{(line, mutated text)} of the mutants of a snippet, of one operator or all."""
    text = textwrap.dedent(code).lstrip("\n")
    out = set()
    for m in mu.mutants_of_file("f.cpp", text):
        if op is None or m["op"] == op:
            out.add((m["line"], mu.describe(text, m)[1]))
    return out


class Mutants(unittest.TestCase):
    def test_only_code_is_mutated(self):
        code = r'''
            #include <vector>
            #define MAX(a, b) ((a) < (b) ? (b) : (a))
            #define NEXT(x) \
              x = x + 1
            // if (a < b) return true;
            /* x = 0;
               y == 1 && z */ int p = a < b;
            const char* s = "a < b && c == 0";
            const char c = '<';
            const char* r = R"x(if (a < b) x = 0;)x";
            #ifdef _WIN32
            int w = a < b;
            #else
            int q = a < b;
            #endif
            #if 0
            int z = a < b;
            #endif
            int n = 1'000 + 0;
            int d = c == '"' && e;
            '''
        self.assertEqual(made(code), {(7, "y == 1 && z */ int p = a <= b;"),
                                      (14, "int q = a <= b;"), (19, "int n = 1'000 - 0;"),
                                      (19, "int n = 1'000 + 1;"), (20, "int d = c != '\"' && e;"),
                                      (20, "int d = c == '\"' || e;")})

    def test_each_operator(self):
        cases = [
            ("ror", "ok = a < b;", {"ok = a <= b;"}),
            ("ror", "ok = a >= b;", {"ok = a > b;"}),
            ("ror", "ok = a == b || c != d;", {"ok = a != b || c != d;",
                                                "ok = a == b || c == d;"}),
            ("ror", "std::vector<int> v; x = a >> 2; p->next = q;", set()),
            ("lcr", "ok = a && b || c;", {"ok = a || b || c;", "ok = a && b && c;"}),
            ("aor", "n = a + b - 1;", {"n = a - b - 1;", "n = a + b + 1;"}),
            ("aor", 'n = -1; s = "x" + t; f(a, -b);', set()),
            ("sdl", "f(x);", {";"}),
            ("sdl", "x += 2;", {";"}),
            ("sdl", "++i;", {";"}),
            ("sdl", "obj.items[i]->call(1, g(2));", {";"}),
            ("sdl", "if (c) g();", {"if (c) ;"}),
            ("sdl", "int x = 1; return f(x); auto y = f();", set()),
            ("rtf", "return true;", {"return false;"}),
            ("rtf", "return false;", {"return true;"}),
            ("neg", "if (a) {", {"if (!(a)) {"}),
            ("neg", "} else if (f(b)) {", {"} else if (!(f(b))) {"}),
            ("neg", "if constexpr (big) {", set()),
            ("neg", "if (x = f()) {", set()),
            ("crp", "x = 0; v[1] = 1u;", {"x = 1; v[1] = 1u;", "x = 0; v[0] = 1u;",
                                          "x = 0; v[1] = 0u;"}),
            ("crp", "n = 10 + 0x1 + a1 + 1.0 + 1'000;", set()),
        ]
        for op, line, expected in cases:
            with self.subTest(op=op, line=line):
                code = "void f() {\n  " + line + "\n}\n"
                self.assertEqual({m for _, m in made(code, op)}, expected)

    def test_a_statement_over_two_lines_is_not_deleted_and_a_condition_is_negated_whole(self):
        code = """
            void f() {
              g(a,
                b);
              if (a &&
                  b) {
              }
            }
            """
        self.assertEqual(made(code, "sdl"), set())
        self.assertEqual(made(code, "neg"), {(4, "if (!(a && ⏎ b)) {")})

    def test_context_tells_apart_the_same_text_in_two_places(self):
        text = "void f() {\n  a();\n  x = 0;\n}\nvoid g() {\n  b();\n  x = 0;\n}\n"
        tree = self.enterContext(tempdir())
        write(tree, "f.cpp", text)
        zeros = [m for m in mu.all_mutants(tree, ["f.cpp"]) if m["op"] == "sdl"
                 and m["original"] == "x = 0;"]
        self.assertEqual(len(zeros), 2)
        self.assertNotEqual(zeros[0]["context"], zeros[1]["context"])
        # A comment line between does not change it: the nearest code line does.
        write(tree, "f.cpp", text.replace("  a();\n", "  a();\n  // note\n\n"))
        again = [m for m in mu.all_mutants(tree, ["f.cpp"]) if m["op"] == "sdl"
                 and m["original"] == "x = 0;"]
        self.assertEqual([m["context"] for m in again], [m["context"] for m in zeros])


# ----------------------------------------------------------------------------------------------

@contextlib.contextmanager
def tempdir():
    path = tempfile.mkdtemp(prefix="mutate-test-")
    try:
        yield path
    finally:
        shutil.rmtree(path, True)


def write(tree, rel, text):
    os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
    with open(os.path.join(tree, rel), "w") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def body(n, salt):
    """A function of n lines, each with a few mutants."""
    return "int f%s(int a, int b) {\n%s  return 0;\n}\n" % (
        salt, "".join(f"  if (a < b + {i}) g{salt}(a == {i});\n" for i in range(n)))


class Seed(unittest.TestCase):
    def setUp(self):
        self.tree = self.enterContext(tempdir())
        write(self.tree, "a.cpp", body(20, "a"))
        write(self.tree, "b.cpp", body(3, "b"))
        self.all = mu.all_mutants(self.tree, ["a.cpp", "b.cpp"])

    def ids(self, ms):
        return [m["id"] for m in ms]

    def test_the_seed_fixes_the_sample_and_the_order(self):
        per_b = sum(m["file"] == "b.cpp" for m in self.all)
        first = mu.sample(self.all, 2 * per_b + 6, 7)
        self.assertEqual(self.ids(mu.sample(self.all, 2 * per_b + 6, 7)), self.ids(first))
        self.assertNotEqual(self.ids(mu.sample(self.all, 2 * per_b + 6, 8)), self.ids(first))
        # b.cpp has fewer than its share: all of them, and a.cpp the rest.
        self.assertEqual(sum(m["file"] == "b.cpp" for m in first), per_b)
        self.assertEqual(len(first), 2 * per_b + 6)
        self.assertEqual(self.ids(mu.sample(self.all, None, 7)), self.ids(self.all))

        order = mu.run_order(first, 7)
        self.assertEqual(self.ids(mu.run_order(first, 7)), self.ids(order))
        self.assertNotEqual(self.ids(mu.run_order(first, 8)), self.ids(order))
        self.assertEqual(sorted(self.ids(order)), sorted(self.ids(first)))
        # Round robin, eight at a time: a run cut short has tried every file.
        self.assertEqual([m["file"] for m in order[:16]], ["a.cpp"] * 8 + ["b.cpp"] * 8)

    def test_the_results_file_does_not_depend_on_the_order_results_came_in(self):
        results = [mutate.result_of(m, "survived" if i % 3 else "killed", i % 2 == 0)
                   for i, m in enumerate(self.all)]
        work = self.enterContext(tempdir())
        path = os.path.join(work, "results.jsonl")
        mutate.write_results(path, results, ["a.cpp", "b.cpp"])
        expected = read(path)
        for seed in range(3):
            shuffled = results[:]
            random.Random(seed).shuffle(shuffled)
            mutate.write_results(path, shuffled, ["a.cpp", "b.cpp"])
            self.assertEqual(read(path), expected)


# ----------------------------------------------------------------------------------------------

class FakeWorker:
    """A worker that builds nothing: a mutant's fate is a hash of its id. It can stop the run
    while the n-th mutant of the run is being tested, as Ctrl+C would."""

    def __init__(self, k, ran, lock, stop_at=None):
        self.k = k
        self.ran = ran
        self.lock = lock
        self.stop_at = stop_at
        self.fresh = None

    def prepare(self, fresh):
        self.fresh = fresh

    def baseline(self):
        return {"worker": self.k, "verdict": "pass", "failed": [], "times": {}, "output": ""}

    def mutant(self, m):
        with self.lock:
            self.ran.append(m["id"])
            if self.stop_at is not None and len(self.ran) >= self.stop_at:
                mutate.stop_everything()
        h = int(hashlib.sha1(m["id"].encode()).hexdigest(), 16)
        return mutate.STATUSES[h % 3], bool(h & 8), {"id": m["id"], "worker": self.k}

    def restore(self):
        pass


class Campaign(unittest.TestCase):
    def setUp(self):
        self.tree = self.enterContext(tempdir())
        write(self.tree, "src/a.cpp", body(6, "a"))
        write(self.tree, "src/b.cpp", body(4, "b"))
        write(self.tree, "build/junk.cpp", "not part of the tree\n")
        self.addCleanup(mutate.STOP.clear)

    def run_tool(self, work, *extra, stop_at=None):
        args = mutate.parser().parse_args(
            ["run", "--src", self.tree, "--work", work, "--files", "src/a.cpp", "src/b.cpp",
             "--sample", "30", "--seed", "3", "--workers", "3", *extra])
        ran, lock, workers = [], threading.Lock(), []

        def make(k, files):
            workers.append(FakeWorker(k, ran, lock, stop_at))
            return workers[-1]
        mutate.STOP.clear()
        with contextlib.redirect_stdout(io.StringIO()):
            status = mutate.run_campaign(args, make)
        return status, ran, args, workers

    def test_a_stopped_run_resumes_where_it_stopped_and_ends_as_an_unbroken_one(self):
        whole = self.enterContext(tempdir())
        status, ran_whole, _, _ = self.run_tool(whole)
        self.assertEqual(status, 0)
        self.assertEqual(len(ran_whole), 30)
        self.assertFalse(os.path.exists(os.path.join(whole, "src", "build")))

        work = self.enterContext(tempdir())
        status, ran_first, _, workers = self.run_tool(work, stop_at=11)
        self.assertEqual(status, 130)
        self.assertTrue(all(w.fresh for w in workers))
        done = [json.loads(line)["id"] for line in read(os.path.join(work, "results.jsonl"))
                .decode().splitlines()]
        self.assertEqual(len(done), len(set(done)))
        self.assertLess(len(done), 11)  # the mutant being tested when it stopped is not done
        # A line cut short as the run was killed is passed over, and its mutant run again.
        with open(os.path.join(work, "results.jsonl"), "a") as f:
            f.write('{"id": "src/a.cpp:2:ror:')

        status, ran_rest, args, workers = self.run_tool(work, "--resume")
        self.assertEqual(status, 0)
        self.assertFalse(any(w.fresh for w in workers))
        self.assertEqual(sorted(done + ran_rest), sorted(ran_whole))
        self.assertEqual(read(os.path.join(work, "results.jsonl")),
                         read(os.path.join(whole, "results.jsonl")))

        # Nothing left: a further --resume runs nothing.
        status, ran_none, _, _ = self.run_tool(work, "--resume")
        self.assertEqual((status, ran_none), (0, []))

        # The report: a row per file, and the survivors one a line.
        with contextlib.redirect_stdout(io.StringIO()):
            mutate.cmd_report(args)
        results = [json.loads(line) for line in
                   read(os.path.join(work, "results.jsonl")).decode().splitlines()]
        survivors = [r for r in results if r["status"] == "survived"]
        self.assertEqual(
            read(os.path.join(work, "survivors.txt")).decode().splitlines(),
            [f"{r['file']}:{r['line']}  {r['original']}  ->  {r['mutated']}"
             + ("    [same machine code]" if r["same_code"] else "") for r in survivors])
        report = read(os.path.join(work, "report.md")).decode()
        for f in ("src/a.cpp", "src/b.cpp"):
            rows = [r for r in results if r["file"] == f]
            k = sum(r["status"] == "killed" for r in rows)
            s = sum(r["status"] == "survived" for r in rows)
            self.assertIn(f"| {f} | {len(rows)} | {k} | {s} | {len(rows) - k - s} | "
                          f"{100.0 * k / (k + s):.1f}% |", report)

        # With readings: one of a mutant killed now, one of a mutant no longer made. The report
        # shows both with what was read; the new reading file holds every survivor, unread.
        killed = next(r for r in results if r["status"] == "killed")
        change = f"{killed['original']}  ->  {killed['mutated']}"
        args.readings = os.path.join(work, "old.md")
        with open(args.readings, "w") as f:
            f.write(rd.render("", [
                {"file": killed["file"], "line": killed["line"], "change": change,
                 "same_code": False, "context": None, "reading": "GAP rank 2: killed now"},
                {"file": "src/a.cpp", "line": 1, "change": "gone();  ->  ;", "same_code": False,
                 "context": None, "reading": "EQUIVALENT: gone"}]))
        with contextlib.redirect_stdout(io.StringIO()):
            mutate.cmd_report(args)
        report = read(os.path.join(work, "report.md")).decode()
        self.assertIn(f"resolved (lines of the reading file):\n\n```\n{killed['file']}:"
                      f"{killed['line']}  {change}\n    GAP rank 2: killed now\n```", report)
        self.assertIn("gone (lines of the reading file):\n\n```\nsrc/a.cpp:1  gone();  ->  ;\n"
                      "    EQUIVALENT: gone\n```", report)
        _, carried = rd.parse(read(os.path.join(work, "mutants.md")).decode())
        self.assertEqual([(e["file"], e["line"], e["reading"]) for e in carried],
                         [(r["file"], r["line"], rd.UNREAD) for r in survivors])

    def test_a_resume_refuses_another_tree_or_other_options(self):
        work = self.enterContext(tempdir())
        self.run_tool(work, stop_at=5)
        with self.assertRaisesRegex(SystemExit, "another seed"):
            self.run_tool(work, "--resume", "--seed", "4")
        write(self.tree, "src/b.cpp", body(4, "b") + "// edited\n")
        with self.assertRaisesRegex(SystemExit, "another tree"):
            self.run_tool(work, "--resume")
        # Without --resume it starts afresh.
        status, ran, _, _ = self.run_tool(work)
        self.assertEqual((status, len(ran)), (0, 30))


# ----------------------------------------------------------------------------------------------

V1 = """\
void f() {
  a();
  x = 0;
  if (ready) go();
  b();
  x = 0;
  c();
  later();
  cut();
  y = 1;
}
"""
# Three lines come in above, `cut();` goes, which changes what is below `later();`, and a line
# comes in below `y = 1;`.
V2 = ("// A new first line,\nvoid g() {}\n\n"
      + V1.replace("  cut();\n", "").replace("  y = 1;\n", "  y = 1;\n  y = 2;\n"))


class Readings(unittest.TestCase):
    def mutants(self, text):
        tree = self.enterContext(tempdir())
        write(tree, "f.cpp", text)
        return {(m["line"], m["original"], m["mutated"]): m
                for m in mu.all_mutants(tree, ["f.cpp"])}

    def test_readings_follow_their_mutants_to_the_new_run(self):
        v1 = self.mutants(V1)
        read_as = {(3, "x = 0;", ";"): "EQUIVALENT: the first",
                   (6, "x = 0;", ";"): "GAP rank 2: the second",
                   (4, "if (ready) go();", "if (ready) ;"): "GAP rank 1: go",
                   (8, "later();", ";"): "UNREACHABLE: later",
                   (9, "cut();", ";"): "EQUIVALENT: cut",
                   (5, "b();", ";"): "EQUIVALENT: b",
                   (7, "c();", ";"): "EQUIVALENT: c"}
        old = [{"file": "f.cpp", "line": ln, "change": f"{o}  ->  {n}", "same_code": False,
                "context": v1[(ln, o, n)]["context"], "reading": text}
               for (ln, o, n), text in read_as.items()]
        other = {"file": "other.cpp", "line": 9, "change": "z();  ->  ;", "same_code": True,
                 "context": "0123abcd", "reading": "EQUIVALENT: not mutated this time"}
        header, parsed = rd.parse(rd.render("# Mine\n\nkept as written\n", old + [other]))
        self.assertEqual(header, "# Mine\n\nkept as written\n\n")

        v2 = self.mutants(V2)
        results = {}
        for (ln, o, n), status in {(6, "x = 0;", ";"): "survived", (9, "x = 0;", ";"): "survived",
                                   (7, "if (ready) go();", "if (ready) ;"): "survived",
                                   (11, "later();", ";"): "survived",
                                   (12, "y = 1;", ";"): "survived",
                                   (8, "b();", ";"): "killed"}.items():
            m = v2[(ln, o, n)]
            results[m["id"]] = mutate.result_of(m, status, ln == 7)
        entries, summary = rd.carry(parsed, list(v2.values()), results, ["f.cpp"])
        got = {(e["file"], e["line"], e["change"]): e["reading"] for e in entries}
        self.assertEqual(got, {
            ("f.cpp", 6, "x = 0;  ->  ;"): "EQUIVALENT: the first",
            ("f.cpp", 9, "x = 0;  ->  ;"): "GAP rank 2: the second",
            ("f.cpp", 7, "if (ready) go();  ->  if (ready) ;"): "GAP rank 1: go",
            ("f.cpp", 11, "later();  ->  ;"): rd.RECHECK + "UNREACHABLE: later",
            ("f.cpp", 12, "y = 1;  ->  ;"): rd.UNREAD,
            ("f.cpp", 10, "c();  ->  ;"): "EQUIVALENT: c",  # not run: kept, line brought along
            ("other.cpp", 9, "z();  ->  ;"): "EQUIVALENT: not mutated this time",
        })
        # Whether the machine code is the same is this run's finding.
        self.assertEqual([(e["file"], e["line"]) for e in entries if e["same_code"]],
                         [("f.cpp", 7), ("other.cpp", 9)])
        self.assertEqual({k: [e["line"] for e in v] for k, v in summary.items()},
                         {"carried": [6, 9, 7], "recheck": [11], "unread": [12],
                          "resolved": [5], "gone": [9], "kept": [10, 9]})

        # Written and read back, and carried once more onto the same run: nothing changes.
        text = rd.render(header, entries)
        again_header, again = rd.parse(text)
        self.assertEqual(rd.render(again_header, rd.carry(again, list(v2.values()), results,
                                                          ["f.cpp"])[0]), text)
        self.assertIn("f.cpp:12  y = 1;  ->  ;  @%s\n    UNREAD\n"
                      % v2[(12, "y = 1;", ";")]["context"], text)

    def test_a_reading_whose_context_changed_goes_where_its_neighbours_went(self):
        def reading(line, change, context):
            return {"file": "f.cpp", "line": line, "change": change, "context": context,
                    "same_code": False, "reading": "EQUIVALENT"}

        def mutant(line, change, context):
            original, mutated = change.split("  ->  ")
            return {"file": "f.cpp", "line": line, "original": original, "mutated": mutated,
                    "context": context, "id": f"f.cpp:{line}"}
        old = [reading(10, "a();  ->  ;", "c1"), reading(50, "w();  ->  ;", "c2")]
        # 20 lines came in above a(); w() is at 71 now, and another w() at 52.
        now = [mutant(30, "a();  ->  ;", "c1"), mutant(52, "w();  ->  ;", "x"),
               mutant(71, "w();  ->  ;", "y")]
        pairs, unpaired = rd.match(old, now)
        self.assertEqual([(e["line"], m["line"], same) for e, m, same in pairs],
                         [(10, 30, True), (50, 71, False)])
        self.assertEqual(unpaired, [])
        # The same text between the same lines twice: the reading goes to the one where it
        # would be now, not to the first.
        old = [reading(10, "a();  ->  ;", "c1"), reading(305, "return 0;  ->  return 1;", "t")]
        now = [mutant(10, "a();  ->  ;", "c1"), mutant(254, "return 0;  ->  return 1;", "t"),
               mutant(305, "return 0;  ->  return 1;", "t")]
        pairs, unpaired = rd.match(old, now)
        self.assertEqual([(e["line"], m["line"], same) for e, m, same in pairs],
                         [(10, 10, True), (305, 305, True)])
        # Code moved to another file: its readings follow it where the text and the lines
        # around it are the same, and only there.
        old = [reading(40, "w = 0;  ->  ;", "c4"), reading(41, "v = 0;  ->  ;", "c5")]
        now = [dict(mutant(8, "w = 0;  ->  ;", "c4"), file="g.cpp", id="g.cpp:8"),
               dict(mutant(9, "v = 0;  ->  ;", "c6"), file="g.cpp", id="g.cpp:9")]
        pairs, unpaired = rd.match(old, now)
        self.assertEqual([(e["line"], m["file"], m["line"], same) for e, m, same in pairs],
                         [(40, "g.cpp", 8, False)])
        self.assertEqual([e["line"] for e in unpaired], [41])

    def test_a_plain_list_of_readings_is_read(self):
        header, entries = rd.parse(
            "a.cpp:3  x = 0;  ->  x = 1;\n    EQUIVALENT: set again\n    before use\n"
            "a.cpp:4  f();  ->  ;    [same machine code]\n    EQUIVALENT: nothing\n")
        self.assertEqual(header, "")
        self.assertEqual(entries, [
            {"file": "a.cpp", "line": 3, "change": "x = 0;  ->  x = 1;", "same_code": False,
             "context": None, "reading": "EQUIVALENT: set again\nbefore use"},
            {"file": "a.cpp", "line": 4, "change": "f();  ->  ;", "same_code": True,
             "context": None, "reading": "EQUIVALENT: nothing"}])


if __name__ == "__main__":
    unittest.main()
