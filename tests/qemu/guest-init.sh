#!/bin/busybox sh
# The guest's first process: mounts what the tests read (/proc, /sys, /dev), loads the USB modules
# in the order the initramfs lists them, waits for the adapter's ttyUSB0, runs the guest's program
# (the tests, or the bench), says how it ended on the console ("@@guest done RC") and powers the
# guest off.
/bin/busybox mkdir -p /usr/sbin /usr/bin /sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp

rc=0
for module in $(cat /modules/order); do
  insmod "/modules/$module" || { echo "guest: insmod $module failed"; rc=1; }
done
waited=0
while [ ! -e /dev/ttyUSB0 ] && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
[ -e /dev/ttyUSB0 ] || echo "guest: no /dev/ttyUSB0 after 30 s"

if [ $rc -eq 0 ]; then
  cd /guest
  GTEST_COLOR=no GUEST_MONITOR=/guest/monitor HOME=/tmp XDG_RUNTIME_DIR=/tmp ./guest_program
  rc=$?
fi
echo
echo "@@guest done $rc"
poweroff -f
