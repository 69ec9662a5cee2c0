# recover --all over drives of the four recovery chip IDs on a tree of
# hubs; afterwards the kernel's vfat driver mounts every new volume, a file
# is written and read after a remount, and mtools on the host reads it.

setup() {
  local i=0 letters=(E F G H) json='{"host": {"speedFactor": 10}, "drives": ['
  for chip in 0x16030801 0x16031109 0x28060100 0x28060200; do
    ((i == 0)) || json+=','
    json+="{\"name\": \"drive-${letters[i]}\", \"chipId\": \"$chip\",
            \"luns\": [{\"capacity\": 1048576, \"letter\": \"${letters[i]}\"}]}"
    i=$((i + 1))
  done
  echo "$json]}" >"$work/all.json"
  "$tool" sim create --from "$work/all.json" "$1"
}

usb_devices() {
  hub 1
  hub 1.3
  redir drive-E 1.1
  redir drive-F 1.3.2
  redir drive-G 1.3.5
  redir drive-H 2
}

guest() {
  cat <<'GUEST'
wait_disks 4
run trennic ports
run trennic recover --all --yes --codebank /data
wait_disks 4
for d in $(ls /sys/block | grep '^sd'); do
  run vfat_round_trip "$d" "written in the guest"
done
GUEST
}

check() {
  local console=$1 host=$2
  # Positions on this tree: the inner hub, the outer hub, then the root hub.
  expect_line "$console" "  1  1-1.3               2  drive    0x16031109 /dev/sdc"
  expect_line "$console" "  4  1-1.3               5  drive    0x28060100 /dev/sdd"
  expect_line "$console" "  8* 1-1                 1  drive    0x16030801 /dev/sdb"
  expect_line "$console" "  9* usb1                2  drive    0x28060200 /dev/sda"
  expect_line "$console" "4 of 4 drives recovered"
  [[ $(grep -c '^read back: written in the guest$' "$console") == 4 ]] ||
    fail "not every volume took the file"
  for letter in E F G H; do
    "$tool" sim export "$host" "$letter" --lun 0 "$work/$letter.img" >/dev/null
    local start
    start=$(od -An -tu4 -j454 -N4 "$work/$letter.img" | tr -d ' ')
    [[ $(mtype -i "$work/$letter.img@@$((start * 512))" ::GUEST.TXT) == "written in the guest" ]] ||
      fail "mtools does not read GUEST.TXT from drive-$letter"
  done
}
