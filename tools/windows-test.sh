#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and tested under wine:
# the DLL's export table against the header, the unit tests of the
# virtual-drive paths, and a whole recovery by trennic.exe on a virtual
# drive of each recovery chip, its FAT volume read back with mtools.
#
#   tools/windows-test.sh [BUILDDIR]     (default: build-win64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win64}
tools/install-windows-deps.sh

cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target windows_tests

# One quiet prefix for the run, made once; no display is needed.
work=$(mktemp -d /tmp/trennic-wine-XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# One server for the whole run: a server that quits between two programs
# drops the next one's connection.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=wine64

echo "== Windows: unit tests under wine"
TRENNIC_SOURCE_DIR=$root ctest --test-dir "$build" --output-on-failure -j 2

echo "== Windows: a whole recovery by trennic.exe on each recovery chip"
tool=$build/cli/trennic.exe
for chip in 0x16030801 0x16031109 0x28060100 0x28060200; do
  host=$work/host-$chip
  "$wine" "$tool" sim create "$host" --chip "$chip" >/dev/null
  "$wine" "$tool" --sim "$host" --json recover --codebank "$root/data" >"$work/recover.json"
  grep -q '"event":"result".*"ok":true' "$work/recover.json" || {
    cat "$work/recover.json"
    echo "recovery of $chip failed under wine" >&2
    exit 1
  }
  image=$work/lun0-$chip.img
  "$wine" "$tool" sim export "$host" E --lun 0 "$image" >/dev/null
  start=$(od -An -tu4 -j454 -N4 "$image" | tr -d ' ')
  # mtools reads what the Windows build wrote: the volume and its label.
  minfo -i "$image@@$((start * 512))" :: >"$work/minfo.txt"
  mdir -i "$image@@$((start * 512))" :: >/dev/null
  grep -q 'disk type="FAT' "$work/minfo.txt" || {
    cat "$work/minfo.txt"
    echo "no FAT volume on the exported image of $chip" >&2
    exit 1
  }
  echo "$chip: recovered, $(grep -o 'disk type="FAT[0-9]*' "$work/minfo.txt" | cut -d'"' -f2) volume"
  rm -rf "$host" "$image"
done
echo "== Windows: all passed"
