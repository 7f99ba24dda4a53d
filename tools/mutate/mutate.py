#!/usr/bin/env python3
"""Mutation testing of the C++ code: each mutant is built and run against the whole test suite.

  mutate.py list   --src TREE [--files F ...] [--sample N] [--seed S]
  mutate.py run    --src TREE --work DIR [--files F ...] [--sample N] [--seed S]
                   [--workers 4] [--jobs 2] [--time-limit S] [--resume] [--readings FILE]
  mutate.py report --work DIR [--readings FILE]

`run` takes a snapshot of TREE (the files git tracks or would track; every file but build/
elsewhere) into DIR/src, and mutates the snapshot, never TREE. The same tree, files, sample and
seed give the same mutants in the same order and the same DIR/results.jsonl. --resume goes on
with a run that was stopped (Ctrl+C, --time-limit, a crash), provided the tree and the options
are those of the run. The report is DIR/report.md (per file and per operator), the survivors
are DIR/survivors.txt, one a line as `file:line  original  ->  mutated`. With --readings, the
readings of that file are carried to this run's survivors into DIR/mutants.md (see
readings.py); copy it over the old file once its UNREAD and RECHECK entries are read.

Each worker has its own copy of the snapshot and its own build folder, configured and built
once (Ninja when there is one, RelWithDebInfo, warnings not errors); it runs the suite on the
unmutated copy first, and the run stops if that fails. A mutant is written into the copy, built
incrementally and tested with CTest in two phases, the unit tests and then the slow ones, each
with --stop-on-failure. A mutant whose build fails is stillborn; one for which a test fails or
times out is killed; one that passes every test survived, and for it the tool says whether its
objects, stripped of debug information, are those of the unmutated build (then no behaviour
can differ). Tests run with TMPDIR in the worker's folder and a MUTATE_WORKER marker in their
environment; what they leave running is killed by process id after each phase.
"""

import argparse
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutants as mu  # noqa: E402
import readings as rd  # noqa: E402

# Tests that never run a line of the C++ code, left out of every mutant's run:
# transfer.vemzo2 exercises only the shell script transfer/vemzo2.exe, tools.* this tool.
DEFAULT_EXCLUDE = r"^(transfer\.vemzo2|tools\..+)$"
# The slow tests, whole runs of the program on terminals and its packages, run only once the
# unit tests have passed.
DEFAULT_SLOW = (r"^(console_e2e|korveld_e2e|reliability|reliability\.fault|screen_e2e|xterm_vt52"
                r"|terminfo\..+|transfer\..+|packaging\..+)$")
STATUSES = ("killed", "survived", "stillborn")


# ----------------------------------------------------------------------------------------------
# The snapshot of the tree.

