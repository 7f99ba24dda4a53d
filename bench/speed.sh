#!/bin/bash
# Where the limit is: korveld and its directory search timed against the least that does the
# same work, each case one hyperfine call that runs both sides, the result a ratio of medians.
#   bench/speed.sh
#
#   search *.*      bench_dirsearch over BIG files, every one a match, against the getdents64
#                   walker (the lower bound) and find -name
#   few matches     korveld adding the 10 matches of f00000?0.dat among BIG files, against the
#                   walker and find with the same pattern
#   add-all MID/BIG korveld, *.dat and A at the first Add prompt, list written, no terminal,
#                   against find -fprint writing the same paths to a file
#   memory          peak resident set of that add-all at SMALL and at BIG files
#   start-up        start to the first name prompt on a pseudo-terminal, against a program that
#                   only prints the prompt
#
# Environment: BIN (default build/default/bin) holds the bench programs; KORVELD and DIRSEARCH
# may name other builds of korveld and bench_dirsearch (to time an older build with the same
# peers). BIG (1000000), MID (100000), SMALL (10000) file counts; RUNS (10) hyperfine runs,
# BIG_RUNS (5) for the cases over BIG files, START_RUNS (300) for start-up. The table goes to
# standard output as markdown. Folders are made under TMPDIR (or /tmp) and removed at the end;
# BIG files take about 1 GiB of inodes and directory there.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${BIN:-$here/build/default/bin}")
korveld=$(realpath "${KORVELD:-$bin/korveld}")
dirsearch=$(realpath "${DIRSEARCH:-$bin/bench_dirsearch}")
walker=$bin/bench_walker
pty_prompt=$bin/bench_pty_prompt
prompt_only=$bin/bench_prompt_only
big=${BIG:-1000000}
mid=${MID:-100000}
small=${SMALL:-10000}
runs=${RUNS:-10}
big_runs=${BIG_RUNS:-5}
start_runs=${START_RUNS:-300}
few='f00000?0.dat'  # 10 names among f0000000.dat ...
prompt='Filename (A=Abort Upload)? :'

for tool in hyperfine setsid python3 /usr/bin/time find; do
  command -v "$tool" >/dev/null || { echo "speed.sh: $tool is missing" >&2; exit 1; }
