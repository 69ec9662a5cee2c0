#!/bin/sh
# Lays out, under DIR, a made-up sysfs tree of USB hubs and drives with the
# shape of a real one, for the tests of the Linux host:
#
#   usb1 (root hub, 4 ports)
#     1-1     7-port hub
#       1-1.1   drive, one disk (sdb)
#       1-1.3   drive, two disks (sdc, sdd)
#       1-1.5   keyboard (no storage, no serial string)
#       1-1.7   4-port hub
#         1-1.7.2  drive, one disk (sde)
#         1-1.7.4  drive, a CD-ROM unit (sr0) and a disk (sdf)
#     1-2     drive straight on the root hub (sdg)
#   usb2 (root hub, 4 ports)
#     2-1     drive without a serial string (sdh)
#     2-3     drive whose second unit is offline (sdi, sdj)
#
# Block devices are listed under DIR/block as the kernel links them; device
# paths are DIR/dev/NAME, which the script leaves absent.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root=$1
pci="$root/devices/pci0000:00"
mkdir -p "$root/bus/usb/devices" "$root/bus/usb/drivers/usb-storage" \
    "$root/bus/usb/drivers/hub" "$root/block" "$root/dev"

attr() { printf '%s\n' "$3" >"$1/$2"; }

# device DIR CLASS [SERIAL]: a USB device, listed on the bus.
device() {
    mkdir -p "$1"
    attr "$1" bDeviceClass "$2"
    attr "$1" bConfigurationValue 1
    attr "$1" idVendor 5e4d
    attr "$1" idProduct 0a01
    if [ -n "${3:-}" ]; then attr "$1" serial "$3"; fi
    ln -s "$1" "$root/bus/usb/devices/$(basename "$1")"
}

# interface DEVDIR CLASS DRIVER: interface 1.0 of a device.
interface() {
    dir="$1/$(basename "$1"):1.0"
    mkdir -p "$dir"
    attr "$dir" bInterfaceClass "$2"
    ln -s "$root/bus/usb/drivers/$3" "$dir/driver"
    ln -s "$dir" "$root/bus/usb/devices/$(basename "$dir")"
}

# hub DIR PORTS
hub() {
    device "$1" 09
    attr "$1" maxchild "$2"
    interface "$1" 09 hub
}

# unit DEVDIR HOST LUN TYPE STATE BLOCK MAJOR:MINOR: one logical unit of the
# device's storage interface with its block device.
unit() {
    iface="$1/$(basename "$1"):1.0"
    scsi="$iface/host$2/target$2:0:0/$2:0:0:$3"
    mkdir -p "$scsi/block/$6"
    attr "$scsi" type "$4"
    attr "$scsi" state "$5"
    attr "$scsi/block/$6" dev "$7"
    attr "$scsi/block/$6" removable 1
    ln -s "$scsi" "$scsi/block/$6/device"
    ln -s "$scsi/block/$6" "$root/block/$6"
}

# drive DIR SERIAL HOST: a mass-storage device (serial may be empty).
drive() {
    device "$1" 00 "$2"
    interface "$1" 08 usb-storage
}

bus1="$pci/0000:00:14.0/usb1"
hub "$bus1" 4
hub "$bus1/1-1" 7
drive "$bus1/1-1/1-1.1" VM0000000001
unit "$bus1/1-1/1-1.1" 6 0 0 running sdb 8:16
drive "$bus1/1-1/1-1.3" VM0000000002
unit "$bus1/1-1/1-1.3" 7 0 0 running sdc 8:32
unit "$bus1/1-1/1-1.3" 7 1 0 running sdd 8:48
device "$bus1/1-1/1-1.5" 00
interface "$bus1/1-1/1-1.5" 03 usbhid
hub "$bus1/1-1/1-1.7" 4
drive "$bus1/1-1/1-1.7/1-1.7.2" VM0000000003
unit "$bus1/1-1/1-1.7/1-1.7.2" 8 0 0 running sde 8:64
drive "$bus1/1-1/1-1.7/1-1.7.4" VM0000000004
unit "$bus1/1-1/1-1.7/1-1.7.4" 9 0 5 running sr0 11:0
unit "$bus1/1-1/1-1.7/1-1.7.4" 9 1 0 running sdf 8:80
drive "$bus1/1-2" VM0000000005
unit "$bus1/1-2" 10 0 0 running sdg 8:96

bus2="$pci/0000:00:1d.0/usb2"
hub "$bus2" 4
drive "$bus2/2-1" ""
unit "$bus2/2-1" 11 0 0 running sdh 8:112
drive "$bus2/2-3" VM0000000006
unit "$bus2/2-3" 12 0 0 running sdi 8:128
unit "$bus2/2-3" 12 1 0 offline sdj 8:144
