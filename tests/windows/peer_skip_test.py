#!/usr/bin/env python3
"""Checks how a Windows test program on a COM port of its own reports to CTest without its peer.

usage: peer_skip_test.py <build dir> <ctest> <program> -- <wine-run command...>

Run without a peer, the program (PeerTestMainTest.cpp, linked with the peer programs' main routine)
must exit with 0 when its test without the port passed, with 1 when that test failed, and with 77
(CTest's skip) only when nothing but the skipped test on the port was selected. And every peer
program of the build must be registered with SKIP_RETURN_CODE 77 and no SKIP_REGULAR_EXPRESSION,
which CTest would apply whatever the exit code: a failed program would show as skipped.
"""
import json
import os
import subprocess
import sys


def main(argv):
    split = argv.index("--")
    build, ctest, program = argv[:split]
    wine = argv[split + 1:]
    env = {k: v for k, v in os.environ.items() if not k.startswith("SERIAL_PEER_")}
    cases = [
        ("the test without the port passed", [], {}, 0),
        ("the test without the port failed", [], {"PEER_TEST_MAIN_FAIL": "1"}, 1),
        ("only the test on the port, skipped", ["--gtest_filter=OnThePort.*"], {}, 77),
    ]
    failed = False
    for what, args, extra, expected in cases:
        run = subprocess.run(wine + [program] + args, env=dict(env, **extra), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace")
        if run.returncode != expected:
            print(f"FAIL: {what}: exit code {run.returncode}, expected {expected}\n{run.stdout}")
            failed = True
        else:
            print(f"ok: {what}: exit code {run.returncode}")

    listing = subprocess.run([ctest, "--test-dir", build, "-N", "--show-only=json-v1"], stdout=subprocess.PIPE,
                             check=True, text=True)
    peers = 0
    registered = True
    for test in json.loads(listing.stdout)["tests"]:
        command = " ".join(test.get("command", []))
        if "wine_peer.py serve" not in command or "/serial-links/com" not in command:
            continue
        peers += 1
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "SKIP_REGULAR_EXPRESSION" in properties or str(properties.get("SKIP_RETURN_CODE")) != "77":
            print(f"FAIL: {test['name']}: skip properties {properties.get('SKIP_REGULAR_EXPRESSION')!r}, "
                  f"SKIP_RETURN_CODE {properties.get('SKIP_RETURN_CODE')!r}")
            registered = False
    if peers == 0:
        print("FAIL: no peer test program found in the build's tests")
        failed = True
    elif registered:
        print(f"ok: {peers} peer test programs skip by exit code only")
    else:
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
