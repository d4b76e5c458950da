#!/usr/bin/env python3
"""monitor.com's runs on a COM port under Wine: an XMODEM and a YMODEM transfer each way against
lrzsz (sx, sb, rx, rb) as the far end, every file compared byte for byte, and --send/--expect's
match (exit 0) and time-out (exit 3).

Wine maps the COM port to a link; this script points it at a pseudo-terminal whose master side it
holds (wine_peer.Line) and relays it to the lrzsz program: the program reads a pseudo-terminal of
its own and writes to a pipe (as the Linux transfers' test has it: lrzsz's flushes would throw away
what it wrote on a pseudo-terminal). The monitor's standard error goes to a file, read while it
runs: the peer starts once the monitor says it waits for it.

    wine_runs_test.py [--bench POLL] --link LINK --com COMn -- WINE-RUN PREFIX MONITOR.COM

--bench POLL: not a test; 1 MiB each way (XMODEM-1K to rx, YMODEM to rb, XMODEM-1K from sx -k)
three times at --poll POLL, and the median time and rate of each.
"""
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_peer  # noqa: E402

DEADLINE = 120  # seconds for one run on a busy machine; a run that hangs fails here
PEER_TIMEOUT = 600  # lrzsz's own time-out in tenths of a second: a starved peer does not give up
failures = []


def check(condition, what, detail=""):
    print(("ok: %s" if condition else "FAIL: %s\n" + detail) % what, flush=True)
    if not condition:
        failures.append(what)


class Relay(threading.Thread):
    """Carries the COM port's bytes (the Wine side's line) to `to_peer` and `from_peer`'s to the port;
    without a peer, `answer(data)` gives the bytes to send back."""

    def __init__(self, line, to_peer=None, from_peer=None, answer=None):
        super().__init__(daemon=True)
        self.line, self.to_peer, self.from_peer, self.answer = line, to_peer, from_peer, answer
        self.stopping = False

    def run(self):
        line = self.line
        with line.cond:
            line.received.clear()  # what an earlier run left
        while not self.stopping:
            with line.cond:
                data = bytes(line.received)
                line.received.clear()
            if data and self.to_peer is not None:
                view = memoryview(data)
                while view:
                    view = view[os.write(self.to_peer, view):]
            if data and self.answer is not None:
                line.write(self.answer(data))
            ready = []
            if self.from_peer is not None:
                ready, _, _ = select.select([self.from_peer], [], [], 0.01)
            else:
                time.sleep(0.01)
            if ready:
                chunk = os.read(self.from_peer, 4096)
                if not chunk:
                    self.from_peer = None
                    continue
                line.write(chunk)


