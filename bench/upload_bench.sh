#!/bin/bash
# Times one upload run over a folder of many empty files: the pattern *.dat, A at the first
# Add prompt (every match is added without asking), then an empty line, so the stub transfer
# program runs and korveld exits.
#   bench/upload_bench.sh [KORVELD] [COUNT]
# KORVELD defaults to build/default/bin/korveld, COUNT to 100000; RUNS (default 10) sets the
# hyperfine runs, TTY_RUNS (default 5) the runs on the terminal.
#
# (a) Without a terminal: input from a file, under setsid so /dev/tty cannot be opened, timed
#     with hyperfine against find printing the same paths to a file.
# (b) On the terminal, in a private tmux server at 80 x 25: the wall time from start to exit and
#     the bytes korveld wrote to the terminal, for COUNT files and for 100. The screen is drawn
#     when input is awaited, so the bytes must not grow with the number of files added.
# Needs hyperfine, setsid (util-linux), tmux and python3. Everything is made under TMPDIR (or
# /tmp) and removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
korveld=$(realpath "${1:-$here/build/default/bin/korveld}")
count=${2:-100000}
runs=${RUNS:-10}
tty_runs=${TTY_RUNS:-5}
small=100

for tool in hyperfine setsid tmux python3; do
  command -v "$tool" >/dev/null || { echo "upload_bench.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$korveld" ] || { echo "upload_bench.sh: no program at $korveld" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korveld-upload-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
dir=$work/files
run=$work/run
mkdir -p "$dir" "$work/small" "$run/bin"
printf '#!/bin/sh\nexit 0\n' >"$run/bin/vemzo2.exe"
chmod +x "$run/bin/vemzo2.exe"
printf '*.dat\nA\n\n' >"$work/in"

python3 - "$dir" "$count" "$work/small" "$small" <<'PY'
import os, sys
for d, n in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    for i in range(1, n + 1):
        os.close(os.open(os.path.join(d, "f%06d.dat" % i), os.O_WRONLY | os.O_CREAT, 0o644))
PY

# --- (a) without a terminal ----------------------------------------------------------------
# The transfer program ran, so the status is 1; anything else fails the run.
ours="cd '$run' && PATH='$run/bin':/usr/bin:/bin setsid -w '$korveld' p b t '$dir/' <'$work/in' >/dev/null; test \$? -eq 1"
theirs="find '$dir/' -maxdepth 1 -type f -name '*.dat' >'$work/find.out'"

# Both must give the same paths. korveld lists them in the directory's order; find may not
# (for a large folder it sorts them by inode), so they are compared sorted.
bash -c "$ours" || { echo "upload_bench.sh: korveld did not end with status 1" >&2; exit 1; }
bash -c "$theirs"
tr -d '\r' <"$run/upload.lst" | LC_ALL=C sort >"$work/ours.out"
LC_ALL=C sort -o "$work/find.out" "$work/find.out"
cmp -s "$work/ours.out" "$work/find.out" || {
  echo "upload_bench.sh: upload.lst differs from what find prints" >&2; exit 1; }
[ "$(wc -l <"$work/ours.out")" -eq "$count" ] || {
  echo "upload_bench.sh: upload.lst does not hold $count lines" >&2; exit 1; }

echo "== without a terminal: $count files, hyperfine, $runs runs"
echo "korveld: $ours"
echo "find:    $theirs"
hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n korveld "$ours" -n find "$theirs"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k, f = r["korveld"]["median"], r["find"]["median"]
print("median korveld %.4f s, find %.4f s, ratio %.2f (aim: at most 2)" % (k, f, k / f))
PY

# --- (b) on the terminal -------------------------------------------------------------------
tty_run() {  # folder, file of results
  rm -f "$run/upload.lst"
  python3 "$here/bench/upload_bench_tty.py" "$korveld" "$1/" "$run" "$tty_runs" \
    "$(command -v tmux)" >"$2"
}
echo "== on the terminal: tmux 80 x 25, $tty_runs runs each"
tty_run "$dir" "$work/tty.big"
tty_run "$work/small" "$work/tty.small"
python3 - "$work/tty.big" "$count" "$work/tty.small" "$small" <<'PY'
import statistics, sys
bytes_of = {}
for path, n in ((sys.argv[1], sys.argv[2]), (sys.argv[3], sys.argv[4])):
    rows = [line.split() for line in open(path)]
    for total, add, size, status, lines in rows:
        if status != "1" or lines != n:
            sys.exit("a run ended with status %s and %s lines, expected 1 and %s"
                     % (status, lines, n))
    med = lambda i: statistics.median(float(r[i]) for r in rows)
    bytes_of[n] = max(int(r[2]) for r in rows)
    print("%8s files: start to exit median %.4f s (min %.4f), A to the next prompt median "
          "%.4f s, bytes to the terminal %s"
          % (n, med(0), min(float(r[0]) for r in rows), med(1),
             "/".join(sorted({r[2] for r in rows}, key=int))))
big, small = bytes_of[sys.argv[2]], bytes_of[sys.argv[4]]
# One screen's worth either way; a frame per added file would multiply it.
if big > 2 * small:
    sys.exit("the terminal output grows with the number of files: %d bytes against %d"
             % (big, small))
PY
