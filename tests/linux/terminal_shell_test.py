#!/usr/bin/env python3
"""The built monitor's --terminal on a device that runs a shell, used in tmux as a person uses
picocom: bash -i with a colour prompt on one pseudo-terminal, a cable to a second one that the
monitor opens, and the monitor in a tmux pane whose keys the test types. A command runs, Tab
completes a file name, Ctrl-C interrupts `sleep 100`, the quit key ends the monitor with 0, and the
pane's terminal settings after (stty -g) are those before.

    terminal_shell_test.py MONITOR [TRANSCRIPT]

With TRANSCRIPT, the captured screen (with its colours) and the settings are written there.
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

MONITOR = os.path.abspath(sys.argv[1])
TRANSCRIPT = sys.argv[2] if len(sys.argv) > 2 else None
DEADLINE = 30  # seconds for each thing to show; a busy machine is slow, not wrong
failures = []


def check(condition, what, detail=""):
    print(("ok: %s" if condition else "FAIL: %s\n" + detail) % what, flush=True)
    if not condition:
        failures.append(what)


class ShellDevice(threading.Thread):
    """bash -i on a terminal of its own (the device's console), and a cable from it to the serial
    side: a pseudo-terminal whose slave the monitor opens as its device."""

    def __init__(self, home):
        super().__init__(daemon=True)
        self.serial, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave  # kept open: the device stays there while the monitor opens and closes it
        env = {"HOME": home, "PATH": os.environ["PATH"], "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "PS1": r"\[\e[1;32m\]device\[\e[0m\]:\[\e[1;34m\]\w\[\e[0m\]\$ "}
        self.pid, self.console = pty.fork()
        if self.pid == 0:
            os.chdir(home)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.running = True

    def run(self):
        ends = {self.serial: self.console, self.console: self.serial}
        while self.running:
            ready, _, _ = select.select(list(ends), [], [], 0.2)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return
                if not data:
                    return
                os.write(ends[fd], data)

    def runs(self, name):
        """True once the shell runs a program `name` (a child of its own), within the deadline."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % entry) as stat:
                        fields = stat.read()
                except (OSError, ValueError):
                    continue
                comm = fields[fields.find("(") + 1:fields.rfind(")")]
                parent = fields[fields.rfind(")") + 2:].split()[1]
                if comm == name and parent == str(self.pid):
                    return True
            time.sleep(0.05)
        return False

    def stop(self):
        self.running = False
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


class Pane:
    """A tmux server of the test's own, one pane of 100 by 30 running `command`."""

    def __init__(self, socket, command):
        self.tmux = ["tmux", "-S", socket]
        subprocess.run(self.tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30", command],
                       check=True, env=dict(os.environ, TERM="xterm-256color"))

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys"] + list(keys), check=True)

    def screen(self, colours=False):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-J"] + (["-e"] if colours else []),
                              check=True, capture_output=True, text=True).stdout

    def shows(self, text, after=""):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            screen = self.screen()
            start = screen.rfind(after) if after else 0
            if start >= 0 and text in screen[start:]:
                return True
            time.sleep(0.1)
        return False

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def wait_for_file(path):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return open(path).read().strip()
        time.sleep(0.1)
    return None


def main():
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 77
    folder = tempfile.mkdtemp(prefix="terminal-shell-")
    home = os.path.join(folder, "home")
    os.mkdir(home)
    open(os.path.join(home, "sample-readings.csv"), "w").close()
    device = ShellDevice(home)
    device.start()
    before, after, code = (os.path.join(folder, name) for name in ("before", "after", "code"))
    command = ("stty -g > {b}; {m} -t {d} -b 115200; echo $? > {c}; stty -g > {a}; "
               "echo; echo \"monitor ended: $(cat {c}); stty -g: $(cat {a})\"; exec sleep 600"
               .format(b=before, m=MONITOR, d=device.path, c=code, a=after))
    pane = Pane(os.path.join(folder, "tmux"), command)
    try:
        check(pane.shows("lists the commands"), "the monitor says hello", pane.screen())
        pane.keys("Enter")
        check(pane.shows("device:~"), "the device's prompt shows", pane.screen())
        pane.keys("echo hello from the device", "Enter")
        check(pane.shows("hello from the device\n", after="echo hello"), "a command runs", pane.screen())
        pane.keys("ls sam", "Tab")
        check(pane.shows("ls sample-readings.csv"), "Tab completes the file name", pane.screen())
        pane.keys("Enter")
        check(pane.shows("sample-readings.csv\n", after="ls sample"), "the completed command runs", pane.screen())
        pane.keys("sleep 100", "Enter")
        check(device.runs("sleep"), "sleep runs on the device")
        pane.keys("C-c")
        check(pane.shows("^C", after="sleep 100"), "Ctrl-C reaches the device", pane.screen())
        pane.keys("echo back at the prompt", "Enter")
        check(pane.shows("back at the prompt\n", after="echo back"), "the prompt is back after Ctrl-C", pane.screen())
        pane.keys("printf '\\033[31mred\\033[0m plain\\n'", "Enter")
        check(pane.shows("red plain"), "the device's colours", pane.screen())
        pane.keys("Up", "Enter")  # the arrow's escape sequence: the shell's history
        end = time.monotonic() + DEADLINE
        while pane.screen().count("red plain") < 2 and time.monotonic() < end:
            time.sleep(0.1)
        check(pane.screen().count("red plain") == 2, "Up recalls the last command", pane.screen())
        shown = pane.screen(colours=True)
        check("\x1b[31mred" in shown and "\x1b[32mdevice" in shown, "the colours reach the terminal as colours",
              repr(shown))
        pane.keys("C-l")  # the device clears the screen: an escape sequence the pane obeys
        end = time.monotonic() + DEADLINE
        while "echo hello" in pane.screen() and time.monotonic() < end:
            time.sleep(0.1)
        check("echo hello" not in pane.screen() and "device:~" in pane.screen(), "Ctrl-L clears the screen",
              pane.screen())
        pane.keys("C-t", "q")
        check(wait_for_file(code) == "0", "the quit key ends the monitor with 0", pane.screen())
        settings_before, settings_after = open(before).read().strip(), wait_for_file(after)
        check(settings_before == settings_after, "the terminal's settings are those before",
              "before %s\nafter  %s" % (settings_before, settings_after))
        if TRANSCRIPT:
            with open(TRANSCRIPT, "w") as out:
                out.write("stty -g before: %s\nstty -g after:  %s\nexit code: %s\n\n" %
                          (settings_before, settings_after, open(code).read().strip()))
                out.write(shown.rstrip("\n") + "\n")
                check(pane.shows("monitor ended"), "the pane shows the end", pane.screen())
                out.write("--- Ctrl-L, then the quit key ---\n" + pane.screen(colours=True).rstrip("\n") + "\n")
    finally:
        pane.close()
        device.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


sys.exit(main())
