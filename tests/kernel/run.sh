#!/usr/bin/env bash
# The kernel suite: each scenario serves a virtual host's drives over
# usbredir (`trennic sim serve`), boots the Debian kernel under QEMU (TCG)
# with a qemu-xhci controller, usb-hub devices and one usb-redir device per
# drive, runs the scenario's guest script in an initramfs, and checks the
# console and the drives' state on the host afterwards.
#
#   tests/kernel/run.sh BUILD_DIR [SCENARIO...]     (default: every scenario)
# KERNEL_KEEP=1 keeps each scenario's folder (console.log, host, sockets).
# Exit 77 with a "kernel suite skipped" line where QEMU or a kernel is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
shift
tool=$build/cli/trennic
kernel=${KERNEL_IMAGE:-$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)}

skip() {
  echo "kernel suite skipped: $*"
  exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
[[ -n $kernel && -r $kernel ]] || skip "no readable kernel image in /boot"
[[ -x /bin/busybox ]] || skip "busybox is not installed"
[[ -x $tool ]] || skip "$tool is not built"
"$tool" sim serve --help >/dev/null 2>&1 || skip "this trennic has no sim serve"
kver=${kernel#*/vmlinuz-}
export KERNEL_VERSION=$kver

# shellcheck source=tests/kernel/lib.sh
source "$here/lib.sh"

scenarios=("$@")
if ((${#scenarios[@]} == 0)); then
  for f in "$here"/scenario-*.sh; do
    n=${f##*/scenario-}
    scenarios+=("${n%.sh}")
  done
fi

passed=0 failed=0
start_all=$SECONDS
for name in "${scenarios[@]}"; do
  start=$SECONDS
  if (run_scenario "$name"); then
    passed=$((passed + 1))
    echo "kernel $name: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "kernel $name: FAILED ($((SECONDS - start)) s)"
  fi
done
echo "kernel suite: $((SECONDS - start_all)) s"
echo "$passed passed, $failed failed"
((failed == 0))
