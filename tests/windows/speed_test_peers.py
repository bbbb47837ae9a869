#!/usr/bin/env python3
"""Runs the speed-test window's wine tests that need the stand-in measuring service
(tests/data/speedtest/speed_peer.py), started here outside wine on loopback over plain HTTP; its address
and control file go to the tests in the environment.

speed_test_peers.py WINE_RUN UI_TESTS_EXE RESULTS_DIR

Exit 1 on any failure.
"""
import os
import subprocess
import sys
import tempfile

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "speedtest", "speed_peer.py")


def main():
    wine_run, exe, results = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        control = os.path.join(tmp, "control.json")
        with open(control, "w") as f:
            f.write("{}")
        peer = subprocess.Popen([sys.executable, PEER, "serve", "--log", os.path.join(tmp, "requests.log"),
                                 "--control", control], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = peer.stdout.readline()
        if not line.startswith("READY "):
            raise SystemExit(f"stand-in did not start: {line!r}")
        # Wine sees the Linux file system as drive Z:.
        env = dict(os.environ, KOVALIX_SPEED_PEER=f"http://127.0.0.1:{line.split()[1]}",
                   KOVALIX_SPEED_CONTROL="Z:" + control.replace("/", "\\"))
        try:
            rc = subprocess.run([wine_run, exe, "--gtest_filter=SpeedTestPeerTest.*",
                                 f"--gtest_output=xml:Z:{results}/speed_test_peers.xml"], env=env).returncode
        finally:
            peer.stdin.close()
            peer.wait(10)
        if rc != 0:
            print(f"speed_test_peers: the wine test failed ({rc})")
        return 1 if rc else 0


if __name__ == "__main__":
    sys.exit(main())
