#!/usr/bin/env python3
"""Runs the serial tests that need real kernel drivers in a QEMU guest, and drives their far ends.

The guest is the installed Debian kernel (/boot/vmlinuz-*) booted under TCG with an initramfs made
here: busybox, the USB modules the guest needs (host controller, usbserial, ftdi_sio) from
/lib/modules, the built guest test program and monitor with every shared library they load, and
Qt's offscreen platform plugin. QEMU gives the guest:

  ttyS0    the console: the guest's output, read here line by line
  ttyS1    a 16550A UART whose far end is a unix socket this script holds (it echoes what comes)
  ttyUSB0  an emulated FTDI FT232 (usb-serial on an xHCI controller), its far end a unix socket
           this script holds (it echoes what comes, or streams on request)

and QEMU's monitor (QMP) on a unix socket, through which the adapter is unplugged and plugged in.

The guest asks for what it needs from this side with lines on its console:
  @@host send uart|ftdi HEX    write these bytes to the UART or the adapter
  @@host stream ftdi           send a steady stream to the adapter: byte i is i % 251
  @@host unplug                stop the stream and unplug the adapter (device_del)
  @@host plug                  plug the adapter in again (device_add), with the same identity
  @@host delivered N           the monitor delivered the stream's first N bytes before the unplug
and ends with "@@guest done RC" (RC the guest program's exit code). The stage fails when that line
does not come in time, when RC is not 0, or when a check of this side fails.

Usage: guest_stage.py BUILD_DIR [--timeout SECONDS] [--keep DIR] [--bench]
"""

import argparse
import fcntl
import glob
import gzip
import json
import lzma
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QT_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so"
MODULES = ["xhci-pci", "usbserial", "ftdi_sio"]
ADAPTER_SERIAL = "QS35FTDI"   # the emulated adapter's serial number, which the guest checks
STREAM_MODULUS = 251
STREAM_MARGIN_S = 0.2          # bytes QEMU took this long before the unplug must all be delivered


def newest_kernel():
    """The newest kernel in /boot that has its modules in /lib/modules, and its version."""
    def natural(version):
        return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", version)]
    versions = [k[len("/boot/vmlinuz-"):] for k in glob.glob("/boot/vmlinuz-*")]
    versions = sorted((v for v in versions if os.path.isdir(f"/lib/modules/{v}")), key=natural)
    if not versions:
        sys.exit("guest stage: no kernel with its modules in /boot and /lib/modules "
                 "(install linux-image-amd64)")
    return f"/boot/vmlinuz-{versions[-1]}", versions[-1]


def module_files(version, names):
    """The module files for `names` and everything they need, in the order insmod must load them."""
    root = f"/lib/modules/{version}"
    deps = {}
    with open(f"{root}/modules.dep") as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
    by_name = {}
    for path in deps:
        base = os.path.basename(path).split(".ko")[0]
        by_name[base.replace("_", "-")] = path
    order = []

    def visit(path):
        if path in order:
            return
        for dep in reversed(deps[path]):   # modules.dep lists the deepest dependency last
            visit(dep)
        order.append(path)

    for name in names:
        path = by_name.get(name.replace("_", "-"))
        if path is None:
            sys.exit(f"guest stage: module {name} not found for {version}")
        visit(path)
    return [os.path.join(root, p) for p in order]


def module_bytes(path):
    if path.endswith(".xz"):
        return lzma.open(path).read()
    if path.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", path], check=True, stdout=subprocess.PIPE).stdout
    if path.endswith(".gz"):
        return gzip.open(path).read()
    with open(path, "rb") as f:
        return f.read()


def shared_libraries(binaries):
    libs = set()
    for binary in binaries:
        out = subprocess.run(["ldd", binary], check=True, stdout=subprocess.PIPE, text=True).stdout
        for line in out.splitlines():
            m = re.search(r"(/\S+) \(0x", line)
            if m:
                libs.add(m.group(1))
    return sorted(libs)


class Cpio:
    """An initramfs in the kernel's "newc" cpio format, uncompressed (the kernel unpacks it as is)."""

    def __init__(self, path):
        self.out = open(path, "wb")
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
        self.ino += 1
        self.out.write(header.encode() + name_bytes)
        self.out.write(b"\0" * ((4 - (110 + len(name_bytes)) % 4) % 4))
        self.out.write(data)
        self.out.write(b"\0" * ((4 - len(data) % 4) % 4))

    def directory(self, name):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.directory(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, 0o100000 | mode, data)

    def copy(self, source, name=None):
        """Copies a host file to the same path (or `name`), following links to the file itself."""
        with open(source, "rb") as f:
            data = f.read()
        self.file(name or source, data, os.stat(source).st_mode & 0o777)

    def close(self):
        self._entry("TRAILER!!!", 0)
        self.out.close()


