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

sys.exit(1 if failures else 0)
