#!/usr/bin/env bash
# The crypto reference in portable C: OpenSSL's source from Debian's mirror (the orig tarball of
# the source package, fetched through a source list of its own), cross-built for the board's ARM9
# with no assembly. Prints the directory that holds its libcrypto.so.3; fails when it cannot.
#   bench/counting/portable_openssl.sh [directory]   (default build/openssl-portable)
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/usage.sh"
case ${1-} in
--help | -h) usage; exit 0 ;;
-*) usage_error "unknown argument: $1" ;;
esac
[ $# -le 1 ] || usage_error "one directory at most"
cd "$(dirname "$0")/../..
dir=${1:-build/openssl-portable}
mkdir -p "$dir"
dir=$(realpath "$dir")
lib=$(ls -d "$dir"/openssl-*/libcrypto.so.3 2>/dev/null | head -n 1 || true)
if [ -z "$lib" ]; then
    # The source package through a source list of its own: the machine's lists may hold no
    # source entries. The suite is the machine's own, as the board's libraries are.
    apt_dir=$dir/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    . /etc/os-release
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
        http://deb.debian.org/debian "$VERSION_CODENAME" >"$apt_dir/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
    apt-get "${apt_options[@]}" update -qq >&2
    (cd "$dir" && apt-get "${apt_options[@]}" source --download-only -qq openssl) >&2
    tarball=$(ls "$dir"/openssl_*.orig.tar.gz | head -n 1)
    tar -xzf "$tarball" -C "$dir"
    src=$(ls -d "$dir"/openssl-*/ | head -n 1)
    (cd "$src" &&
        ./Configure linux-armv4 no-asm shared no-tests --cross-compile-prefix=arm-linux-gnueabi- \
            -march=armv5te -mfloat-abi=soft > "$dir/configure.log" &&
        make -j4 build_libs > "$dir/make.log" 2>&1) >&2
    lib=$(ls -d "$dir"/openssl-*/libcrypto.so.3 | head -n 1)
fi
dirname "$lib"