def tree_files(root):
    """The files of the tree at root, relative: those git tracks or would track when root is
    the top of a git work tree, else every file outside .git and build folders."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
    except OSError:  # no git
        top = None
    if top and top.returncode == 0 and os.path.realpath(top.stdout.strip()) == \
            os.path.realpath(root):
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True).stdout
        names = [n for n in out.decode("utf-8", "surrogateescape").split("\0") if n]
    else:
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in (".git", "build")]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted({n for n in names if os.path.lexists(os.path.join(root, n))})


def snapshot(root, dest):
    """Copies the tree's files into dest (emptied first); returns a hash of names and contents."""
    if os.path.lexists(dest):
        shutil.rmtree(dest)
    h = hashlib.sha256()
    for name in tree_files(root):
        source, target = os.path.join(root, name), os.path.join(dest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
            data = os.readlink(source).encode("utf-8", "surrogateescape")
        else:
            shutil.copy2(source, target)
            with open(source, "rb") as f:
                data = f.read()
        h.update(name.encode("utf-8", "surrogateescape") + b"\0" + hashlib.sha256(data).digest())
    return h.hexdigest()


# ----------------------------------------------------------------------------------------------
# Running commands.

STOP = threading.Event()  # set on Ctrl+C or SIGTERM: what runs is killed, nothing new starts
_running = set()
_running_lock = threading.Lock()


def sh(cmd, cwd=None, env=None, timeout=None, log=None):
    """Runs cmd in a session of its own; returns (status, output, timed_out)."""
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    with _running_lock:
        _running.add(p)
    try:
        try:
            out, _ = p.communicate(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            kill_group(p)
            out, _ = p.communicate()
            timed_out = True
    finally:
        with _running_lock:
            _running.discard(p)
    text = out.decode("utf-8", errors="replace")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(f"$ {' '.join(cmd)}\n{text}\n")
    return p.returncode, text, timed_out


def kill_group(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def stop_everything():
    STOP.set()
    with _running_lock:
        for p in list(_running):
            kill_group(p)


def kill_marked(marker):
    """Kills, by process id, every process of ours whose environment carries the marker (the
    leftovers of tests that were stopped: tmux servers, socat, the program under test)."""
    needle = f"MUTATE_WORKER={marker}".encode() + b"\0"
    me = os.getpid()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == me:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read() + b"\0"
        except OSError:
            continue
        if b"\0" + needle in b"\0" + env:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def failed_tests(output):
    names = []
    grab = False
    for line in output.splitlines():
        if line.startswith("The following tests FAILED:"):
            grab = True
            continue
        if grab:
            mo = re.match(r"\s+\d+ - (\S+) \((.+)\)", line)
            if mo:
                names.append(f"{mo.group(1)} ({mo.group(2)})")
            elif line.strip():
                break
    return names


def object_paths(build, src_file):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    outs = []
    for e in entries:
        if os.path.realpath(e["file"]) == os.path.realpath(src_file):
            mo = re.search(r"\s-o\s+(\S+)", e["command"])
            if mo:
                outs.append(os.path.join(e["directory"], mo.group(1)))
    return sorted(outs)


def code_hash(objs, scratch):
    h = hashlib.sha256()
    for o in objs:
        tmp = os.path.join(scratch, "stripped.o")
        r = subprocess.run(["objcopy", "--strip-debug", o, tmp], capture_output=True)
        if r.returncode != 0:
            return None
        with open(tmp, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


# ----------------------------------------------------------------------------------------------
# A worker: one copy of the snapshot, one build.

class Worker:
    def __init__(self, k, args, files):
        self.k = k
        self.args = args
        self.root = os.path.join(args.work, f"w{k}")
        self.src = os.path.join(self.root, "src")
        self.build = os.path.join(self.root, "build")
        self.tmp = os.path.join(self.root, "tmp")
        self.log = os.path.join(self.root, "log.txt")
        self.marker = f"w{k}-{os.getpid()}"
        self.files = files
        self.original = {}
        self.base_hash = {}
        self.dirty = None  # the file of this copy that holds a mutant now

    def env(self):
        e = dict(os.environ)
        e["MUTATE_WORKER"] = self.marker
        e["TMPDIR"] = self.tmp
        return e

    def prepare(self, fresh):
        a = self.args
        snap = os.path.join(a.work, "src")
        if fresh and os.path.lexists(self.root):
            shutil.rmtree(self.root)
        if not os.path.isdir(self.src):
            shutil.copytree(snap, self.src, symlinks=True)
        os.makedirs(self.tmp, exist_ok=True)
        for rel in self.files:  # a copy left mutated by a stopped run is put right first
            with open(os.path.join(snap, rel), encoding="utf-8") as f:
                self.original[rel] = f.read()
            with open(os.path.join(self.src, rel), encoding="utf-8") as f:
                if f.read() != self.original[rel]:
                    self.write(rel, self.original[rel])
        generator = a.generator or ("Ninja" if shutil.which("ninja") else "Unix Makefiles")
        st, _, _ = sh(["cmake", "-S", self.src, "-B", self.build, "-G", generator,
                       "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVELD_WERROR=OFF",
                       "-DKORVELD_BENCH=OFF"], log=self.log)
        if st != 0:
            raise SystemExit(f"worker {self.k}: configure failed, see {self.log}")
        st, _, _ = sh(["cmake", "--build", self.build, "-j", str(a.jobs)], log=self.log,
                      timeout=1800)
        if st != 0:
            raise SystemExit(f"worker {self.k}: build failed, see {self.log}")
        for rel in self.files:
            self.base_hash[rel] = code_hash(object_paths(self.build, os.path.join(self.src, rel)),
                                            self.tmp)

    def write(self, rel, text):
        with open(os.path.join(self.src, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def ctest(self, phase):
        a = self.args
        cmd = ["ctest", "--timeout", str(a.test_timeout), "-j", str(a.jobs), "--stop-on-failure",
               "--output-on-failure"]
        if phase == "unit":
            cmd += ["-E", f"{a.exclude}|{a.slow}"]
        else:
            cmd += ["-R", a.slow, "-E", a.exclude]
        cap = a.unit_cap if phase == "unit" else a.slow_cap
        t0 = time.monotonic()
        st, out, timed_out = sh(cmd, cwd=self.build, env=self.env(), timeout=cap)
        kill_marked(self.marker)
        return st, out, timed_out, time.monotonic() - t0

    def run_tests(self):
        """('pass' | 'fail', failing tests, seconds per phase, output of a failure)."""
        times = {}
        for phase in ("unit", "slow"):
            st, out, timed_out, secs = self.ctest(phase)
            times[phase] = round(secs, 1)
            if timed_out:
                cap = self.args.unit_cap if phase == "unit" else self.args.slow_cap
                return "fail", [f"whole {phase} phase (timeout {cap} s)"], times, out
            if st != 0:
                return "fail", failed_tests(out) or [f"ctest status {st}"], times, out
        return "pass", [], times, ""

    def baseline(self):
        verdict, names, times, out = self.run_tests()
        return {"worker": self.k, "verdict": verdict, "failed": names, "times": times,
                "output": out[-4000:] if verdict != "pass" else ""}

    def mutant(self, m):
        """(result, details): the result holds only what the mutant decides (it is the same
        in every run), the details the rest (worker, times, failing tests, output)."""
        a = self.args
        rel = m["file"]
        if self.dirty is not None and self.dirty != rel:
            self.write(self.dirty, self.original[self.dirty])
        self.write(rel, mu.apply_edits(self.original[rel], m["edits"]))
        self.dirty = rel
        t0 = time.monotonic()
        st, out, timed_out = sh(["cmake", "--build", self.build, "-j", str(a.jobs)],
                                timeout=a.build_cap)
        d = {"id": m["id"], "worker": self.k, "build_s": round(time.monotonic() - t0, 1)}
        if st != 0 or timed_out:
            if "Error running test executable" in out or "gtest_discover_tests" in out:
                d["killed_by"] = ["test discovery at build time"]
                return "killed", None, d
            d["error"] = [line for line in out.splitlines() if "error" in line][:3]
            return "stillborn", None, d
        verdict, names, times, fail_out = self.run_tests()
        d["test_s"] = times
        if verdict == "fail":
            d.update(killed_by=names, output=fail_out[-2000:])
            return "killed", None, d
        h = code_hash(object_paths(self.build, os.path.join(self.src, rel)), self.tmp)
        return "survived", h is not None and h == self.base_hash[rel], d

    def restore(self):
        """Puts the last mutated file back and rebuilds, so the copy's build is unmutated."""
        if self.dirty is not None:
            self.write(self.dirty, self.original[self.dirty])
            self.dirty = None
            sh(["cmake", "--build", self.build, "-j", str(self.args.jobs)],
               timeout=self.args.build_cap)


# ----------------------------------------------------------------------------------------------
# The campaign.

def result_of(m, status, same_code):
    r = {"id": m["id"], "file": m["file"], "line": m["line"], "op": m["op"],
         "original": m["original"], "mutated": m["mutated"], "status": status}
    if status == "survived":
        r["same_code"] = same_code
    return r


def read_jsonl(path):
    """The records of a JSON-lines file; a line cut short by a stopped run is passed over."""
    out = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    return out


def write_results(path, results, files):
    """results.jsonl: one record a mutant, by file (in the order of --files), line and id, so
    that the file depends on the mutants only, not on which worker finished first."""
    rank = {f: i for i, f in enumerate(files)}
    unique = {r["id"]: r for r in results}
    ordered = sorted(unique.values(), key=lambda r: (rank.get(r["file"], len(rank)), r["file"],
                                                     r["line"], r["id"]))
    with open(path + ".new", "w", encoding="utf-8") as f:
        for r in ordered:
            f.write(json.dumps(r, ensure_ascii=False, sort_keys=True) + "\n")
    os.replace(path + ".new", path)


def plan(args, snap):
    """Takes the snapshot into snap; returns the files, the chosen mutants and the key that a
    resumed run must match."""
    tree = snapshot(args.src, snap)
    files = args.files or mu.default_files(snap)
    chosen = mu.sample(mu.all_mutants(snap, files), args.sample, args.seed)
    key = {"tree": tree, "files": files, "sample": args.sample, "seed": args.seed,
           "exclude": args.exclude, "slow": args.slow}
    return files, chosen, key


def run_campaign(args, make_worker):
    """Runs the chosen mutants not yet done on args.workers workers; make_worker(k, files) gives
    an object with prepare(fresh), baseline(), mutant(m) -> (status, same_code, details) and
    restore()."""
    os.makedirs(args.work, exist_ok=True)
    info_path = os.path.join(args.work, "run.json")
    results_path = os.path.join(args.work, "results.jsonl")
    details_path = os.path.join(args.work, "details.jsonl")
    previous = None
    if args.resume and os.path.exists(info_path):
        with open(info_path) as f:
            previous = json.load(f)
    snap = os.path.join(args.work, "src")
    files, chosen, key = plan(args, snap + ".next")
    if previous is not None and previous.get("key") != key:
        shutil.rmtree(snap + ".next")
        changed = sorted(k for k in key if previous.get("key", {}).get(k) != key[k])
        raise SystemExit(f"--resume: the run in {args.work} was of another {', '.join(changed)};"
                         " start it afresh without --resume")
    fresh = previous is None
    if os.path.lexists(snap):
        shutil.rmtree(snap)
    os.rename(snap + ".next", snap)
    if fresh:
        baseline_file = os.path.join(args.work, "baseline.jsonl")
        for path in (results_path, details_path, baseline_file, baseline_file + ".failed"):
            if os.path.exists(path):
                os.remove(path)
    chosen_ids = {m["id"] for m in chosen}
    results = [r for r in read_jsonl(results_path) if r["id"] in chosen_ids]
    write_results(results_path, results, files)  # clean, should the last line be cut short
    done = {r["id"] for r in results}
    todo = [m for m in mu.run_order(chosen, args.seed) if m["id"] not in done]
    info = {"argv": sys.argv, "key": key, "chosen": len(chosen), "workers": args.workers,
            "jobs": args.jobs, "readings": args.readings,
            "started": previous["started"] if previous else time.strftime("%Y-%m-%d %H:%M:%S"),
            "wall_s": previous.get("wall_s", 0) if previous else 0}
    with open(info_path, "w") as f:
        json.dump(info, f, indent=1)
    print(f"{len(chosen)} mutants chosen, {len(todo)} to run, {args.workers} workers", flush=True)

    t_start = time.monotonic()
    workers = [make_worker(k, files) for k in range(min(args.workers, max(1, len(todo))))]
    lock = threading.Lock()
    errors = []

    def each(action):
        threads = [threading.Thread(target=action, args=(w,)) for w in workers]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():  # a timed join lets Ctrl+C reach this thread
                t.join(0.5)

    def prepare(w):
        try:
            w.prepare(fresh)
        except BaseException as e:  # noqa: B036
            errors.append(f"worker {w.k}: {e}")

    try:
        if todo:
            each(prepare)
            if errors:
                raise SystemExit("\n".join(errors))
            print(f"prepared in {time.monotonic() - t_start:.0f} s", flush=True)
            base_path = os.path.join(args.work, "baseline.jsonl")
            if not os.path.exists(base_path):
                base = []
                each(lambda w: base.append(w.baseline()))
                if STOP.is_set():
                    raise KeyboardInterrupt
                for b in sorted(base, key=lambda b: b["worker"]):
                    print(f"baseline worker {b['worker']}: {b['verdict']} {b['failed']} "
                          f"{b['times']}", flush=True)
                if any(b["verdict"] != "pass" for b in base) and not args.ignore_baseline:
                    with open(base_path + ".failed", "w") as f:
                        f.write("".join(json.dumps(b) + "\n" for b in base))
                    raise SystemExit(f"the unmutated tree fails a test; see {base_path}.failed")
                with open(base_path, "w") as f:
                    f.write("".join(json.dumps(b) + "\n" for b in base))

        q = queue.Queue()
        for m in todo:
            q.put(m)
        deadline = t_start + args.time_limit if args.time_limit else None
        counts = dict.fromkeys(STATUSES, 0)

        def loop(w):
            while not STOP.is_set() and not (deadline and time.monotonic() > deadline):
                try:
                    m = q.get_nowait()
                except queue.Empty:
                    break
                try:
                    status, same_code, details = w.mutant(m)
                except Exception as e:  # noqa: BLE001
                    errors.append(f"worker {w.k}, {m['id']}: {e!r}")
                    stop_everything()
                    break
                if STOP.is_set():  # cut short: not a result
                    break
                r = result_of(m, status, same_code)
                with lock:
                    counts[status] += 1
                    results.append(r)
                    with open(results_path, "a", encoding="utf-8") as f:
                        f.write(json.dumps(r, ensure_ascii=False, sort_keys=True) + "\n")
                    with open(details_path, "a", encoding="utf-8") as f:
                        f.write(json.dumps(details, ensure_ascii=False) + "\n")
                    print(f"[{sum(counts.values())}/{len(todo)} {time.monotonic() - t_start:.0f}s]"
                          f" {status:9} {m['id']}  {m['original']}  ->  {m['mutated']}",
                          flush=True)
            if not STOP.is_set():
                w.restore()

        each(loop)
        if errors:
            raise SystemExit("\n".join(errors))
    except KeyboardInterrupt:
        stop_everything()
        print("stopped; go on with --resume", flush=True)
    finally:
        write_results(results_path, results, files)
        info["wall_s"] += round(time.monotonic() - t_start)
        left = len(chosen) - len({r["id"] for r in results})
        info["left"] = left
        if not left:
            info["finished"] = time.strftime("%Y-%m-%d %H:%M:%S")
        with open(info_path, "w") as f:
            json.dump(info, f, indent=1)
    print(f"{len(results)} of {len(chosen)} mutants done, {info['wall_s']} s of running in all",
          flush=True)
    return 130 if STOP.is_set() else 0


def cmd_run(args):
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    status = run_campaign(args, lambda k, files: Worker(k, args, files))
    cmd_report(args)
    return status


# ----------------------------------------------------------------------------------------------
# The report.

def score(killed, survived):
    return f"{100.0 * killed / (killed + survived):.1f}%" if killed + survived else "-"


def cmd_report(args):
    with open(os.path.join(args.work, "run.json")) as f:
        info = json.load(f)
    files = info["key"]["files"]
    results = read_jsonl(os.path.join(args.work, "results.jsonl"))
    details = {d["id"]: d for d in read_jsonl(os.path.join(args.work, "details.jsonl"))}
    readings_path = args.readings or info.get("readings")

    carried = None
    if readings_path:
        snap = os.path.join(args.work, "src")
        with open(readings_path, encoding="utf-8") as f:
            header, old = rd.parse(f.read())
        entries, carried = rd.carry(old, mu.all_mutants(snap, files),
                                    {r["id"]: r for r in results}, files)
        with open(os.path.join(args.work, "mutants.md"), "w", encoding="utf-8") as f:
            f.write(rd.render(header, entries))
        reading = {}
        for e in entries:
            reading[(e["file"], e["line"], e["change"])] = e["reading"]

    per = {f: dict.fromkeys(STATUSES, 0) for f in files}
    ops = {}
    for r in results:
        per.setdefault(r["file"], dict.fromkeys(STATUSES, 0))[r["status"]] += 1
        ops.setdefault(r["op"], dict.fromkeys(STATUSES, 0))[r["status"]] += 1
    key = info["key"]
    done = len(results)
    state = (f"finished {info['finished']}" if info.get("finished")
             else "not finished (--resume goes on)")
    pace = (f", {info['wall_s'] / done * info['workers']:.0f} s per mutant and worker"
            if done else "")
    lines = ["# Mutation report", "",
             f"Command: `{' '.join(info.get('argv', []))}`  ",
             f"Seed {key['seed']}, sample {key['sample'] or 'all'}: {done} of {info['chosen']} "
             f"mutants run; started {info.get('started')}, {state}; {info.get('wall_s', 0)} s of "
             f"running with {info.get('workers')} workers{pace}. Tests left out: "
             f"`{key['exclude']}`; slow phase: `{key['slow']}`.", "",
             "| file | mutants | killed | survived | stillborn | score |",
             "|---|---:|---:|---:|---:|---:|"]
    tot = dict.fromkeys(STATUSES, 0)
    for f, p in per.items():
        for k in tot:
            tot[k] += p[k]
        lines.append(f"| {f} | {sum(p.values())} | {p['killed']} | {p['survived']} | "
                     f"{p['stillborn']} | {score(p['killed'], p['survived'])} |")
    lines.append(f"| **all** | {sum(tot.values())} | {tot['killed']} | {tot['survived']} | "
                 f"{tot['stillborn']} | **{score(tot['killed'], tot['survived'])}** |")
    lines += ["", "| operator | killed | survived | stillborn | score |",
              "|---|---:|---:|---:|---:|"]
    for o in sorted(ops):
        c = ops[o]
        lines.append(f"| {o} | {c['killed']} | {c['survived']} | {c['stillborn']} | "
                     f"{score(c['killed'], c['survived'])} |")
    killers = {}
    for r in results:
        if r["status"] == "killed":
            for k in details.get(r["id"], {}).get("killed_by", []):
                name = re.sub(r" \(.*\)$", "", k).split(".")[0]
                killers[name] = killers.get(name, 0) + 1
    lines += ["", "Kills by test group (the first failing tests; a mutant may count more than "
              "once):", ""] + [f"- {k}: {v}" for k, v in sorted(killers.items(),
                                                                 key=lambda kv: (-kv[1], kv[0]))]
    surv = [r for r in results if r["status"] == "survived"]
    sv = [rd.survivor_line(r["file"], r["line"], f"{r['original']}  ->  {r['mutated']}",
                           r.get("same_code")) for r in surv]
    lines += ["", f"## Survivors ({len(surv)})", "", "```"]
    for r, line in zip(surv, sv):
        lines.append(line)
        if carried is not None:
            text = reading.get((r["file"], r["line"], f"{r['original']}  ->  {r['mutated']}"), "")
            lines.append("    " + text.split("\n")[0])
    lines += ["```"]
    if carried is not None:
        lines += ["", f"## Readings carried from {readings_path} into mutants.md", ""]
        for k, what in (("carried", "survivors whose reading was carried"),
                        ("recheck", "readings marked RECHECK: the code around them changed, or "
                                    "it moved to another file"),
                        ("unread", "new survivors, marked UNREAD"),
                        ("resolved", "readings dropped: their mutant is killed or stillborn now"),
                        ("gone", "readings dropped: their mutant is not made any more"),
                        ("kept", "readings kept as they were: their mutant was not run")):
            lines.append(f"- {len(carried[k])} {what}")
        for k in ("recheck", "unread", "resolved", "gone"):
            if carried[k]:
                where = "the reading file" if k in ("resolved", "gone") else "this run"
                lines += ["", f"{k} (lines of {where}):", "", "```"]
                for e in carried[k]:
                    lines.append(rd.survivor_line(e["file"], e["line"], e["change"], False))
                    if k != "unread":  # what was read, to be moved by hand where it still holds
                        lines += ["    " + r for r in e["reading"].split("\n")]
                lines.append("```")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(args.work, "report.md"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(args.work, "survivors.txt"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in sv))
    end = next(i for i, line in enumerate(lines) if line.startswith("| **all**"))
    print("\n".join(lines[:end + 1]))
    if carried is not None:
        print(f"readings: {len(carried['carried'])} carried, {len(carried['recheck'])} to "
              f"recheck, {len(carried['unread'])} unread, {len(carried['resolved'])} resolved, "
              f"{len(carried['gone'])} gone, {len(carried['kept'])} kept; "
              f"{os.path.join(args.work, 'mutants.md')}")
    print(f"report: {os.path.join(args.work, 'report.md')}")
    return 0


def cmd_list(args):
    files = args.files or mu.default_files(args.src)
    ms = mu.all_mutants(args.src, files)
    chosen = mu.sample(ms, args.sample, args.seed)
    per = {f: [0, 0] for f in files}
    for m in ms:
        per[m["file"]][0] += 1
    for m in chosen:
        per[m["file"]][1] += 1
    for f, (a, c) in per.items():
        print(f"{f}: {a} mutants, {c} chosen", file=sys.stderr)
    print(f"total {len(ms)}, chosen {len(chosen)}", file=sys.stderr)
    for m in mu.run_order(chosen, args.seed):
        print(f"{m['file']}:{m['line']}  [{m['op']}]  {m['original']}  ->  {m['mutated']}")
    return 0


def parser():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("command", choices=["list", "run", "report"])
    ap.add_argument("--src", default=".", help="the source tree (default: this folder)")
    ap.add_argument("--work", help="folder for the snapshot, the worker copies, results, report")
    ap.add_argument("--files", nargs="+", help="production files, relative to --src")
    ap.add_argument("--sample", type=int, help="how many mutants, spread evenly over the files")
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--jobs", type=int, default=2, help="build and ctest jobs per worker")
    ap.add_argument("--generator", help="CMake generator (default: Ninja if found)")
    ap.add_argument("--test-timeout", type=int, default=30, help="ctest --timeout")
    ap.add_argument("--unit-cap", type=int, default=240, help="wall cap of the unit phase, s")
    ap.add_argument("--slow-cap", type=int, default=200, help="wall cap of the slow phase, s")
    ap.add_argument("--build-cap", type=int, default=600)
    ap.add_argument("--exclude", default=DEFAULT_EXCLUDE, help="ctest -E for every run")
    ap.add_argument("--slow", default=DEFAULT_SLOW, help="ctest -R of the second phase")
    ap.add_argument("--time-limit", type=int, help="stop taking new mutants after this many s")
    ap.add_argument("--resume", action="store_true", help="go on with the run in --work")
    ap.add_argument("--ignore-baseline", action="store_true")
    ap.add_argument("--readings", help="the reading file to carry forward (tests/mutants.md)")
    return ap


def main(argv=None):
    ap = parser()
    args = ap.parse_args(argv)
    if not 1 <= args.workers <= 8:
        ap.error("1 to 8 workers")
    if args.sample is not None and args.sample < 1:
        ap.error("--sample takes a count of at least 1")
    if args.command != "list" and not args.work:
        ap.error("--work is needed")
    args.src = os.path.abspath(args.src)
    if args.work:
        args.work = os.path.abspath(args.work)
    if args.readings:
        args.readings = os.path.abspath(args.readings)
    return {"list": cmd_list, "run": cmd_run, "report": cmd_report}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