def build_initramfs(path, build_dir, version, program):
    """Writes the guest's initramfs to `path`: `program` (relative to `build_dir`) runs in it."""
    guest_program = os.path.join(build_dir, program)
    monitor = os.path.join(build_dir, "monitor", "monitor")
    for binary in (guest_program, monitor):
        if not os.access(binary, os.X_OK):
            sys.exit(f"guest stage: {binary} is not built")
    cpio = Cpio(path)
    for d in ("dev", "proc", "sys", "tmp"):
        cpio.directory(d)
    cpio.copy("/bin/busybox", "bin/busybox")
    cpio.copy(os.path.join(HERE, "guest-init.sh"), "init")
    cpio.copy(guest_program, "guest/guest_program")
    cpio.copy(monitor, "guest/monitor")
    cpio.copy(QT_PLUGIN)
    for lib in shared_libraries([guest_program, monitor, QT_PLUGIN]):
        cpio.copy(os.path.realpath(lib), lib)
    # Fonts for the monitor's memo (it measures its font even without a display).
    for font in glob.glob("/usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf"):
        cpio.copy(font)
    for conf in glob.glob("/etc/fonts/**", recursive=True):
        if os.path.isfile(conf):
            cpio.copy(conf)
    order = []
    for module in module_files(version, MODULES):
        name = os.path.basename(module).split(".ko")[0] + ".ko"
        cpio.file(f"modules/{name}", module_bytes(module))
        order.append(name)
    cpio.file("modules/order", "\n".join(order).encode() + b"\n")
    cpio.close()


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.events = []
        self._read()                          # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise RuntimeError(f"QMP {name}: {reply['error']}")
            else:
                return reply.get("return")

    def wait_event(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name:
                    self.events.remove(e)
                    return e
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError(f"QMP: no {name} within {timeout} s")
            self.sock.settimeout(remaining)
            try:
                self.events.append(self._read())
            finally:
                self.sock.settimeout(None)


class FarEnd:
    """The host side of one of the guest's serial devices: echoes what comes, or streams."""

    def __init__(self, name, path):
        self.name = name
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.setblocking(False)
        self.lock = threading.Lock()
        self.pending = bytearray()    # what waits to be written
        self.streaming = False
        self.stream_sent = 0
        self.stream_log = []          # (time, bytes of the stream QEMU had read by then)
        self.closed = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def send(self, data):
        with self.lock:
            self.pending += data

    def start_stream(self):
        with self.lock:
            self.streaming = True
            self.stream_sent = 0
            self.stream_log = []

    def stop_stream(self):
        """Ends a stream; answers how much it sent and when (nothing when none was running)."""
        with self.lock:
            if not self.streaming:
                return 0, []
            self.streaming = False
            return self.stream_sent, list(self.stream_log)

    def _unread(self):
        """What the socket holds that QEMU has not read (TIOCOUTQ: 0 once it read everything)."""
        return struct.unpack("i", fcntl.ioctl(self.sock, termios.TIOCOUTQ, b"\0\0\0\0"))[0]

    def _run(self):
        next_piece = time.monotonic()
        while not self.closed:
            with self.lock:
                if self.streaming and time.monotonic() >= next_piece:
                    # 64 bytes every 10 ms: 6.4 KB/s, well within what the guest takes.
                    piece = bytes((self.stream_sent + i) % STREAM_MODULUS for i in range(64))
                    self.pending += piece
                    self.stream_sent += len(piece)
                    next_piece = time.monotonic() + 0.01
                want_write = bool(self.pending)
            r, w, _ = select.select([self.sock], [self.sock] if want_write else [], [], 0.005)
            if r:
                try:
                    data = self.sock.recv(65536)
                except BlockingIOError:
                    data = None
                if data == b"":
                    return
                if data:
                    with self.lock:
                        if not self.streaming:
                            self.pending += data   # an echo of what the guest sent
            if w:
                with self.lock:
                    try:
                        n = self.sock.send(self.pending)
                        del self.pending[:n]
                    except BlockingIOError:
                        pass
            with self.lock:
                # Nothing waits here nor in the socket: QEMU has read all of the stream so far.
                if self.streaming and not self.pending and self._unread() == 0:
                    self.stream_log.append((time.monotonic(), self.stream_sent))


def wait_for_socket(path, proc, timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"guest stage: QEMU did not make {path}")
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--timeout", type=float, default=400, help="seconds for the whole guest run")
    parser.add_argument("--keep", help="keep the initramfs and the console log in this folder")
    parser.add_argument("--bench", action="store_true",
                        help="run bench/guest_latency_bench (a build with -DSERIAL_BUILD_BENCH=ON) "
                             "instead of the tests")
    args = parser.parse_args()

    for tool in ("qemu-system-x86_64",):
        if shutil.which(tool) is None:
            sys.exit(f"guest stage: {tool} is missing (install qemu-system-x86)")
    vmlinuz, version = newest_kernel()
    work = args.keep or tempfile.mkdtemp(prefix="serial-guest-")
    os.makedirs(work, exist_ok=True)
    initramfs = os.path.join(work, "initramfs.cpio")
    started = time.monotonic()
    program = "bench/guest_latency_bench" if args.bench else "tests/guest_serial_test"
    build_initramfs(initramfs, args.build_dir, version, program)
    print(f"guest stage: kernel {version}, initramfs {os.path.getsize(initramfs) // 1048576} MB "
          f"in {time.monotonic() - started:.1f} s", flush=True)

    sockets = {n: os.path.join(work, f"{n}.sock") for n in ("uart", "ftdi", "qmp")}
    for path in sockets.values():
        if os.path.exists(path):
            os.unlink(path)
    usb_device = {"driver": "usb-serial", "id": "ftdi0", "bus": "xhci.0", "chardev": "ftdi",
                  "serial": ADAPTER_SERIAL}
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-display", "none", "-no-reboot",
        "-nodefaults", "-kernel", vmlinuz, "-initrd", initramfs,
        # The kernel hands parameters it does not know to /init as its environment.
        "-append", f"console=ttyS0 panic=-1 edd=off loglevel=4 GUEST_ADAPTER_SERIAL={ADAPTER_SERIAL}",
        "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
        "-chardev", f"socket,id=uart,path={sockets['uart']},server=on,wait=off",
        "-serial", "chardev:uart",
        "-chardev", f"socket,id=ftdi,path={sockets['ftdi']},server=on,wait=off",
        "-device", "qemu-xhci,id=xhci",
        "-device", ",".join([usb_device["driver"]] + [f"{k}={v}" for k, v in usb_device.items()
                                                      if k != "driver"]),
        "-qmp", f"unix:{sockets['qmp']},server=on,wait=off",
    ]
    log_path = os.path.join(work, "console.log")
    log = open(log_path, "w")
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    failures = []
    result = None
    try:
        for path in sockets.values():
            wait_for_socket(path, proc)
        ends = {"uart": FarEnd("uart", sockets["uart"]), "ftdi": FarEnd("ftdi", sockets["ftdi"])}
        qmp = Qmp(sockets["qmp"])
        unplugged_at = None
        stream_log = []
        stream_sent = 0
        deadline = started + args.timeout
        buffer = b""
        while result is None:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                failures.append(f"the guest did not finish within {args.timeout:.0f} s")
                break
            r, _, _ = select.select([proc.stdout], [], [], min(remaining, 1.0))
            if not r:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                failures.append(f"QEMU ended (exit code {proc.wait()}) before the guest finished")
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            for raw in lines:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                log.write(line + "\n")
                print(f"  guest| {line}", flush=True)
                m = re.search(r"@@(host|guest) (.*)$", line)
                if not m:
                    continue
                words = m.group(2).split()
                if m.group(1) == "guest" and words[0] == "done":
                    result = int(words[1])
                elif words[0] == "send":
                    ends[words[1]].send(bytes.fromhex(words[2]))
                elif words[0] == "stream":
                    ends[words[1]].start_stream()
                elif words[0] == "unplug":
                    unplugged_at = time.monotonic()
                    qmp.command("device_del", id=usb_device["id"])
                    sent, stream_log = ends["ftdi"].stop_stream()
                    stream_sent = sent or stream_sent
                    qmp.wait_event("DEVICE_DELETED", 60)
                    print(f"guest stage: unplugged the adapter"
                          + (f" with {sent} bytes of the stream sent" if sent else ""), flush=True)
                elif words[0] == "plug":
                    qmp.command("device_add", **usb_device)
                elif words[0] == "delivered":
                    delivered = int(words[1])
                    due = max([n for t, n in stream_log if t <= unplugged_at - STREAM_MARGIN_S],
                              default=0)
                    print(f"guest stage: stream: {stream_sent} bytes sent up to the unplug; QEMU had "
                          f"read {due} of them {STREAM_MARGIN_S:.1f} s before it; the monitor "
                          f"delivered {delivered}",
                          flush=True)
                    if delivered < due:
                        failures.append(f"the monitor delivered {delivered} bytes of the stream, "
                                        f"but QEMU had read {due} {STREAM_MARGIN_S:.1f} s "
                                        f"before the unplug")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        log.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    elapsed = time.monotonic() - started
    if result is None:
        failures.append("the guest gave no result")
    elif result != 0:
        failures.append(f"the guest's tests failed (exit code {result})")
    if failures:
        for f in failures:
            print(f"guest stage: FAILED: {f}", flush=True)
        return 1
    print(f"guest stage: passed in {elapsed:.0f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
