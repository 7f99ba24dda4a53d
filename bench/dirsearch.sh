#!/bin/bash
# Times the directory search against find on directories of empty files and measures the
# peak memory of both.
#   bench/dirsearch.sh [BENCH_BINARY] [COUNT...]
# BENCH_BINARY defaults to build/default/bin/bench_dirsearch; COUNT to 10000 1000000.
# Needs hyperfine and GNU time (/usr/bin/time). The directories are made under TMPDIR (or
# /tmp) and removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/default/bin/bench_dirsearch}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 1000000)

for tool in hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "dirsearch.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "dirsearch.sh: no program at $bench" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korveld-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Peak resident set size in KiB of one run.
peak_rss() {
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null
  cat "$work/rss"
}

printf '%-10s %14s %14s %7s %14s %14s\n' files 'ours median s' 'find median s' ratio \
  'ours peak KiB' 'find peak KiB'
for n in "${counts[@]}"; do
  dir=$work/d$n
  mkdir "$dir"
  python3 "$here/bench/make_files.py" "$dir" "$n"
  found=$("$bench" "$dir" | wc -l)
  [ "$found" -eq "$n" ] || { echo "dirsearch.sh: found $found of $n files" >&2; exit 1; }

  hyperfine --style none --warmup 2 --runs "${RUNS:-10}" --export-json "$work/t$n.json" \
    -n ours "$bench '$dir' > /dev/null" \
    -n find "find '$dir' -maxdepth 1 -type f > /dev/null" >"$work/hyperfine$n.log"
  read -r ours theirs < <(python3 - "$work/t$n.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(r["ours"], r["find"])
PY
)
  ours_rss=$(peak_rss "$bench" "$dir")
  find_rss=$(peak_rss find "$dir" -maxdepth 1 -type f)
  printf '%-10s %14.4f %14.4f %7.2f %14s %14s\n' "$n" "$ours" "$theirs" \
    "$(python3 -c "print($ours / $theirs)")" "$ours_rss" "$find_rss"
  rm -rf "$dir"
done
