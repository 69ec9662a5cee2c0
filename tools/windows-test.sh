#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and tested under wine:
# the DLL's export table against the header, the unit tests of the
# virtual-drive paths, and a whole recovery by trennic.exe on a virtual
# drive of each recovery chip, its FAT volume read back with mtools.
#
#   tools/windows-test.sh [BUILDDIR]     (default: build-win64)
#   TRENNIC_WINDOWS_32=1 also builds the 32-bit DLL (BUILDDIR-i686).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win64}
tools/install-windows-deps.sh

cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target windows_tests

# One quiet prefix for the run, made once; only the window's test has a display.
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
TRENNIC_SOURCE_DIR=$root ctest --test-dir "$build" --output-on-failure -j 2 -LE window

echo "== Windows: mendal.exe on a virtual display"
# The dialog font maps to an installed CJK face, so the Chinese texts render.
for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
       /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
display=:$((100 + $$ % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
# The window's test starts at once: wait until the display takes connections.
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
DISPLAY=$display TRENNIC_SOURCE_DIR=$root ctest --test-dir "$build" --output-on-failure -L window
kill $xvfb 2>/dev/null || true

echo "== Windows: a whole recovery by trennic.exe on each recovery chip"
tool=$build/trennic.exe
for chip in 0x16030801 0x16031109 0x28060100 0x28060200; do
  host=$work/host-$chip
  "$wine" "$tool" sim create "$host" --chip "$chip" >/dev/null
  "$wine" "$tool" --sim "$host" --json recover --yes --codebank "$root/data" >"$work/recover.json"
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
# The 32-bit DLL (the only kind an ASPI manager loads into): built and its
# exports checked when asked, since it doubles the build time. It is not run:
# 32-bit wine needs the i386 architecture on the build machine.
if [[ -n ${TRENNIC_WINDOWS_32:-} ]]; then
  echo "== Windows 32-bit: the DLL and its exports"
  cmake -S . -B "$build-i686" -G Ninja --toolchain cmake/mingw-w64-i686.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF \
        -DTRENNIC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build-i686" -j "$(nproc)" --target trennic trennic_cli
  cmake -DLIBRARY="$build-i686/trennic.dll" -DOBJDUMP=i686-w64-mingw32-objdump \
        -DHEADER=include/trennic.h -P tests/library/check_exports.cmake
fi
# The README's own commands, from a fresh clone, as a new user types them.
tools/windows-readme-test.sh
echo "== Windows: all passed"
