#!/usr/bin/env bash
# The README's Windows commands, exactly as written, in a fresh clone of this
# checkout's committed tree: they must build and install from nothing. Then
# the install holds what the README's table lists.
#
#   tools/windows-readme-test.sh          (run by tools/windows-test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d /tmp/trennic-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The first sh block under "## Windows".
commands=$(awk '/^## /{w = ($0 == "## Windows")} w && /^```sh$/{c = 1; next} c && /^```$/{exit} c' README.md)
[[ -n $commands ]] || { echo "windows-readme-test: no commands under '## Windows'" >&2; exit 1; }
prefix=$(sed -n 's/.*cmake --install [^ ]* --prefix \([^ ]*\).*/\1/p' <<<"$commands")
[[ -n $prefix ]] || { echo "windows-readme-test: the commands install nowhere" >&2; exit 1; }

git clone -q --no-hardlinks "$root" "$work/clone"
rm -rf "$prefix"
echo "== Windows: the README's commands in a fresh clone"
sed 's/^/  $ /' <<<"$commands"
# As written, one after another; the machine's share of processors through
# the environment, not by changing a command.
(cd "$work/clone" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  bash -euo pipefail -c "$commands") >"$work/log" 2>&1 || {
  tail -40 "$work/log"
  echo "windows-readme-test: the README's Windows commands failed" >&2
  exit 1
}
for f in bin/trennic.dll bin/trennic.exe bin/mendal.exe lib/trennic.dll.a lib/trennic.def \
  include/trennic.h; do
  [[ -f $prefix/$f ]] || { echo "windows-readme-test: $prefix/$f is not installed" >&2; exit 1; }
done
echo "the README's Windows commands build and install from a fresh clone ($prefix)"
