#!/bin/sh
# Wall time of `trennic recover --all` on eight virtual drives (the four chip
# IDs, two of each) against eight `trennic recover --drive X` runs in a row on
# an identical host. The virtual clock is paced (speedFactor) so that the
# controller's waits cost real time, as they do on real drives. The eight
# drives share the host's one virtual clock, so a wait of one worker also
# moves the others' runs on; read the ratio with that in mind.
#
#   tools/bench-recover-all.sh [BUILD_DIR] [SPEED_FACTOR]
set -eu

cd "$(dirname "$0")/.."
build=${1:-build}
speed=${2:-200}
tool="$build/cli/trennic"
work=$(mktemp -d /tmp/trennic-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

description() {
    printf '{"host": {"speedFactor": %s}, "drives": [\n' "$speed"
    i=0
    for chip in 0x16030801 0x16030801 0x16031109 0x16031109 \
        0x28060100 0x28060100 0x28060200 0x28060200; do
        letter=$(printf "\\$(printf '%03o' $((69 + i)))")
        [ $i -eq 0 ] || printf ',\n'
        printf '{"name": "drive-%s", "chipId": "%s", "luns": [{"capacity": 1048576, "letter": "%s"}]}' \
            "$letter" "$chip" "$letter"
        i=$((i + 1))
    done
    printf ']}\n'
}

description >"$work/description.json"
"$tool" sim create --from "$work/description.json" "$work/parallel" >/dev/null
"$tool" sim create --from "$work/description.json" "$work/serial" >/dev/null

now() { date +%s.%N; }

start=$(now)
"$tool" --sim "$work/parallel" recover --all --yes --codebank data >/dev/null
parallel=$(awk "BEGIN { print $(now) - $start }")

start=$(now)
for letter in E F G H I J K L; do
    "$tool" --sim "$work/serial" recover --drive "$letter" --yes --codebank data >/dev/null
done
serial=$(awk "BEGIN { print $(now) - $start }")

echo "recover --all:         ${parallel} s"
echo "eight runs in a row:   ${serial} s"
echo "ratio (all / in a row): $(awk "BEGIN { printf \"%.3f\", $parallel / $serial }")"
