#!/usr/bin/env python3
"""The built monitor plotting a pseudo-terminal's lines, on an X server (run under xvfb-run).

Starts `monitor <pty> --plot`, writes lines of two series to the pty until the window "Plot" shows
pixels of series 1's colour and of series 2's colour, or a generous deadline passes; then closes the
monitor with SIGTERM and expects exit code 0.

Usage: plot_program_test.py MONITOR [SCREENSHOT.png]  (the optional file gets the plot's picture)
"""
import os
import signal
import subprocess
import sys
import termios
import time
import tty

SERIES_1 = bytes((31, 119, 180))
SERIES_2 = bytes((214, 39, 40))
DEADLINE = 60.0


def plot_window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Plot$"],
                         capture_output=True, text=True, timeout=20)
    ids = out.stdout.split()
    return ids[0] if ids else None


def grab(window):
    """The window's pixels as RGB bytes (the part of it on the screen), or None."""
    shot = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=30)
    if shot.returncode != 0 or not shot.stdout or len(shot.stdout) % 3:
        return None
    return shot.stdout


def count(pixels, colour):
    n = 0
    for i in range(0, len(pixels), 3):
        if pixels[i:i + 3] == colour:
            n += 1
    return n


def main():
    monitor = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    proc = subprocess.Popen([monitor, path, "-b", "115200", "--plot"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    os.close(slave)
    try:
        start = time.monotonic()
        sample = 0
        found = None
        while time.monotonic() - start < DEADLINE and proc.poll() is None:
            # A sine-like wave and a ramp, 20 lines a round, split across writes.
            chunk = b""
            for _ in range(20):
                sample += 1
                chunk += b"%d,wave:%d\r\n" % (sample % 50, (sample * 7) % 100 - 50)
            os.write(master, chunk[:17])
            os.write(master, chunk[17:])
            termios.tcdrain(master)
            window = plot_window()
            if window and sample >= 200:
                pixels = grab(window)
                if pixels:
                    a, b = count(pixels, SERIES_1), count(pixels, SERIES_2)
                    if a > 100 and b > 100:
                        found = (a, b)
                        if screenshot:
                            subprocess.run(["import", "-silent", "-window", window, screenshot], timeout=30)
                        break
            time.sleep(0.1)
        if proc.poll() is not None:
            print("monitor ended early with", proc.returncode)
            return 1
        if not found:
            print("the window Plot did not show both series within", DEADLINE, "s")
            return 1
        print("plot: %d pixels of series 1, %d of series 2" % found)
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=30)
        if rc != 0:
            print("monitor exit code", rc)
            return 1
        return 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)


if __name__ == "__main__":
    sys.exit(main())
