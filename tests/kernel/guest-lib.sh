# Helpers of the guest scripts (busybox sh).

# Waits until N USB disks with a capacity are there (30 s at most).
wait_disks() {
  n=0
  for _ in $(seq 300); do
    n=0
    for d in /sys/block/sd*; do
      [ -e "$d/size" ] && [ "$(cat "$d/size")" != 0 ] && n=$((n + 1))
    done
    [ "$n" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "guest: only $n of $1 disks came"
  return 1
}

# Runs a command and says how it ended, for the host's checks.
run() {
  echo "\$ $*"
  "$@"
  echo "status $?"
}

# Prints the USB part of sysfs as lines the host turns back into a tree:
#   D PATH            a folder
#   F PATH VALUE      an attribute's first line
#   L PATH TARGET     a link (TARGET as the kernel gives it)
# Paths are under /sys. Only what a reader of the USB tree looks at is kept.
dump_usb_sysfs() {
  cd /sys || return 1
  for l in bus/usb/devices/*; do echo "L $l $(readlink "$l")"; done
  for root in $(for l in bus/usb/devices/usb*; do readlink -f "$l"; done); do
    rel=${root#/sys/}
    find "$rel" \( -name 'power' -o -name 'ep_*' -o -name 'wakeup*' -o -name 'subsystem' -o -name 'firmware_node' \) -prune -o -print |
      while read -r p; do
        if [ -L "$p" ]; then
          case ${p##*/} in driver | peer | device) echo "L $p $(readlink "$p")" ;; esac
        elif [ -d "$p" ]; then
          echo "D $p"
        else
          case ${p##*/} in
            maxchild | bDeviceClass | bInterfaceClass | bConfigurationValue | speed | devpath | busnum | serial | type | state | dev | removable | size | product)
              echo "F $p $(head -n 1 "$p" 2>/dev/null)" ;;
          esac
        fi
      done
  done
  cd - >/dev/null
}

# The disk (sda, sdb, ...) of the given size in sectors.
disk_of_size() {
  for d in /sys/block/sd*; do
    [ "$(cat "$d/size")" = "$1" ] && echo "${d##*/}" && return 0
  done
  return 1
}

# Mounts the first partition of a disk with the kernel's vfat driver,
# writes a file, remounts and reads it back.
vfat_round_trip() {
  # The kit wrote the new partition table past the block layer (SG_IO):
  # the kernel learns of it when asked to read it again.
  blockdev --flushbufs "/dev/$1"
  blockdev --rereadpt "/dev/$1"
  part=$(ls "/sys/block/$1/" | grep "^$1[0-9]" | head -1)
  mkdir -p /mnt/v
  mount -t vfat "/dev/$part" /mnt/v || return 1
  echo "$2" >/mnt/v/GUEST.TXT
  umount /mnt/v
  mount -t vfat "/dev/$part" /mnt/v || return 1
  echo "read back: $(cat /mnt/v/GUEST.TXT)"
  umount /mnt/v
}
