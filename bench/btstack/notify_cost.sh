#!/usr/bin/env bash
# Instructions per notification of relay-notify-bench under callgrind, at MTU 23 and 517:
#   bench/btstack/notify_cost.sh <bench binary>
# A run that fails, or a total that cannot be read, stops the script with the bench's output.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/usage.sh"
case ${1-} in
--help | -h) usage; exit 0 ;;
-*) usage_error "unknown argument: $1" ;;
esac
[ $# -eq 1 ] || usage_error "one bench binary"
bench=$1
total() {
  local out
  out=$(mktemp -d)
  if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bench" "$1" "$2" >"$out/log" 2>&1; then
    echo "$bench $1 $2 failed:" >&2
    tail -n 20 "$out/log" >&2
    rm -rf "$out"
    return 1
  fi
  local ir
  ir=$(callgrind_annotate "$out/cg" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  rm -rf "$out"
  if ! [[ $ir =~ ^[0-9]+$ ]]; then
    echo "$bench $1 $2: no instruction total" >&2
    return 1
  fi
  echo "$ir"
}
for mtu in 23 517; do
  low=$(total 200 "$mtu")
  high=$(total 2200 "$mtu")
  if ((high <= low)); then
    echo "MTU $mtu: $high instructions for 2200 notifications, $low for 200" >&2
    exit 1
  fi
  echo "MTU $mtu: $(((high - low) / 2000)) instructions per notification"
done
