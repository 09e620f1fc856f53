#!/bin/sh
# The board build's tests run under qemu-arm, with the arguments the toolchain gives it
# (armel-toolchain.cmake). Their temporary files go to a tmpfs: on a 64-bit host's disk file
# system a folder's entries may have 64-bit offsets, which the board's 32-bit readdir cannot
# return (EOVERFLOW); a tmpfs counts them from 2, as the board's own kernel gives its 32-bit
# programs 32-bit offsets. The caller's TMPDIR when it is a tmpfs (scripts/test gives the board
# mode a run folder of its own on one), else /dev/shm.
tmpdir=${TMPDIR:-/tmp}
[ "$(stat -f -c %T "$tmpdir" 2>/dev/null)" = tmpfs ] || tmpdir=/dev/shm
exec qemu-arm -E TMPDIR="$tmpdir" "$@"
