# Shared steps of the kernel scenarios (sourced by run.sh). A scenario file
# scenario-NAME.sh defines:
#   setup HOST         makes the virtual host (trennic sim create / add)
#   usb_devices        prints the QEMU options of the hub tree and the drives
#                      (use `redir NAME PORT` for a served drive)
#   guest              prints the guest script (busybox sh)
#   check CONSOLE HOST checks the console and the host's drives afterwards
# It runs in a subshell with `tool`, `root` and `work` set.

fail() {
  echo "  check failed: $*" >&2
  exit 1
}

# The console must hold this line (a fixed string).
expect_line() {
  grep -qF -- "$2" "$1" || fail "console has no line with: $2"
}

# `redir NAME PORT`: a usb-redir device on the drive's socket at a port path
# of the controller ("1", "2.3": port 3 of the hub on port 2).
redir() {
  printf -- '-chardev socket,id=c-%s,path=%s/%s.sock ' "$1" "$work/sock" "$1"
  printf -- '-device usb-redir,chardev=c-%s,bus=xhci.0,port=%s ' "$1" "$2"
}

hub() {
  printf -- '-device usb-hub,bus=xhci.0,port=%s ' "$1"
}

run_scenario() {
  local name=$1
  set -e
  # shellcheck disable=SC1090
  source "$here/scenario-$name.sh"
  work=$(mktemp -d "${TMPDIR:-/tmp}/trennic-kernel-$name-XXXXXX")
  if [[ -z ${KERNEL_KEEP:-} ]]; then
    trap 'stop_serve; rm -rf "$work"' EXIT
  else
    trap 'stop_serve; echo "  kept $work"' EXIT
  fi
  mkdir -p "$work/sock"
  setup "$work/host" >"$work/setup.log"
  "$tool" sim serve "$work/host" --socket-dir "$work/sock" >"$work/serve.log" 2>&1 &
  serve_pid=$!
  local drives
  drives=$(ls "$work/host" | grep -cv -e '^host.json$' -e '^clock$' -e '^locks$' -e '^state-home$' || true)
  for _ in $(seq 100); do
    (($(grep -c '^serving ' "$work/serve.log") >= drives)) && break
    sleep 0.1
  done
  guest >"$work/guest.sh"
  "$here/make-initramfs.sh" "$tool" "$work/guest.sh" "$work/initrd.gz"
  # shellcheck disable=SC2046
  timeout 300 qemu-system-x86_64 -m 768 -smp 1 -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -device qemu-xhci,id=xhci $(usb_devices) </dev/null >"$work/console.log" 2>&1 || true
  # Lines as the guest wrote them: the serial console adds carriage returns.
  tr '\r' '\n' <"$work/console.log" | grep -v '^$' >"$work/console.txt" || true
  stop_serve
  [[ $serve_status == 0 ]] || fail "sim serve ended with status $serve_status"
  grep -q '^guest: exit 0' "$work/console.txt" || {
    tail -40 "$work/console.txt" >&2
    fail "the guest script did not end with status 0"
  }
  check "$work/console.txt" "$work/host"
}

serve_pid=
serve_status=0
stop_serve() {
  [[ -n $serve_pid ]] || return 0
  kill -TERM "$serve_pid" 2>/dev/null
  wait "$serve_pid"
  serve_status=$?
  serve_pid=
}
