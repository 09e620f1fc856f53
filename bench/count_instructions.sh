#!/usr/bin/env bash
# Guest instructions of the board build under qemu-arm, counted between the marks of the replay
# programs (bench/counting): per engine step by segment (the recorded take-off, hover and
# landing, then the piloted flight), per vision frame and per crypto operation, the first call
# apart from the mean and worst of the calls after it; each program also checks its outputs
# against the recorded digests. A program or a reference that fails fails the script.
#   bench/count_instructions.sh [board build]     (default build/armel-bench: a cross build
#   with -DCMAKE_TOOLCHAIN_FILE=cmake/armel-toolchain.cmake -DCMAKE_BUILD_TYPE=Release
#   -DBOARD_BENCH=ON -DBOARD_TESTS=OFF, targets nimbral-step-replay vision-frame-replay
#   crypto-replay)
# With PROFILE_DIR set, <name>.profile there holds the counted instructions by function.
# The crypto references: crypto-portable runs against OpenSSL in portable C, built from Debian's
# source with no assembly (bench/counting/portable_openssl.sh, once); crypto-libssl3 against
# Debian's libcrypto for the board (libssl3:armel, with its assembly), fetched once into
# <board build>/openssl-reference. Both run with OPENSSL_armcap=0, as on the board's ARM9 (no
# NEON or later extensions).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.sh"
case ${1-} in
--help | -h) usage; exit 0 ;;
-*) usage_error "unknown argument: $1" ;;
esac
[ $# -le 1 ] || usage_error "one board build at most"
cd "$(dirname "$0")/.."
build=${1:-build/armel-bench}
sysroot=${BOARD_SYSROOT:-/opt/vantor-armel-sysroot}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -shared -fPIC -Wall -Wextra -Werror -Ibench/counting -o "$work/counter.so" \
   bench/counting/instruction_count_plugin.c

status=0
# count <name> <labels option> <program> [arguments...]: the program's own report, then the
# counts per label.
count() {
    local name=$1 labels=$2 program=$3
    shift 3
    echo "== $name"
    local profile= maps=
    if [ -n "${PROFILE_DIR:-}" ]; then
        profile=",profile=$work/$name.blocks"
        maps="-E INSTRUCTION_COUNT_MAPS=$work/$name.maps"
    fi
    qemu-arm -L /usr/arm-linux-gnueabi -E "LD_LIBRARY_PATH=$sysroot/lib/arm-linux-gnueabi$extra_libs" \
        -E OPENSSL_armcap=0 $maps \
        -plugin "$work/counter.so,out=$work/$name.counts$profile" \
        "$build/bin/$program" "$labels" "$work/$name.labels" "$@" 2>"$work/$name.err" || {
        status=$?
        echo "$program failed (status $status):" >&2
        tail -n 20 "$work/$name.err" >&2
    }
    # A label's first call pays for what later calls reuse (tables, schedules): it is shown
    # apart from the mean and worst of the calls after it.
    paste -d' ' "$work/$name.labels" "$work/$name.counts" |
        awk '$1 == "start-up" { next }
             !($1 in n) { n[$1] = 0; first[$1] = $2 }
             n[$1]++ > 0 { m[$1]++; s[$1] += $2; if ($2 > w[$1]) w[$1] = $2 }
             END { for (k in n)
                       printf "%-14s %6d  first %10d  then mean %10.0f  worst %10.0f instructions\n",
                              k, n[k], first[k], m[k] ? s[k] / m[k] : 0, w[k] }' | sort
    if [ -n "$profile" ]; then
        bench/counting/resolve_profile.py "$work/$name.blocks" "$work/$name.maps" \
            > "$PROFILE_DIR/$name.profile"
    fi
}

extra_libs=
count engine --segments nimbral-step-replay
count engine-piloted --segments nimbral-step-replay "$PWD/bench/data/piloted_flight.rec.gz"
count vision --labels vision-frame-replay
if [ -x "$build/bin/crypto-replay" ]; then
    reference=$build/openssl-reference
    if [ ! -e "$reference/usr/lib/arm-linux-gnueabi/libcrypto.so.3" ]; then
        mkdir -p "$reference"
        (cd "$work" && apt-get download -qq libssl3:armel) &&
            dpkg-deb -x "$work"/libssl3_*_armel.deb "$reference" ||
            { echo "no OpenSSL reference: libssl3:armel not fetched" >&2; status=1; }
    fi
    if portable=$(bench/counting/portable_openssl.sh); then
        extra_libs=:$portable
        count crypto-portable --labels crypto-replay
    else
        echo "no portable OpenSSL reference: bench/counting/portable_openssl.sh failed" >&2
        status=1
    fi
    extra_libs=:$(realpath "$reference")/usr/lib/arm-linux-gnueabi
    count crypto-libssl3 --labels crypto-replay
fi
exit $status
