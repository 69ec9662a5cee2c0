# A drive whose volume the kernel has mounted is refused by format, verify,
# probe and recover, and nothing is written to it; unmounted, probe and
# verify --quick run through the real sd driver.

setup() {
  "$tool" sim create "$1" --chip 0x28060100 --capacity 524288
}

usb_devices() {
  hub 2
  redir drive-E 2.4
}

guest() {
  cat <<'GUEST'
wait_disks 1
run trennic format D: --yes
blockdev --rereadpt /dev/sda
mkdir -p /mnt/v
run mount -t vfat /dev/sda1 /mnt/v
echo "kept while mounted" >/mnt/v/KEEP.TXT
sync
blockdev --flushbufs /dev/sda
echo "before: $(md5sum </dev/sda)"
run trennic format D: --yes
run trennic verify D: --quick --yes
run trennic probe D:
run trennic recover --drive D: --yes --codebank /data
blockdev --flushbufs /dev/sda
echo "after: $(md5sum </dev/sda)"
run umount /mnt/v
run trennic probe D:
run trennic verify D: --quick --yes
GUEST
}

# The status line after the n-th run of a command.
status_of() {
  grep -A400 -F -- "\$ $2" "$1" | grep -m1 '^status ' | cut -d' ' -f2
}

check() {
  local console=$1
  [[ $(status_of "$console" "trennic format D: --yes") == 0 ]] || fail "the first format failed"
  local before after
  before=$(grep '^before: ' "$console" | cut -d' ' -f2)
  after=$(grep '^after: ' "$console" | cut -d' ' -f2)
  [[ -n $before && $before == "$after" ]] || fail "the mounted drive changed"
  # Each refusal: the command after the mount ended with a nonzero status.
  local refused
  refused=$(sed -n '/^\$ mount/,/^\$ umount/p' "$console" | grep -c '^status [1-9]')
  [[ $refused == 4 ]] || fail "only $refused of 4 commands refused the mounted drive"
  grep -A40 -F '$ trennic recover' "$console" | grep -q 'is in use (a mounted file system' ||
    fail "recover did not say the drive is in use"
  sed -n '/^\$ umount/,$p' "$console" | grep -q '^status [1-9]' && fail "probe or verify failed unmounted"
  true
}
