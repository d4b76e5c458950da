#!/usr/bin/env python3
"""The Linux side of a COM port under Wine, for the Windows device tests.

Wine maps a COM port to a Linux path through its registry (wine-run maps COM3..COM9 to links in the
prefix). This program points such a link at a pseudo-terminal whose master side it holds, and plays
the far end of the line:

  wine_peer.py serve --link LINK --com COMn [--other-link LINK2 --other-com COMm] -- PROGRAM [ARGS...]
      Runs PROGRAM (a Windows test under wine-run) with SERIAL_PEER_PORT (a TCP port on 127.0.0.1
      that answers the requests below) and SERIAL_PEER_COM (the port's name for CreateFileA), and
      exits with its exit status. With a second port, SERIAL_PEER_OTHER_COM names it: the number
      the device comes back as after "move".

  wine_peer.py portcat --link LINK --com COMn -- PROGRAM [ARGS...]
      Checks portcat end to end: PROGRAM is portcat.exe (under wine-run) without its device
      argument, which is added here.

Requests, one line each, answered by one line "ok ..." or "error ...":
  open               a fresh pseudo-terminal behind the link (the previous one is closed)
  attrs              the terminal's settings as the far end sees them: speed=19200 csize=8 ...
  write HEX          queues bytes to send to the port (sent in order, in the background)
  take N MS          up to N bytes that came from the port, waiting up to MS ms for all N
  hangup             sends what is queued, then closes the master side: the line hangs up
  unlink             closes the line and removes the link: the port names nothing
  move               closes the line, removes the link and opens a fresh line behind the other
                     link: the device came back under another COM number ("open" brings it back
                     to its own)
  ser2net            starts ser2net serving the line (a process of its own, on free local ports):
                     "ok rfc2217://127.0.0.1:P tcp://127.0.0.1:Q"
  ser2net-stop       ends ser2net: its connections drop
"""
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}


# Makes the terminal the controlling terminal of a session of its own and holds it until its input
# closes. The first session leader without one that opens a terminal gets it as its controlling
# terminal, and the hang-up then signals that session: without this holder the Wine server (which
# opens the device) would take it and be sent SIGHUP, which makes it dump all its objects.
HOLDER = """
import os, signal, sys
signal.signal(signal.SIGHUP, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDWR)
print("ready", flush=True)
sys.stdin.read()
"""


