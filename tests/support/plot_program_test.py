#!/usr/bin/env python3
"""A built monitor plotting a pseudo-terminal's lines, on an X server (run it under xvfb-run).

    plot_program_test.py [--screenshot FILE] [--link LINK --device NAME] [--kill] -- PROGRAM [ARGS...]

Makes a pseudo-terminal, starts `PROGRAM ARGS... DEVICE --plot` (DEVICE the terminal's path, or
NAME when --link makes LINK a symbolic link to the terminal, as a Wine COM port is), writes lines of
two series to it until the window "Plot" shows pixels of series 1's colour and of series 2's colour
(looked at with xdotool and ImageMagick's import), or a generous deadline passes. Then the program is
closed: with SIGTERM, expecting exit code 0, or with --kill by ending its process group (a program
under Wine, which takes no signal). --screenshot saves the window's picture.
"""
import argparse
import os
import signal
import subprocess
import sys
import termios
import time
import tty

SERIES_1 = bytes((31, 119, 180))
SERIES_2 = bytes((214, 39, 40))
DEADLINE = 90.0


def plot_window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Plot$"],
                         capture_output=True, text=True, timeout=30)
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--screenshot")
    parser.add_argument("--link")
    parser.add_argument("--device")
    parser.add_argument("--kill", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    if args.link:
        if os.path.lexists(args.link):
            os.remove(args.link)
        os.makedirs(os.path.dirname(args.link), exist_ok=True)
        os.symlink(device, args.link)
        device = args.device
    proc = subprocess.Popen(args.command + [device, "--plot"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, start_new_session=True)
    try:
        start = time.monotonic()
        sample = 0
        found = None
        while time.monotonic() - start < DEADLINE and proc.poll() is None:
            # A ramp and a saw, 20 lines a round, a line split across two writes.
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
                        if args.screenshot:
                            subprocess.run(["import", "-silent", "-window", window, args.screenshot], timeout=30)
                        break
            time.sleep(0.1)
        if proc.poll() is not None:
            print("the monitor ended early with", proc.returncode)
            return 1
        if not found:
            print("the window Plot did not show both series within", DEADLINE, "s")
            return 1
        print("Plot: %d pixels of series 1, %d of series 2" % found)
        if args.kill:
            return 0
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=30)
        if rc != 0:
            print("the monitor's exit code:", rc)
            return 1
        return 0
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        os.close(master)
        if args.link and os.path.lexists(args.link):
            os.remove(args.link)


if __name__ == "__main__":
    sys.exit(main())
