#!/usr/bin/env bash
# The README's first command, run to its end on a fresh virtual host with the
# tool already built (TRENNIC_TOOL). Its package check runs against stand-ins
# for dpkg-query and apt-get that report one build package and mtools missing:
# the script must install them although cmake and ninja are there.
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/mendal-demo-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
for p; do :; done
case $p in nlohmann-json3-dev|mtools) exit 1 ;; esac
printf 'install ok installed'
SH
cat >"$work/bin/apt-get" <<SH
#!/bin/sh
echo "\$*" >>"$work/apt-get.log"
SH
chmod +x "$work/bin/"*
# Only root may install; anyone else gets the real check.
path=$PATH
((EUID == 0)) && path=$work/bin:$PATH
out=$(PATH=$path "$src/tools/demo.sh" "$work/host" 2>&1) || {
  echo "$out"
  exit 1
}
fail() { echo "$out"; echo "demo_script_test: $*" >&2; exit 1; }
if ((EUID == 0)); then
  grep -qx -- "install -y -qq --no-install-recommends nlohmann-json3-dev mtools" "$work/apt-get.log" ||
    fail "missing packages not installed: $(cat "$work/apt-get.log" 2>/dev/null)"
fi
grep -qx "隨身碟目前為最佳狀態 , 感謝你的使用!!" <<<"$out" || fail "the recovery did not end"
grep -q "Volume label is" <<<"$out" || grep -q "Directory for ::/" <<<"$out" ||
  fail "no file system shown"