class Line:
    """One pseudo-terminal: the master side, with a reader and a writer thread."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()  # the slave stays open here, so the master never reads EIO
        self.slave_name = os.ttyname(self.slave)
        self.holder = subprocess.Popen([sys.executable, "-c", HOLDER, self.slave_name], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, start_new_session=True)
        if self.holder.stdout.readline() != b"ready\n":
            raise RuntimeError("the terminal's holder did not start")
        tmp = link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(self.slave_name, tmp)
        os.replace(tmp, link)
        self.received = bytearray()
        self.cond = threading.Condition()
        self.outgoing = []
        self.closing = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.reader.start()
        self.writer.start()

    def _read(self):
        while not self.closing:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            with self.cond:
                self.received += data
                self.cond.notify_all()

    def _write(self):
        while True:
            with self.cond:
                while not self.outgoing and not self.closing:
                    self.cond.wait()
                if not self.outgoing:
                    return
                data = self.outgoing[0]
            view = memoryview(data)
            while view:
                _, ready, _ = select.select([], [self.master], [], 0.05)
                if ready:
                    view = view[os.write(self.master, view[:4096]):]
            with self.cond:
                self.outgoing.pop(0)
                self.cond.notify_all()

    def write(self, data):
        with self.cond:
            self.outgoing.append(bytes(data))
            self.cond.notify_all()

    def take(self, count, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.received) < count and time.monotonic() < deadline:
                self.cond.wait(0.05)
            data = bytes(self.received[:count])
            del self.received[:count]
            return data

    def attrs(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(self.slave)
        csize = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
        # What cfmakeraw clears and that changes the bytes, by name, for a readable answer when one
        # is left on. IGNBRK (a break is dropped, not read as a zero byte) is answered on its own.
        cooked = [name for name, flags, bit in [
            ("BRKINT", iflag, termios.BRKINT),
            ("PARMRK", iflag, termios.PARMRK), ("ISTRIP", iflag, termios.ISTRIP),
            ("INLCR", iflag, termios.INLCR), ("IGNCR", iflag, termios.IGNCR),
            ("ICRNL", iflag, termios.ICRNL), ("OPOST", oflag, termios.OPOST),
            ("ECHO", lflag, termios.ECHO), ("ECHONL", lflag, termios.ECHONL),
            ("ICANON", lflag, termios.ICANON), ("ISIG", lflag, termios.ISIG),
            ("IEXTEN", lflag, termios.IEXTEN)] if flags & bit]
        fields = {
            "speed": SPEEDS.get(ispeed, ispeed), "ospeed": SPEEDS.get(ospeed, ospeed), "csize": csize,
            "parenb": int(bool(cflag & termios.PARENB)), "parodd": int(bool(cflag & termios.PARODD)),
            "cstopb": int(bool(cflag & termios.CSTOPB)), "crtscts": int(bool(cflag & termios.CRTSCTS)),
            "ignbrk": int(bool(iflag & termios.IGNBRK)), "ixon": int(bool(iflag & termios.IXON)),
            "ixoff": int(bool(iflag & termios.IXOFF)),
            "raw": ",".join(cooked) if cooked else "1",
        }
        return " ".join(f"{key}={value}" for key, value in fields.items())

    def hang_up(self):
        with self.cond:
            while self.outgoing:
                self.cond.wait(0.05)
        self.close()

    def close(self):
        with self.cond:
            self.closing = True
            self.cond.notify_all()
        self.reader.join()
        self.writer.join()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.holder.stdin.close()
        self.holder.wait()


class Ser2net:
    """ser2net serving a line's terminal on an RFC 2217 accepter and a raw one."""

    def __init__(self, device):
        self.folder = tempfile.mkdtemp(prefix="ser2net-peer-")
        ports = []
        for _ in range(2):
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            ports.append(probe.getsockname()[1])
            probe.close()
        self.rfc2217, self.raw = ports
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as out:
            for alias, accepter, port in (("rfc2217", "telnet(rfc2217),tcp", self.rfc2217), ("raw", "tcp", self.raw)):
                out.write(f"connection: &{alias}\n  accepter: {accepter},127.0.0.1,{port}\n"
                          f"  connector: serialdev,{device},9600n81,local\n  options:\n    kickolduser: true\n")
        self.process = subprocess.Popen(["ser2net", "-n", "-c", config, "-P", os.path.join(self.folder, "pid")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not (self.listening(self.rfc2217) and self.listening(self.raw)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("ser2net did not start")
            time.sleep(0.02)

    @staticmethod
    def listening(port):
        # The kernel's table, not a connection: ser2net would open the terminal for one.
        with open("/proc/net/tcp") as table:
            return any(f.split()[1].endswith(":%04X" % port) and f.split()[3] == "0A" for f in list(table)[1:])

    def names(self):
        return f"rfc2217://127.0.0.1:{self.rfc2217} tcp://127.0.0.1:{self.raw}"

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def serve(server, link, other_link):
    line = None
    ser2net = None
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        with conn, conn.makefile("rb") as requests:
            for raw in requests:
                words = raw.decode().split()
                if not words:
                    continue
                try:
                    if words[0] == "ser2net-stop":
                        if ser2net is not None:
                            ser2net.stop()
                            ser2net = None
                        answer = "ok"
                    elif words[0] == "open":
                        if ser2net is not None:
                            ser2net.stop()
                            ser2net = None
                        if line is not None:
                            line.close()
                        line = Line(link)
                        answer = "ok " + line.slave_name
                    elif words[0] in ("unlink", "move"):
                        if words[0] == "move" and other_link is None:
                            raise RuntimeError("no other port (--other-link)")
                        if line is not None:
                            line.close()
                            line = None
                        if os.path.lexists(link):
                            os.unlink(link)
                        if words[0] == "move":
                            line = Line(other_link)
                        answer = "ok" if line is None else "ok " + line.slave_name
                    elif line is None:
                        answer = "error no line open"
                    elif words[0] == "ser2net":
                        if ser2net is not None:
                            ser2net.stop()
                        ser2net = Ser2net(line.slave_name)
                        answer = "ok " + ser2net.names()
                    elif words[0] == "attrs":
                        answer = "ok " + line.attrs()
                    elif words[0] == "write":
                        line.write(bytes.fromhex(words[1] if len(words) > 1 else ""))
                        answer = "ok"
                    elif words[0] == "take":
                        answer = "ok " + line.take(int(words[1]), int(words[2]) / 1000).hex()
                    elif words[0] == "hangup":
                        line.hang_up()
                        line = None
                        answer = "ok"
                    else:
                        answer = "error unknown request " + words[0]
                except Exception as error:  # the test sees the reason instead of a dropped connection
                    answer = f"error {type(error).__name__}: {error}"
                conn.sendall((answer + "\n").encode())
        if ser2net is not None:
            ser2net.stop()
            ser2net = None
        if line is not None:  # the program ended its connection: its port closes with it
            line.close()
            line = None


def run_serve(link, com, program, other_link=None, other_com=None):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    threading.Thread(target=serve, args=(server, link, other_link), daemon=True).start()
    env = dict(os.environ, SERIAL_PEER_PORT=str(server.getsockname()[1]), SERIAL_PEER_COM="\\\\.\\" + com)
    if other_com is not None:
        env["SERIAL_PEER_OTHER_COM"] = "\\\\.\\" + other_com
    status = subprocess.call(program, env=env)
    server.close()
    return status


class Portcat:
    """A running portcat with a pipe on its standard input and files for its output and error.

    Files, not pipes: Wine's desktop process may hold a program's output open long after the program
    ends, and a reader of a pipe would wait for it."""

    def __init__(self, program, folder):
        self.out_path = os.path.join(folder, "portcat.out")
        self.err_path = os.path.join(folder, "portcat.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=out, stderr=err)

    def output(self):
        with open(self.out_path, "rb") as out:
            return out.read().decode()

    def error(self):
        with open(self.err_path, "rb") as err:
            return err.read().decode()

    def hex_until(self, count, timeout):
        """The hexadecimal byte values printed so far, once `count` have come or the time is up."""
        deadline = time.monotonic() + timeout
        while True:
            values = self.output().split()
            if len(values) >= count or time.monotonic() > deadline:
                return values
            time.sleep(0.05)


def run_portcat(link, com, program):
    failures = []

    def check(ok, what):
        print(("ok: " if ok else "FAILED: ") + what, flush=True)
        if not ok:
            failures.append(what)

    folder = tempfile.mkdtemp()
    line = Line(link)
    cat = Portcat(program + ["--baud", "19200", com], folder)
    try:
        # Typed text reaches the far end (and says that portcat is connected).
        cat.proc.stdin.write(b"hello\r\n")
        cat.proc.stdin.flush()
        check(line.take(7, 60) == b"hello\r\n", "a line typed on portcat's input reaches the far end")
        # Every byte value arrives, printed as hexadecimal values in order.
        sent = bytes(range(256))
        line.write(sent)
        values = cat.hex_until(256, 60)
        check(values == [f"{b:02x}" for b in sent], "all 256 byte values printed in order")
        attrs = line.attrs()
        fields = attrs.split()
        check("speed=19200" in fields and "csize=8" in fields, "the line runs at 19200 bit/s, 8 bits: " + attrs)
        # The far end hangs up: portcat says so and ends with status 1.
        line.hang_up()
        try:
            status = cat.proc.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        error = cat.error()
        check(status == 1 and "has gone away" in error,
              f"a hang-up ends portcat with status 1 (status {status}, said {error.strip()!r})")
    finally:
        if cat.proc.poll() is None:
            cat.proc.kill()
            cat.proc.wait()
        line.close()

    # A port that names no device: a message and status 2.
    missing = Portcat(program + ["COM42"], folder)
    missing.proc.stdin.close()
    status = missing.proc.wait(60)
    error = missing.error()
    check(status == 2 and "cannot open COM42" in error,
          f"a missing device: status 2 and a message (status {status}, said {error.strip()!r})")
    shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


def main(argv):
    if len(argv) < 6 or argv[0] not in ("serve", "portcat") or "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    options = dict(zip(argv[1:split:2], argv[2:split:2]))
    link, com, program = options["--link"], options["--com"], argv[split + 1:]
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if argv[0] == "serve":
        other_link = options.get("--other-link")
        if other_link is not None:
            os.makedirs(os.path.dirname(other_link), exist_ok=True)
        return run_serve(link, com, program, other_link, options.get("--other-com"))
    return run_portcat(link, com, program)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
