#!/usr/bin/env bash
# Instructions per notification of relay-notify-bench under callgrind, at MTU 23 and 517:
#   bench/btstack/notify_cost.sh <bench binary>
set -euo pipefail
bench=$1
total() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
  rm -f "$out"
}
for mtu in 23 517; do
  low=$(total 200 "$mtu")
  high=$(total 2200 "$mtu")
  echo "MTU $mtu: $(((high - low) / 2000)) instructions per notification"
done
