# scan and ports on a tree of hubs (a hub below another), then a whole
# recover of a drive whose settings sector asks for the reboot: it leaves
# the bus, comes back (as another sdX), and the run finds it again. The new
# volume is mounted by the kernel's vfat driver, a file written and read
# after a remount; on the host mtools reads the same file from the drive.

setup() {
  "$tool" sim create --from "$root/data/hosts/recovery-demo.json" "$1"
  "$tool" sim add "$1" --letter F --chip 0x16030801 --capacity 262144
  # The same recover on a copy through the virtual backend, for its last lines.
  cp -r "$1" "$work/reference"
  "$tool" --sim "$work/reference" recover --yes --codebank "$root/data" >"$work/reference.log"
}

usb_devices() {
  hub 1
  hub 1.2
  redir drive-E 1.1
  redir drive-F 1.2.3
}

guest() {
  cat <<'GUEST'
wait_disks 2
run trennic scan
run trennic ports
run trennic recover --drive D: --yes --codebank /data
wait_disks 2
dmesg | grep -c "USB disconnect" | sed 's/^/disconnects: /'
run trennic scan
disk=$(disk_of_size 3932160)
echo "recovered disk: $disk"
run vfat_round_trip "$disk" "written in the guest"
GUEST
}

check() {
  local console=$1 host=$2
  expect_line "$console" '\\.\D:   VM2806E0000417             writable         0'
  expect_line "$console" '\\.\E:   16030801'
  # Positions of Part 2.4 on this tree: the inner hub's ports first.
  expect_line "$console" '  2  1-1.2               3  drive    0x16030801 /dev/sdb'
  expect_line "$console" '  8* 1-1                 1  drive    0x28060100 /dev/sda'
  grep -A200 -F '$ trennic recover' "$console" | grep -m1 '^status ' | grep -qx 'status 0' ||
    fail "recover did not end with status 0"
  tail -3 "$work/reference.log" | while read -r line; do
    expect_line "$console" "$line"
  done
  expect_line "$console" "disconnects: 1"
  grep -qx 'drive-E: off the bus (reboot)' "$work/serve.log" || fail "drive-E never left the bus"
  grep -qx 'drive-E: on the bus' "$work/serve.log" || fail "drive-E never came back"
  expect_line "$console" "recovered disk: sdc"
  expect_line "$console" "read back: written in the guest"
  # The host reads what the guest's kernel wrote.
  "$tool" sim export "$host" E --lun 0 "$work/e.img" >/dev/null
  local start
  start=$(od -An -tu4 -j454 -N4 "$work/e.img" | tr -d ' ')
  [[ $(mtype -i "$work/e.img@@$((start * 512))" ::GUEST.TXT) == "written in the guest" ]] ||
    fail "mtools does not read GUEST.TXT from the drive"
  # The other drive was not touched: its first sector is still blank.
  "$tool" sim export "$host" F --lun 0 "$work/f.img" >/dev/null
  cmp -s -n 512 "$work/f.img" /dev/zero || fail "the recover wrote to drive-F"
}
