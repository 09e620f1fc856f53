#!/bin/sh
# Instructions per engine step under callgrind, mean and worst by segment:
#   bench/engine/callgrind_steps.sh <build>/bench/engine/nimbral-step-replay [recording]
set -e
. "$(dirname "$0")/../../scripts/lib/usage.sh"
case ${1-} in
--help | -h) usage; exit 0 ;;
esac
for arg; do
    case $arg in -*) usage_error "unknown argument: $arg" ;; esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage_error "the replay program, and a recording at most"
replay=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A replay that fails, or leaves no dump, stops the script with its output.
if ! valgrind --tool=callgrind --collect-atstart=no --toggle-collect=NIMBRAL_compute \
    --callgrind-out-file="$out/cg" "$replay" --callgrind-each-step "$@" > "$out/log" 2>&1; then
    echo "$replay failed:" >&2
    tail -n 20 "$out/log" >&2
    exit 1
fi
if ! ls "$out"/cg.* > /dev/null 2>&1; then
    echo "$replay left no per-step dump" >&2
    exit 1
fi
# Each dump: its segment (the trigger's name) and its instruction total; the first 200 steps are
# the engine's start-up.
for f in $(cd "$out" && ls cg.* | sort -t. -k2 -n); do
    seg=$(sed -n 's/^desc: Trigger: Client Request: //p' "$out/$f")
    ir=$(sed -n 's/^summary: //p' "$out/$f")
    [ -n "$seg" ] && echo "$seg $ir"
done | awk 'NR > 200 { n[$1]++; s[$1] += $2; if ($2 > w[$1]) w[$1] = $2 }
    END { for (k in n) printf "%-9s %6d steps  mean %9.0f  worst %9.0f instructions\n", k, n[k], s[k] / n[k], w[k] }'
