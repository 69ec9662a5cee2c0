#!/usr/bin/env bash
# A picture of mendal.exe under wine on a virtual display, with a drive on
# E: of a virtual host: docs/mendal-win32.png. The dialog font is mapped to
# an installed CJK face so that the Chinese texts render.
#
#   tools/windows-screenshot.sh [BUILDDIR]     (default: build-win64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win64}
tools/install-windows-deps.sh
cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target mendal_win trennic_cli

work=$(mktemp -d /tmp/mendal-shot-XXXXXX)
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 560x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
face="WenQuanYi Micro Hei"
for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
       /v "$font" /t REG_SZ /d "$face" /f >/dev/null 2>&1
done

# The program beside its DLL, as installed.
mkdir -p "$work/bin"
cp "$build/mendal.exe" "$build/trennic.dll" "$work/bin/"
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=wine64
"$wine" "$build/trennic.exe" sim create "$work/host" >/dev/null
# A wine desktop of its own draws the caption and frame (Xvfb has no window manager).
(cd "$work/bin" && TRENNIC_SIM=$work/host "$wine" explorer /desktop=mendal,560x500 mendal.exe \
   --codebank "$root/data") &
sleep 8
xwd -root -display "$display" -silent | xwdtopnm 2>/dev/null | pnmtopng >docs/mendal-win32.png
echo "docs/mendal-win32.png written"
