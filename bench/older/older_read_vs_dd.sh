#!/bin/sh
# `trennic older read` of 1 GiB from a virtual drive into a file, against dd
# copying the same sectors out of the drive's exported raw image. Both write
# a file of 1 GiB; the sectors are filled first so that neither reads holes.
#
#   bench/older/older_read_vs_dd.sh [TRENNIC] [RUNS]
#
# Prints the best time of each over RUNS runs (default 3) and their ratio.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
trennic=${1:-$src/build/cli/trennic}
runs=${2:-3}
sectors=2097152  # 1 GiB

work=$(mktemp -d "${TMPDIR:-/tmp}/older-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$trennic" sim create host --from "$src/data/hosts/older-demo.json" >/dev/null
"$trennic" --sim host older write E 0 --pattern ramp --count $sectors >/dev/null
"$trennic" sim export host E image.img >/dev/null

now() { date +%s.%N; }
best() { # best of runs of a command; prints seconds
    b=""
    i=0
    while [ $i -lt "$runs" ]; do
        t0=$(now)
        "$@" >/dev/null 2>&1
        t1=$(now)
        t=$(awk "BEGIN { print $t1 - $t0 }")
        if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
        rm -f out.bin
        i=$((i + 1))
    done
    echo "$b"
}

older=$(best "$trennic" --sim host older read E 0 $sectors out.bin)
dd=$(best dd if=image.img of=out.bin bs=1M count=1024)
awk "BEGIN {
    printf \"older read 1 GiB: %.3f s (%.0f MiB/s)\\n\", $older, 1024 / $older
    printf \"dd of the image:   %.3f s (%.0f MiB/s)\\n\", $dd, 1024 / $dd
    printf \"throughput ratio older/dd: %.2f\\n\", $dd / $older
}"
