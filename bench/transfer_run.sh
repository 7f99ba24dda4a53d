#!/bin/bash
# The two halves of one upload over a socat pseudo-terminal to lrzsz's rz, for
# transfer_bench.sh, so that only the sender is timed:
#   transfer_run.sh check WORK LIST       ends the last run's rz and checks what it received:
#                                         every file of LIST whole
#   transfer_run.sh receive WORK LIST     the same, then starts socat and a fresh rz
#   transfer_run.sh send WORK SENDER LIST runs the sender until it ends
# SENDER is "sz" (lrzsz's sender, the line as its standard input and output, as the Linux
# vemzo2.exe runs it) or the path of vemzo2_posix (given the port, 115200 baud, Z and @LIST).
# The sender ends only after rz has acknowledged the end of the last file and of the session.
set -euo pipefail
what=$1 work=$2
case $what in
  check | receive)
    list=$3
    if [ -f "$work/socat.pid" ]; then
      pid=$(cat "$work/socat.pid")
      while kill -0 "$pid" 2>/dev/null; do kill "$pid" 2>/dev/null || true; done
      while IFS= read -r path; do
        cmp -s "$path" "$work/received/${path##*/}" ||
          { echo "transfer_run.sh: $path did not arrive whole" >&2; exit 1; }
      done <"$list"
      rm "$work/socat.pid"
    fi
    [ "$what" = receive ] || exit 0
    rm -rf "$work/received" "$work/port"
    mkdir "$work/received"
    printf '#!/bin/sh\ncd "%s/received" && exec rz -y -b 2>/dev/null\n' "$work" >"$work/rz.sh"
    chmod +x "$work/rz.sh"
    setsid socat pty,raw,echo=0,link="$work/port" "EXEC:$work/rz.sh" </dev/null \
      >/dev/null 2>&1 &
    echo $! >"$work/socat.pid"
    while [ ! -e "$work/port" ]; do :; done
    stty -F "$work/port" 115200 raw -echo
    ;;
  send)
    sender=$3 list=$4
    if [ "$sender" = sz ]; then
      mapfile -t files <"$list"
      exec sz -b -q "${files[@]}" <"$work/port" >"$work/port"
    fi
    exec "$sender" "$work/port" 115200 Z "@$list" 2>/dev/null
    ;;
esac
