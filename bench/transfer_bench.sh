#!/bin/bash
# Throughput of the transfer program's own ZMODEM sender against lrzsz's sz, both sending to
# lrzsz's rz over a socat pseudo-terminal at the same settings (115200 baud set, 8-bit clean;
# a pseudo-terminal is not limited to its baud rate, so this measures the programs, not the
# line). hyperfine runs the two side by side in each case; the ratio is sz's median time over
# ours, i.e. our throughput as a share of sz's (at least 0.95 is the target).
#   bench/transfer_bench.sh [VEMZO2_POSIX]
# VEMZO2_POSIX defaults to build/default/transfer/protocol/vemzo2_posix. RUNS (default 10)
# sets the runs of each command. Each case runs with its files on tmpfs (/dev/shm) and on
# disk (the build folder's file system). Needs hyperfine, socat, lrzsz and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ours=$(realpath "${1:-$here/build/default/transfer/protocol/vemzo2_posix}")
runs=${RUNS:-10}
for tool in hyperfine socat sz rz python3; do
  command -v "$tool" >/dev/null || { echo "transfer_bench.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$ours" ] || { echo "transfer_bench.sh: no program at $ours" >&2; exit 1; }

report() { # json label
  python3 - "$1" "$2" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sz, own = (r["median"] for r in results)
print("%-28s sz %.3f s   vemzo2_posix %.3f s   throughput ratio %.3f"
      % (sys.argv[2], sz, own, sz / own))
PY
}

for place in /dev/shm "$here/build"; do
  work=$(mktemp -d "$place/korveld-transfer-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/big" "$work/small"
  head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/big/random.bin"
  echo "$work/big/random.bin" >"$work/big.lst"
  for i in $(seq -w 1 200); do head -c 2000 /dev/urandom >"$work/small/f$i.dat"; done
  ls "$work"/small/*.dat >"$work/small.lst"
  for case in big small; do
    # Each timed run is the sender alone, which ends once rz has acknowledged every file and
    # the end of the session; before it, the last run's files are checked and a fresh rz is
    # started.
    run=$here/bench/transfer_run.sh
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$case.json" \
      --prepare "$run receive $work $work/$case.lst" \
      --cleanup "$run check $work $work/$case.lst" \
      -n sz "$run send $work sz $work/$case.lst" \
      -n vemzo2_posix "$run send $work $ours $work/$case.lst" >/dev/null
    label="$case ($( [ "$case" = big ] && echo "5 MiB" || echo "200 x 2000 B"), $place)"
    report "$work/$case.json" "$label"
  done
  rm -rf "$work"
  trap - EXIT
done
