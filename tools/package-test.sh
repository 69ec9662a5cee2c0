#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, checks it with
# lintian, installs it (as root on this machine, otherwise into a scratch
# root), runs the installed tool on a virtual host made from the installed
# demo data, and removes it again.
#
#   tools/package-test.sh [BUILDDIR]     (default: build)
#
# TRENNIC_PACKAGE_SCRATCH=1 keeps a root's machine untouched as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=$(mktemp -d /tmp/mendal-package-XXXXXX)
installed=0
cleanup() {
  ((installed)) && dpkg -P mendal >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/mendal_*.deb)
echo "lintian $(basename "$deb")"
# Clean at warning level; the tags docs/packaging.md explains are the only
# ones left out.
suppressed=$(sed -n 's/^- `\([a-z0-9-]*\)`.*/\1/p' docs/packaging.md | paste -sd, -)
lintian_ok=1
lintian --fail-on warning ${suppressed:+--suppress-tags "$suppressed"} "$deb" >"$work/lintian" 2>&1 ||
  lintian_ok=0
grep -v "running with root privileges" "$work/lintian" | sed 's/^/  /' || true
((lintian_ok)) || fail "lintian: warnings docs/packaging.md does not explain"

# The files a user or a host program relies on.
dpkg-deb -c "$deb" >"$work/contents"
for f in usr/bin/trennic usr/bin/mendal usr/include/trennic.h usr/lib/libtrennic.so.0 \
  usr/lib/pkgconfig/trennic.pc usr/lib/cmake/Trennic/TrennicConfig.cmake \
  usr/share/man/man1/trennic.1.gz usr/share/man/man1/mendal.1.gz \
  usr/share/bash-completion/completions/trennic usr/share/applications/mendal.desktop \
  usr/share/icons/hicolor/48x48/apps/mendal.png usr/share/icons/hicolor/256x256/apps/mendal.png \
  usr/share/polkit-1/actions/org.trennic.mendal.policy usr/share/mendal/hosts/recovery-demo.json \
  usr/share/mendal/CodeBank/7350/CBVer.ini usr/share/doc/mendal/copyright \
  usr/libexec/mendal/mendal-recover-helper usr/share/doc/mendal/CHANGELOG.md \
  usr/share/doc/mendal/docs/troubleshooting.md usr/share/doc/mendal/docs/screenshots/window-x1.png; do
  grep -q " \./$f\( \|$\)" "$work/contents" || fail "$f is not in the package"
done

if ((EUID == 0)) && [[ -z ${TRENNIC_PACKAGE_SCRATCH:-} ]]; then
  if dpkg-query -W -f='${Status}' mendal 2>/dev/null | grep -q "install ok installed"; then
    fail "mendal is installed on this machine already; remove it first"
  fi
  dpkg -i "$deb" >/dev/null
  installed=1
  prefix=
else
  # Without root: the package's files in a scratch root, its library found there.
  dpkg-deb -x "$deb" "$work/root"
  prefix=$work/root
  export LD_LIBRARY_PATH=$prefix/usr/lib
fi
tool=$prefix/usr/bin/trennic
share=$prefix/usr/share/mendal
helper=$prefix/usr/libexec/mendal/mendal-recover-helper

# Every program built with the hardening flags (fortified functions, stack
# protector, stack clash protection, RELRO, immediate binding, PIE). Control
# flow protection cannot show: Debian 12's C library start files carry no
# IBT/SHSTK marking (docs/packaging.md).
if command -v hardening-check >/dev/null; then
  for f in "$tool" "$prefix/usr/bin/mendal" "$helper" "$prefix"/usr/lib/libtrennic.so.0.*; do
    hardening-check --nocfprotection "$f" >"$work/hardening" ||
      { cat "$work/hardening"; fail "hardening of $f"; }
  done
  echo "hardening-check: trennic, mendal, the helper and the library pass"
fi

# The installed documentation's links lead to files the package holds.
doc=$prefix/usr/share/doc/mendal
while IFS= read -r md; do
  while IFS= read -r target; do
    [[ $target == http* || $target == \#* ]] && continue
    [[ -e $(dirname "$md")/${target%%#*} ]] || fail "${md#"$prefix"} links to $target, not in the package"
  done < <(grep -o '\]([^)]*)' "$md" | sed 's/^](//; s/)$//')
done < <(find "$doc" -name '*.md')
echo "the installed documentation's links work"

# The helper pkexec may run starts the recovery and nothing else.
if "$helper" format E >/dev/null 2>&1; then fail "the helper ran a foreign command line"; fi

"$tool" --version | grep -qx "trennic [0-9.]*" || fail "trennic --version"
QT_QPA_PLATFORM=offscreen "$prefix/usr/bin/mendal" --version >/dev/null || fail "mendal --version"
echo "installed: $("$tool" --version)"

# A host program built against the installed header, pkg-config file and library.
cat >"$work/program.c" <<'C'
#include <trennic.h>
int main(void) {
  unsigned char mask = 0;
  gGetControllerType(&mask);
  return mask == 0xFF ? 0 : 1; /* the kit's default mask */
}
C
# The pkg-config file is relative to its own place, so it serves the scratch root too.
flags=$(PKG_CONFIG_LIBDIR=$prefix/usr/lib/pkgconfig pkg-config --cflags --libs trennic)
# shellcheck disable=SC2086
cc "$work/program.c" -o "$work/program" $flags
"$work/program" || fail "a program linked with the installed library does not run"

"$tool" sim create --from "$share/hosts/recovery-demo.json" "$work/host" >/dev/null
"$tool" --sim "$work/host" recover --yes --codebank "$share" >"$work/recover.out" ||
  fail "recover on the installed demo data: $(tail -3 "$work/recover.out")"
grep -qx "隨身碟目前為最佳狀態 , 感謝你的使用!!" "$work/recover.out" || fail "no closing line"
echo "recovered a virtual host from $share/hosts/recovery-demo.json"

if ((installed)); then
  dpkg -P mendal >/dev/null
  installed=0
  [[ ! -e /usr/bin/trennic ]] || fail "/usr/bin/trennic is left after removal"
  echo "removed"
fi