def monitor(program, args, started=None):
    """Runs monitor.com with `args`; `started()` once it says it waits. Answers (rc, its stderr)."""
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(program + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        began = time.monotonic()
        told = started is None
        try:
            while process.poll() is None and time.monotonic() - began < DEADLINE:
                if not told:
                    err.seek(0)
                    if b"waiting for the" in err.read():
                        told = True
                        started()
                time.sleep(0.05)
            if process.poll() is None:
                process.kill()
        finally:
            process.wait()
        err.seek(0)
        return process.returncode, err.read().decode(errors="replace")


def transfer(program, line, args, peer_args, peer_cwd):
    """The monitor with `args` against lrzsz's `peer_args`: answers (monitor rc, stderr, peer rc)."""
    p_master, p_slave = os.openpty()
    tty.setraw(p_slave)
    p_out, p_out_w = os.pipe()
    relay = Relay(line, to_peer=p_master, from_peer=p_out)
    relay.start()
    peer = []

    def start_peer():
        peer.append(subprocess.Popen(peer_args[:1] + ["-t", str(PEER_TIMEOUT)] + peer_args[1:], stdin=p_slave,
                                     stdout=p_out_w, stderr=subprocess.DEVNULL, cwd=peer_cwd))
    rc, err = monitor(program, args, start_peer)
    peer_rc = None
    if peer:
        try:
            peer_rc = peer[0].wait(timeout=30)
        except subprocess.TimeoutExpired:
            peer[0].kill()
            peer[0].wait()
    relay.stopping = True
    relay.join()
    for fd in (p_master, p_slave, p_out, p_out_w):
        os.close(fd)
    return rc, err, peer_rc


def read(path):
    with open(path, "rb") as f:
        return f.read()


def bench(program, line, com, work, poll):
    content = random.Random(9).randbytes(1 << 20)
    source = os.path.join(work, "big.bin")
    with open(source, "wb") as f:
        f.write(content)
    port = [com, "-b", "115200", "--poll", str(poll)]
    for name, args, peer in [("XMODEM-1K, monitor to rx -c", ["--xmodem-send", source, "--xmodem-1k"],
                              ["rx", "-c", "out.bin"]),
                             ("YMODEM, monitor to rb", ["--ymodem-send", source], ["rb"]),
                             ("XMODEM-1K, sx -k to the monitor", ["--xmodem-receive", "got.bin"], ["sx", "-k", source])]:
        times = []
        for _ in range(3):
            peer_dir = tempfile.mkdtemp(dir=work)
            receive = args[0] == "--xmodem-receive"
            run_args = ["--xmodem-receive", os.path.join(peer_dir, "got.bin")] if receive else args
            began = time.monotonic()
            rc, err, peer_rc = transfer(program, line, port + run_args, peer, peer_dir)
            times.append(time.monotonic() - began)
            out = os.path.join(peer_dir, "got.bin" if receive else "big.bin" if peer[0] == "rb" else "out.bin")
            got = read(out) if os.path.exists(out) else b""
            if rc != 0 or peer_rc != 0 or got[:len(content)] != content:
                print("FAIL: %s (rc %s, peer %s)\n%s" % (name, rc, peer_rc, err), flush=True)
                return 1
        median = sorted(times)[1]
        print("%s: median %.1f s (%s), %.0f KiB/s" % (name, median, ", ".join("%.1f" % t for t in times),
                                                      1024 / median), flush=True)
    return 0


def main(argv):
    bench_poll = None
    if argv[1] == "--bench":
        bench_poll = int(argv[2])
        argv = argv[:1] + argv[3:]
    split = argv.index("--")
    options = dict(zip(argv[1:split:2], argv[2:split:2]))
    link, com, program = options["--link"], options["--com"], argv[split + 1:]
    # The prefix is made on its first use, and its links with it: the line's link comes after.
    subprocess.run(program + ["--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    line = wine_peer.Line(link)
    work = tempfile.mkdtemp()
    if bench_poll is not None:
        try:
            return bench(program, line, com, work, bench_poll)
        finally:
            line.close()
    port = [com, "-b", "115200", "--poll", "10"]
    # Past one 1K block and not a whole number of 128-byte blocks: the padding and the last short
    # block both show.
    content = random.Random(7).randbytes(3 * 1024 + 77)
    source = os.path.join(work, "source.bin")
    with open(source, "wb") as f:
        f.write(content)
    try:
        # The monitor sends.
        for name, args, peer in [("xmodem-1k to rx", ["--xmodem-send", source, "--xmodem-1k"], ["rx", "-c", "out.bin"]),
                                 ("ymodem to rb", ["--ymodem-send", source], ["rb"])]:
            peer_dir = tempfile.mkdtemp(dir=work)
            rc, err, peer_rc = transfer(program, line, port + args, peer, peer_dir)
            out = os.path.join(peer_dir, "source.bin" if peer[0] == "rb" else "out.bin")
            got = read(out) if os.path.exists(out) else b""
            # XMODEM pads its last block with SUB; YMODEM gives the size.
            exact = got == content if peer[0] == "rb" else (got[:len(content)] == content and
                                                            set(got[len(content):]) <= {0x1A})
            check(rc == 0 and peer_rc == 0 and exact, "monitor.com %s: the file arrives whole" % name,
                  "rc %s, peer %s, %d of %d bytes\n%s" % (rc, peer_rc, len(got), len(content), err))
            check("sent 1 file" in err, "monitor.com %s says the result in words" % name, err)
            print("  " + err.strip().splitlines()[-1], flush=True)

        # The monitor receives.
        for name, args, peer, saved in [
                ("xmodem from sx", ["--xmodem-receive", os.path.join(work, "got-x.bin")], ["sx", source],
                 os.path.join(work, "got-x.bin")),
                ("ymodem from sb", ["--ymodem-receive", os.path.join(work, "inbox")], ["sb", source],
                 os.path.join(work, "inbox", "source.bin"))]:
            if args[0] == "--ymodem-receive":
                os.makedirs(args[1])
            rc, err, peer_rc = transfer(program, line, port + args, peer, work)
            got = read(saved) if os.path.exists(saved) else b""
            exact = got == content if peer[0] == "sb" else (got[:len(content)] == content and
                                                            set(got[len(content):]) <= {0x1A})
            check(rc == 0 and peer_rc == 0 and exact, "monitor.com %s: the file is kept whole" % name,
                  "rc %s, peer %s, %d of %d bytes\n%s" % (rc, peer_rc, len(got), len(content), err))
            leftovers = [n for n in os.listdir(os.path.dirname(saved)) if ".part-" in n]
            check("received 1 file" in err and not leftovers,
                  "monitor.com %s: the result in words, no partial file left" % name, err + repr(leftovers))

        # A file that cannot be read is refused like a bad option, before any port opens.
        rc, err = monitor(program, port + ["--xmodem-send", os.path.join(work, "missing.bin")])
        check(rc == 2 and "missing.bin" in err, "a missing file ends with 2 and names the path", err)

        # --send and --expect against a modem that answers AT with OK.
        modem = Relay(line, answer=lambda data: b"\r\nOK\r\n" if b"AT\r" in data else b"")
        modem.start()
        rc, err = monitor(program, port + ["--send", "AT\\r", "--expect", "OK", "--timeout", "20"])
        check(rc == 0, "monitor.com --send/--expect: a match ends with 0", err)
        rc, err = monitor(program, port + ["--send", "AT\\r", "--expect", "OK", "--expect", "CONNECT",
                                           "--timeout", "1"])
        check(rc == 3 and '--expect "CONNECT" (2 of 2) not seen within 1 s' in err,
              "monitor.com --send/--expect: a time-out ends with 3 and says which", err)
        modem.stopping = True
        modem.join()
    finally:
        line.close()
    print("%d failed" % len(failures) if failures else "all passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
