#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the kernel's USB storage stack
# (xHCI, usb-storage, sd, sg, vfat with their dependencies), the built
# trennic with its shared libraries, the demo code bank, and a guest script.
#
#   tests/kernel/make-initramfs.sh TRENNIC GUEST_SCRIPT OUT.cpio.gz
# KERNEL_VERSION picks the modules (default: the newest in /lib/modules).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$1 script=$2 out=$3
kver=${KERNEL_VERSION:-$(ls /lib/modules | sort -V | tail -1)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work"/{bin,sbin,dev,proc,sys,tmp,mnt,etc,lib/modules,root,data}
cp /bin/busybox "$work/bin/busybox"
ln -s busybox "$work/bin/sh"

# Modules in load order; duplicates kept once.
: >"$work/lib/modules/order"
for m in xhci_pci usb_storage sd_mod sg vfat nls_cp437 nls_ascii nls_utf8 nls_iso8859_1; do
  modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
done | awk '!seen[$0]++' | while read -r ko; do
  cp "$ko" "$work/lib/modules/"
  basename "$ko" >>"$work/lib/modules/order"
done

# The tool and every shared library it loads, at their own paths.
strip --strip-debug -o "$work/bin/trennic" "$tool"
ldd "$tool" | awk '{for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i}' | sort -u |
  while read -r lib; do
    mkdir -p "$work$(dirname "$lib")"
    strip --strip-debug -o "$work$lib" "$lib" 2>/dev/null || cp -L "$lib" "$work$lib"
  done
cp -r "$root/data/CodeBank" "$work/data/"
cp "$here/guest-init.sh" "$work/init"
cp "$here/guest-lib.sh" "$work/guest-lib.sh"
cp "$script" "$work/guest.sh"
chmod +x "$work/init" "$work/guest.sh"
(cd "$work" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
