#!/usr/bin/env python3
"""The built monitor's --share without a display, on a pseudo-terminal the test plays the device
of: two clients on a TCP share while the device sends as fast as the line takes; the one that
stops reading is dropped with a line saying so, the other gets every byte in order, the device
keeps flowing, and what a client types reaches the device. A local (unix:) share replaces a stale
socket file and removes its own at the end.

    share_test.py MONITOR
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

MONITOR = os.path.abspath(sys.argv[1])
DEADLINE = 120  # seconds for anything to happen: generous, for a busy machine
failures = []


def check(condition, what, detail=""):
    print(("ok: %s" if condition else "FAIL: %s\n" + detail) % what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(condition, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


class Device:
    """The far end of a pseudo-terminal: what the monitor sends to the device is kept in `heard`."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        tty.setraw(self.master)
        self.name = os.ttyname(slave)
        self.slave = slave
        self.heard = b""
        threading.Thread(target=self._listen, daemon=True).start()

    def _listen(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.heard += data

    def send(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view[:65536])
            view = view[n:]


class Monitor:
    def __init__(self, device, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.process = subprocess.Popen([MONITOR, device, "-b", "115200", "--poll", "5"] + list(args),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=env)
        self.lines = []
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_errors(self):
        for line in self.process.stderr:
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def line(self, pattern):
        """The first line of standard error matching `pattern`, waited for."""
        found = []

        def seen():
            found[:] = [m for m in (re.search(pattern, l) for l in list(self.lines)) if m]
            return bool(found)

        return found[0] if wait_for(seen) else None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


class Reader(threading.Thread):
    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.data = bytearray()
        self.ended = False

    def run(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.ended = True
                return
            self.data += chunk


def pattern(size):
    """Bytes that show a loss, a repeat or a reordering anywhere: numbered lines."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += b"%08d abcdefghijklmnopqrstuvwxyz\r\n" % i
        i += 1
    return bytes(out[:size])


def two_clients_one_stalled():
    device = Device()
    monitor = Monitor(device.name, "--share", "tcp:0")
    listening = monitor.line(r"^monitor: share: listening on tcp:127\.0\.0\.1:(\d+) \(at most 8 clients\)$")
    check(listening is not None, "the share says where it listens", "\n".join(monitor.lines))
    if listening is None:
        monitor.stop()
        return
    port = int(listening.group(1))

    reading = socket.create_connection(("127.0.0.1", port))
    stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # fills at once, and is never read
    stalled.connect(("127.0.0.1", port))
    reader = Reader(reading)
    reader.start()
    check(monitor.line(r"share: client 127\.0\.0\.1:\d+ connected \(2 of 8\)") is not None, "both clients connected",
          "\n".join(monitor.lines))

    # The device at full speed: many times the stalled client's bound, with its socket buffers.
    data = pattern(12 * 1024 * 1024)
    started = time.monotonic()
    device.send(data)
    dropped = monitor.line(r"share: client 127\.0\.0\.1:(\d+) dropped: not reading \(1 MiB waiting\)$")
    check(dropped is not None and int(dropped.group(1)) == stalled.getsockname()[1],
          "the stalled client is dropped with a line saying so", "\n".join(monitor.lines))
    got_all = wait_for(lambda: len(reader.data) >= len(data))
    took = time.monotonic() - started
    check(got_all and bytes(reader.data[:len(data)]) == data,
          "the reading client gets every byte in order (%d of %d bytes, %.1f s)" % (len(reader.data), len(data), took))

    # What the stalled client had is a piece of the start, and then its connection ends.
    stalled.setblocking(True)
    stalled_reader = Reader(stalled)
    stalled_reader.start()
    check(wait_for(lambda: stalled_reader.ended), "the dropped client's connection ends")
    check(data.startswith(bytes(stalled_reader.data)) and len(stalled_reader.data) < len(data),
          "the dropped client got the start and nothing out of order (%d bytes)" % len(stalled_reader.data))

    # Typed input from a client reaches the device, through the monitor's send path.
    reading.sendall(b"AT+GMR\r")
    check(wait_for(lambda: b"AT+GMR\r" in device.heard), "a client's typed bytes reach the device", repr(device.heard))

    # The device goes on after the drop, and the client still gets it.
    device.send(b"still here\r\n")
    check(wait_for(lambda: reader.data.endswith(b"still here\r\n")), "the device keeps flowing to the client")

    code = monitor.stop()
    check(code == 0, "the monitor ends with 0 on SIGTERM (%s)" % code, "\n".join(monitor.lines))
    reading.close()
    stalled.close()


def local_share():
    folder = tempfile.mkdtemp(prefix="share-test-")
    path = os.path.join(folder, "board.sock")
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(path)
    stale.listen(1)
    stale.close()  # a monitor that ended without removing its file
    device = Device()
    monitor = Monitor(device.name, "--share", "unix:" + path)
    check(monitor.line(r"share: listening on unix:" + re.escape(path)) is not None, "a stale socket file is replaced",
          "\n".join(monitor.lines))
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(path)
    check(monitor.line(r"share: client 1 connected \(1 of 8\)") is not None, "a local client connects")
    reader = Reader(client)
    reader.start()
    device.send(b"hello\r\n")
    check(wait_for(lambda: reader.data == b"hello\r\n"), "the local client gets what the device sends")

    # A second monitor on the same path is refused, naming the option, while the first listens.
    second = subprocess.run([MONITOR, device.name, "--share", "unix:" + path], capture_output=True, text=True,
                            timeout=DEADLINE, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    check(second.returncode == 2 and second.stderr.strip() ==
          "monitor: --share unix:%s: another program is listening on this socket; give another path" % path,
          "a live socket is refused with exit code 2", second.stderr)

    code = monitor.stop()
    check(code == 0 and not os.path.exists(path), "the socket file is removed at the end (exit %s)" % code)
    client.close()
    os.rmdir(folder) if not os.listdir(folder) else None


two_clients_one_stalled()
local_share()
if failures:
    print("%d failed: %s" % (len(failures), ", ".join(failures)))
    sys.exit(1)
print("all passed")
