#!/usr/bin/env python3
"""The built monitor's --send, --expect and --timeout without a display, against a scripted peer on
a pseudo-terminal: a match ends with 0, a time-out with 3 and a line naming the expectation and the
last text seen, a device that goes away with 1.

    send_expect_test.py MONITOR
"""
import os
import subprocess
import sys
import threading
import tty

MONITOR = os.path.abspath(sys.argv[1])
failures = []


def check(condition, what, detail=""):
    print(("ok: %s" if condition else "FAIL: %s\n" + detail) % what, flush=True)
    if not condition:
        failures.append(what)


class Modem(threading.Thread):
    """Answers "AT\\r" with "OK", "ATI\\r" with a version line; "HANG\\r" closes the line."""

    def __init__(self):
        super().__init__(daemon=True)
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.name = os.ttyname(slave)
        self.slave = slave
        self.heard = b""

    def run(self):
        buffer = b""
        while True:
            try:
                data = os.read(self.master, 1024)
            except OSError:
                return
            self.heard += data
            buffer += data
            while b"\r" in buffer:
                line, buffer = buffer.split(b"\r", 1)
                if line == b"AT":
                    os.write(self.master, b"AT\r\r\nOK\r\n")
                elif line == b"ATI":
                    os.write(self.master, b"ATI\r\r\nmodem v1.7\r\nOK\r\n")
                elif line == b"HANG":
                    os.close(self.master)
                    return


def monitor(device, *args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return subprocess.run([MONITOR, device, "-b", "115200"] + list(args), capture_output=True, text=True,
                          timeout=120, env=env)


modem = Modem()
modem.start()

p = monitor(modem.name, "--send", "AT\\r", "--expect", "OK", "--send", "ATI\\r", "--expect", r"v(\d+)\.\d",
            "--timeout", "20")
check(p.returncode == 0 and p.stderr == "", "two sends and two expectations in order end with 0", p.stderr)
check(b"AT\rATI\r" in modem.heard, "the sends reached the device in order", repr(modem.heard))
check("Jött:" in p.stdout, "the deliveries are shown on standard output as usual", p.stdout)

p = monitor(modem.name, "--send", "AT\\r", "--expect", "OK", "--expect", "CONNECT", "--timeout", "0.5")
check(p.returncode == 3 and
      p.stderr.strip() == 'monitor: --expect "CONNECT" (2 of 2) not seen within 0.5 s; last text seen: "\\r\\n"',
      "an expectation not met in time ends with 3 and says which and the last text", p.stderr)

p = monitor(modem.name, "--send", "HANG\\r", "--expect", "never", "--timeout", "60")
check(p.returncode == 1 and "never" not in p.stderr, "a device that goes away ends with 1", p.stderr)

# --send-file: every byte in order, paced: with --line-delay each line waits for the one before
# (a lower bound on the time, which a busy machine can only make longer).
import tempfile
import time
import signal

with tempfile.NamedTemporaryFile(suffix=".txt") as f:
    lines = [b"line %d %s\n" % (i, bytes(range(32, 127))) for i in range(5)]
    f.write(b"".join(lines) + bytes(range(256)))
    f.flush()
    modem = Modem()  # the last one hung up
    modem.start()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    start = time.monotonic()
    p = subprocess.Popen([MONITOR, modem.name, "--send-file", f.name, "--line-delay", "100"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = ""
    for line in p.stderr:
        said += line
        if "send-file: sent" in line:
            break
    took = time.monotonic() - start
    p.send_signal(signal.SIGTERM)
    _, rest = p.communicate(timeout=60)
    deadline = time.monotonic() + 30
    while len(modem.heard) < 256 + len(b"".join(lines)) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(modem.heard == b"".join(lines) + bytes(range(256)), "--send-file sends every byte in order",
          repr(modem.heard[:100]))
    check("sent %s, %d bytes in" % (os.path.basename(f.name), len(b"".join(lines)) + 256) in said and p.returncode == 0,
          "--send-file says the result and the monitor goes on until it is closed", said + rest)
    check(took >= 0.5, "--line-delay 100 holds five lines back at least 0.5 s", "%.2f s" % took)

    p = monitor(modem.name, "--send-file", "/nonexistent/file")
    check(p.returncode == 2 and p.stderr == "monitor: /nonexistent/file: No such file or directory\n",
          "a file that cannot be read is refused with 2, its path and why", p.stderr)

sys.exit(1 if failures else 0)