done
for program in "$korveld" "$dirsearch" "$walker" "$pty_prompt" "$prompt_only"; do
  [ -x "$program" ] || { echo "speed.sh: no program at $program" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korveld-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
run=$work/run
mkdir -p "$run/bin"
printf '#!/bin/sh\nexit 0\n' >"$run/bin/vemzo2.exe"
chmod +x "$run/bin/vemzo2.exe"

fail() {
  echo "speed.sh: $*" >&2
  exit 1
}

make_files() {  # folder, count: empty files f0000000.dat ...
  mkdir "$1"
  python3 "$here/bench/make_files.py" "$1" "$2"
}

# The korveld command of an add-all of PATTERN in FOLDER: input from a file, under setsid so that
# no terminal can be opened; the transfer program ran, so the status is 1, and anything else
# fails the run.
add_all() {  # folder, pattern, a tag that names its input file
  printf '%s\nA\n\n' "$2" >"$work/in.$3"
  echo "cd '$run' && PATH='$run/bin':/usr/bin:/bin setsid -w '$korveld' p b t '$1/' <'$work/in.$3' >/dev/null; test \$? -eq 1"
}

lines_of() { tr -d '\r' <"$1" | wc -l; }

time_pair() {  # json, runs, then name command pairs
  local json=$1 n=$2
  shift 2
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  hyperfine --style none --warmup 1 --runs "$n" --export-json "$json" "${args[@]}" >/dev/null
}

rows=$work/rows
: >"$rows"
row() {  # case, json, ours, peer, peer's label
  python3 - "$@" >>"$rows" <<'PY'
import json, sys
case, path, ours, peer, label = sys.argv[1:]
r = {x["command"]: x["median"] for x in json.load(open(path))["results"]}
print("| %s | %.3f s | %s %.3f s | %.2f |" % (case, r[ours], label, r[peer], r[ours] / r[peer]))
PY
}

# --- over BIG files ---------------------------------------------------------------------------
make_files "$work/big" "$big"
[ "$("$dirsearch" "$work/big" | wc -l)" -eq "$big" ] || fail "the search missed files"
[ "$("$walker" "$work/big" | wc -l)" -eq "$big" ] || fail "the walker missed files"
time_pair "$work/all.json" "$big_runs" \
  search "'$dirsearch' '$work/big' >/dev/null" \
  walker "'$walker' '$work/big' >/dev/null" \
  find "find '$work/big' -maxdepth 1 -type f -name '*' >/dev/null"
row "\`*.*\` over $big files" "$work/all.json" search walker "getdents64 walker"
row "\`*.*\` over $big files" "$work/all.json" search find "\`find -name\`"

ours=$(add_all "$work/big" "$few" few)
bash -c "$ours" || fail "korveld did not end with status 1"
[ "$(lines_of "$run/upload.lst")" -eq 10 ] || fail "the few matches were not all added"
time_pair "$work/few.json" "$big_runs" \
  korveld "$ours" \
  walker "'$walker' '$work/big' '$few' >/dev/null" \
  find "find '$work/big' -maxdepth 1 -type f -name '$few' >/dev/null"
row "10 of $big files matched, all added" "$work/few.json" korveld walker "getdents64 walker"
row "10 of $big files matched, all added" "$work/few.json" korveld find "\`find -name\`"

# Both sides must write the same paths; find may give them in another order.
compare_lists() {
  tr -d '\r' <"$run/upload.lst" | LC_ALL=C sort >"$work/ours.out"
  LC_ALL=C sort -o "$work/find.out" "$work/find.out"
  cmp -s "$work/ours.out" "$work/find.out" || fail "upload.lst differs from what find wrote"
  [ "$(wc -l <"$work/ours.out")" -eq "$1" ] || fail "upload.lst does not hold $1 lines"
}

add_all_case() {  # folder, count, runs
  local ours theirs
  ours=$(add_all "$1" '*.dat' "$2")
  theirs="find '$1/' -maxdepth 1 -type f -name '*.dat' -fprint '$work/find.out'"
  bash -c "$ours" || fail "korveld did not end with status 1"
  bash -c "$theirs"
  compare_lists "$2"
  time_pair "$work/add$2.json" "$3" korveld "$ours" find "$theirs"
  row "add-all of $2 files into upload.lst, no terminal" "$work/add$2.json" korveld find \
    "\`find -fprint\`"
}
add_all_case "$work/big" "$big" "$big_runs"

peak_kib() {  # command
  /usr/bin/time -f '%M' -o "$work/rss" bash -c "$1" >/dev/null
  cat "$work/rss"
}
big_rss=$(peak_kib "$(add_all "$work/big" '*.dat' rss)")
rm -rf "$work/big"

# --- over MID and SMALL files ----------------------------------------------------------------
make_files "$work/mid" "$mid"
add_all_case "$work/mid" "$mid" "$runs"
rm -rf "$work/mid"
make_files "$work/small" "$small"
small_rss=$(peak_kib "$(add_all "$work/small" '*.dat' rss)")
rm -rf "$work/small"

# --- start-up on a pseudo-terminal ----------------------------------------------------------
(cd "$run" && TERM=xterm-256color "$pty_prompt" "$prompt" "$korveld" p b t) ||
  fail "korveld did not show the name prompt on a pseudo-terminal"
(cd "$run" && TERM=xterm-256color hyperfine -N --style none --warmup 20 --runs "$start_runs" \
  --export-json "$work/start.json" \
  -n korveld "'$pty_prompt' '$prompt' '$korveld' p b t" \
  -n prompt "'$pty_prompt' '$prompt' '$prompt_only'" >/dev/null)

echo "| case | KORVELD | peer | ratio |"
echo "|---|---|---|---|"
cat "$rows"
python3 - "$work/start.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("| start-up to the first prompt on a pseudo-terminal | %.2f ms | a program printing only "
      "the prompt %.2f ms | %.2f (%.2f ms above) |"
      % (r["korveld"] * 1e3, r["prompt"] * 1e3, r["korveld"] / r["prompt"],
         (r["korveld"] - r["prompt"]) * 1e3))
PY
python3 -c "
import sys
s, b = int(sys.argv[1]), int(sys.argv[2])
print('| peak memory of the add-all, %s / %s files | %.1f / %.1f MiB | | %+.2f MiB |'
      % (sys.argv[3], sys.argv[4], s / 1024, b / 1024, (b - s) / 1024))
" "$small_rss" "$big_rss" "$small" "$big"
