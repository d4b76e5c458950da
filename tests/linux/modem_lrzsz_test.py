#!/usr/bin/env python3
"""The built monitor's XMODEM and YMODEM transfers against lrzsz (sx, sb, rx, rb) as the far end.

Two pseudo-terminal pairs: the monitor opens one pair's terminal, the lrzsz program runs with the
other's terminal as its standard input and output, and a relay thread of this script forwards the
bytes between the two masters. The relay can drop and corrupt bytes (each way on its own plan) or
send CAN CAN as a peer that gives up. Every received file is compared byte for byte.

    modem_lrzsz_test.py MONITOR [--bench]     --bench: 1 MB each way, timed (not a test)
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

MONITOR = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
DEADLINE = 180  # seconds for one transfer on a busy machine; a transfer that hangs fails here


class Relay(threading.Thread):
    """Forwards bytes between two pty masters; `fault(direction, data)` may change each chunk."""

    def __init__(self, a, b, fault=None):
        super().__init__(daemon=True)
        self.a, self.b, self.fault = a, b, fault
        self.stopping = False
        self.carried = [0, 0]

    def run(self):
        ends = {self.a: (self.b, 0), self.b: (self.a, 1)}
        while not self.stopping:
            ready, _, _ = select.select([self.a, self.b], [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue  # the other side has closed its terminal for now
                to, direction = ends[fd]
                self.carried[direction] += len(data)
                if self.fault:
                    data = self.fault(direction, data)
                while data:
                    try:
                        data = data[os.write(to, data):]
                    except OSError:
                        break


def pty_pair():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def run(monitor_args, peer_args, fault=None, peer_cwd=None, peer_ends=True, on_monitor=None):
    """Runs the monitor and the lrzsz program joined by a relay; answers (monitor rc, its stderr,
    peer rc, relay). Without `peer_ends` (the relay stood in for the peer) the peer is stopped once
    the monitor has ended."""
    m_master, m_slave, m_name = pty_pair()
    p_master, p_slave, _ = pty_pair()
    relay = Relay(m_master, p_master, fault)
    relay.start()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # Polled every 10 ms: the stop-and-wait protocols make one block a tick.
    if "--poll" not in monitor_args:
        monitor_args = monitor_args + ["--poll", "10"]
    monitor = subprocess.Popen([MONITOR, m_name, "-b", "115200"] + monitor_args, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if on_monitor:
        on_monitor(monitor)
    lines = []
    started = threading.Event()

    def collect():
        for line in monitor.stderr:
            lines.append(line)
            if "waiting for the" in line:
                started.set()
        started.set()
    reader = threading.Thread(target=collect, daemon=True)
    reader.start()
    # The peer starts once the monitor has the port open: what it sent before would be gone.
    started.wait(DEADLINE)
    peer = subprocess.Popen(peer_args, stdin=p_slave, stdout=p_slave, stderr=subprocess.DEVNULL,
                            cwd=peer_cwd)
    peer_rc = None
    try:
        monitor.wait(timeout=DEADLINE)
        reader.join(DEADLINE)
        if not peer_ends:
            peer.kill()
        peer_rc = peer.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        lines.append("(timed out)\n")
    finally:
        for process in (monitor, peer):
            if process.poll() is None:
                process.kill()
                process.wait()
        relay.stopping = True
        relay.join()
        for fd in (m_master, m_slave, p_master, p_slave):
            os.close(fd)
    return monitor.returncode, "".join(lines), peer_rc, relay


failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAIL: %s\n%s" % (what, detail), flush=True)
    else:
        print("ok: %s" % what, flush=True)


def data(size, seed):
    return random.Random(seed).randbytes(size)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def faulty(seed, rate):
    """Drops or corrupts, in the monitor's and the peer's direction alike, about one chunk in
    1/rate, a byte of it at a time."""
    rnd = random.Random(seed)
    state = {"faults": 0}

    def fault(direction, chunk):
        if state["faults"] < 6 and rnd.random() < rate:
            state["faults"] += 1
            i = rnd.randrange(len(chunk))
            if rnd.random() < 0.5:
                return chunk[:i] + chunk[i + 1:]
            return chunk[:i] + bytes([chunk[i] ^ 0x55]) + chunk[i + 1:]
        return chunk
    fault.state = state
    return fault


def tests(work):
    content = data(30 * 1024 + 77, 1)
    source = os.path.join(work, "source.bin")
    with open(source, "wb") as f:
        f.write(content)

    # Monitor sends, lrzsz receives.
    for name, args, peer in [
            ("xmodem (128, CRC) to rx", ["--xmodem-send", source], ["rx", "-c", "out-x.bin"]),
            ("xmodem (128, checksum) to rx", ["--xmodem-send", source], ["rx", "out-x.bin"]),
            ("xmodem-1k to rx", ["--xmodem-send", source, "--xmodem-1k"], ["rx", "-c", "out-x.bin"]),
            ("ymodem to rb", ["--ymodem-send", source], ["rb"])]:
        peer_dir = tempfile.mkdtemp(dir=work)
        rc, err, peer_rc, _ = run(args, peer, peer_cwd=peer_dir)
        out = os.path.join(peer_dir, "source.bin" if peer[0] == "rb" else "out-x.bin")
        got = read(out) if os.path.exists(out) else b""
        exact = got == content if peer[0] == "rb" else (got[:len(content)] == content and
                                                        set(got[len(content):]) <= {0x1A})
        check(rc == 0 and peer_rc == 0 and exact, "monitor %s" % name, err)
        check("sent 1 file" in err, "monitor %s says the result in words" % name, err)

    # lrzsz sends, the monitor receives.
    second = data(3000, 2)
    with open(os.path.join(work, "second.txt"), "wb") as f:
        f.write(second)
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    for name, peer, mode in [("sx (CRC)", ["sx", source], "x"), ("sx -k (1K)", ["sx", "-k", source], "x"),
                             ("sb, a batch of three", ["sb", source, os.path.join(work, "second.txt"), empty], "y")]:
        into = tempfile.mkdtemp(dir=work)
        target = os.path.join(into, "got.bin")
        args = ["--xmodem-receive", target] if mode == "x" else ["--ymodem-receive", into]
        rc, err, peer_rc, _ = run(args, peer)
        if mode == "x":
            got = read(target) if os.path.exists(target) else b""
            exact = got[:len(content)] == content and set(got[len(content):]) <= {0x1A}
        else:
            names = sorted(os.listdir(into))
            exact = names == ["empty", "second.txt", "source.bin"] and \
                read(os.path.join(into, "source.bin")) == content and \
                read(os.path.join(into, "second.txt")) == second and read(os.path.join(into, "empty")) == b""
        check(rc == 0 and peer_rc == 0 and exact, "monitor receives from %s" % name,
              err + " files: %s" % os.listdir(into))
        check(not [n for n in os.listdir(into) if ".part-" in n], "no partial file left from %s" % name)

    # A YMODEM name that exists is not overwritten: the new file gets ".1".
    into = tempfile.mkdtemp(dir=work)
    with open(os.path.join(into, "second.txt"), "wb") as f:
        f.write(b"keep me")
    rc, err, peer_rc, _ = run(["--ymodem-receive", into], ["sb", os.path.join(work, "second.txt")])
    check(rc == 0 and read(os.path.join(into, "second.txt")) == b"keep me" and
          read(os.path.join(into, "second.txt.1")) == second and "second.txt.1 (second.txt exists)" in err,
          "an existing name is kept and the file saved beside it", err)

    # Through a relay that drops and corrupts bytes, each way.
    for seed in (3, 4):
        fault = faulty(seed, 0.05)
        peer_dir = tempfile.mkdtemp(dir=work)
        rc, err, peer_rc, _ = run(["--ymodem-send", source], ["rb"], fault=fault, peer_cwd=peer_dir)
        out = os.path.join(peer_dir, "source.bin")
        check(rc == 0 and peer_rc == 0 and os.path.exists(out) and read(out) == content and fault.state["faults"] > 0,
              "ymodem to rb through a faulty line (seed %d, %d faults)" % (seed, fault.state["faults"]), err)
        fault = faulty(seed + 10, 0.05)
        into = tempfile.mkdtemp(dir=work)
        rc, err, peer_rc, _ = run(["--ymodem-receive", into], ["sb", source], fault=fault)
        got = os.path.join(into, "source.bin")
        check(rc == 0 and peer_rc == 0 and os.path.exists(got) and read(got) == content and fault.state["faults"] > 0,
              "ymodem from sb through a faulty line (seed %d, %d faults)" % (seed, fault.state["faults"]), err)

    # A peer that gives up: after some blocks the relay sends CAN CAN to the monitor in the peer's
    # place; the monitor fails with 1, says why and keeps no partial file.
    def cancel_after(limit):
        state = {"seen": 0}

        def fault(direction, chunk):
            if direction == 1:
                state["seen"] += len(chunk)
                if state["seen"] > limit:
                    return b"\x18" * 8
            return chunk
        return fault
    into = tempfile.mkdtemp(dir=work)
    rc, err, _, _ = run(["--ymodem-receive", into], ["sb", source], fault=cancel_after(8000),
                    peer_ends=False)
    check(rc == 1 and "the sender cancelled" in err and os.listdir(into) == [],
          "a sender's CAN CAN ends the receive with 1 and no file", err + str(os.listdir(into)))

    def cancel_answers(direction, chunk):
        return b"\x18\x18" if direction == 1 and b"\x06" in chunk else chunk
    rc, err, _, _ = run(["--xmodem-send", source], ["rx", "-c", os.path.join(tempfile.mkdtemp(dir=work), "x")],
                        fault=cancel_answers, peer_ends=False)
    check(rc == 1 and "the receiver cancelled" in err, "a receiver's CAN CAN ends the send with 1", err)

    # The monitor closed (SIGTERM) in the middle of a receive: it cancels (CAN CAN reaches the
    # sender), ends with 1 and leaves no partial file.
    import signal
    state = {"seen": 0, "monitor": None, "cans": 0}

    def terminate_midway(direction, chunk):
        if direction == 1:
            state["seen"] += len(chunk)
            if state["seen"] > 8000 and state["monitor"] and state["monitor"].poll() is None:
                state["monitor"].send_signal(signal.SIGTERM)
        else:
            state["cans"] += chunk.count(b"\x18")
        return chunk
    into = tempfile.mkdtemp(dir=work)
    rc, err, _, _ = run(["--ymodem-receive", into], ["sb", source], fault=terminate_midway, peer_ends=False,
                        on_monitor=lambda m: state.update(monitor=m))
    check(rc == 1 and "failed after" in err and "the monitor was closed" in err and state["cans"] >= 2 and
          os.listdir(into) == [], "closing the monitor mid-transfer cancels it, ends with 1, keeps nothing",
          err + str(state) + str(os.listdir(into)))

    # Errors before anything starts: exit 2, the path and why.
    for args, says in [(["--xmodem-send", os.path.join(work, "missing")], "missing: No such file or directory"),
                       (["--xmodem-receive", source], "source.bin: exists already"),
                       (["--ymodem-receive", source], "source.bin: not a folder")]:
        p = subprocess.run([MONITOR, "/dev/null"] + args, capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(p.returncode == 2 and says in p.stderr and p.stderr.count("\n") == 1,
              "refused before the start: %s" % says, p.stderr)


def bench(work):
    content = data(1024 * 1024, 9)
    source = os.path.join(work, "mb.bin")
    with open(source, "wb") as f:
        f.write(content)
    for name, args, peer in [("XMODEM-1K to rx", ["--xmodem-send", source, "--xmodem-1k"], ["rx", "-c", "o.bin"]),
                             ("YMODEM to rb", ["--ymodem-send", source], ["rb"])]:
        for poll in ("50", "5"):
            d = tempfile.mkdtemp(dir=work)
            start = time.monotonic()
            rc, err, peer_rc, _ = run(args + ["--poll", poll], peer, peer_cwd=d)
            took = time.monotonic() - start
            out = os.path.join(d, "o.bin" if peer[0] == "rx" else "mb.bin")
            same = read(out)[:len(content)] == content
            print("%-16s --poll %-2s rc %d/%d exact %s: %.1f s, %.0f KiB/s" %
                  (name, poll, rc, peer_rc, same, took, len(content) / 1024 / took), flush=True)
    for poll in ("50", "5"):
        d = tempfile.mkdtemp(dir=work)
        start = time.monotonic()
        rc, err, peer_rc, _ = run(["--xmodem-receive", os.path.join(d, "in.bin"), "--poll", poll],
                                  ["sx", "-k", source])
        took = time.monotonic() - start
        same = read(os.path.join(d, "in.bin"))[:len(content)] == content
        print("from sx -k       --poll %-2s rc %d/%d exact %s: %.1f s, %.0f KiB/s" %
              (poll, rc, peer_rc, same, took, len(content) / 1024 / took), flush=True)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as work:
        if "--bench" in sys.argv:
            bench(work)
            sys.exit(0)
        tests(work)
    sys.exit(1 if failures else 0)
