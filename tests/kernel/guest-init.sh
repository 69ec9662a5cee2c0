#!/bin/sh
# The guest's first process: the USB storage stack, then /guest.sh, whose
# output the host reads from the console; the machine powers off at the end.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
# usb-storage scans a new device at once instead of a second later.
while read -r ko; do
  case $ko in
    usb-storage.ko) insmod "/lib/modules/$ko" delay_use=0 ;;
    *) insmod "/lib/modules/$ko" ;;
  esac
done </lib/modules/order
echo "guest: modules loaded"
cd /tmp
. /guest-lib.sh
. /guest.sh
echo "guest: exit $?"
sync
poweroff -f
