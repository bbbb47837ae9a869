#!/usr/bin/env python3
"""The speed test's figures on a link of known rate, and its transfer cost under wine.

Accuracy (root): for each rate (default 10, 20 and 80 Mbit/s) a namespace pair of its own whose link tbf holds
to the rate in both directions; the stand-in measuring service (tests/data/speedtest/speed_peer.py,
plain HTTP) in the far namespace. In the near one, curl's goodput of a 64 MiB GET and a 32 MiB POST, and
the speed test's average and maximum over the same transfers through our session (kovalix_bench
BM_ShapedLinkRates of the optimised native build; both as the bytes crossed the link).
Prints each figure as a ratio of curl's, and fails when an upload figure is above 1.1 of the set rate or
more than 10 % away from curl's.

Cost under wine (with --win-bench): the 64 MiB download through our session against a bare WinHTTP read
loop with a 64 KiB buffer, from the stand-in on loopback (kovalix_win_bench; its summary prints the ratio
of CPU per MiB).

    bench/speed_accuracy.py [--bench build/native-release/bench/kovalix_bench] [--rates 10,20,80]
                            [--win-bench build/win64/bench/win/kovalix_win_bench.exe]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import e2e_lib as e2e  # noqa: E402

PEER = os.path.join(REPO, "tests", "data", "speedtest", "speed_peer.py")
PORT = 8080
MiB = 1024 * 1024


def start_peer(argv, tmp):
    control = os.path.join(tmp, "control.json")
    with open(control, "w") as f:
        f.write("{}")
    peer = subprocess.Popen(argv + ["/usr/bin/python3", PEER, "serve", "--log", os.path.join(tmp, "peer.log"),
                                    "--control", control] + (["--bind", e2e.FAR_V4, "--port", str(PORT)] if argv else []),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = peer.stdout.readline()
    if not line.startswith("READY "):
        raise SystemExit(f"the stand-in did not start: {line!r}")
    return peer, int(line.split()[1])


def stop(peer):
    peer.stdin.close()
    peer.wait(10)


def accuracy(bench, rate, tmp):
    net = e2e.NetworkPair(f"sacc{rate}", ipv6=False)
    try:
        net.create()
        for ns, link in ((net.far, net.far_link), (net.near, net.near_link)):
            e2e.run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", link, "root", "tbf", "rate", f"{rate}mbit",
                     "burst", "64kb", "latency", "100ms"])
        peer, _ = start_peer(["ip", "netns", "exec", net.far], tmp)
        try:
            url = f"http://{e2e.FAR_V4}:{PORT}"
            near = ["ip", "netns", "exec", net.near]
            zeros = os.path.join(tmp, "zeros")
            with open(zeros, "wb") as f:
                f.truncate(32 * MiB)
            curl_down = float(e2e.run(near + ["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}",
                                              f"{url}/__down?measId=1&bytes={64 * MiB}"], timeout=300).stdout)
            curl_up = float(e2e.run(near + ["curl", "-s", "-o", "/dev/null", "-X", "POST", "-T", zeros, "-w",
                                            "%{speed_upload}", f"{url}/__up?measId=2"], timeout=300).stdout)
            out = e2e.run(near + ["env", f"KOVALIX_SPEED_URL={url}", bench, "--benchmark_filter=BM_ShapedLinkRates",
                                  "--benchmark_format=json"], timeout=600).stdout
            ours = {b["name"]: b for b in json.loads(out)["benchmarks"]}
        finally:
            stop(peer)
    finally:
        net.remove()
    down = ours["BM_ShapedLinkRates/upload:0/iterations:1"]
    up = ours["BM_ShapedLinkRates/upload:1/iterations:1"]
    set_bps = rate * 1e6 / 8
    print(f"{rate} Mbit/s ({set_bps / 1e6:.3f} MB/s set): curl down {curl_down / 1e6:.3f} MB/s "
          f"({curl_down / set_bps:.3f} of the set rate), up {curl_up / 1e6:.3f} MB/s ({curl_up / set_bps:.3f})")
    print(f"  download: average {down['AverageBps'] / curl_down:.3f}x curl, maximum {down['MaximumBps'] / curl_down:.3f}x")
    print(f"  upload:   average {up['AverageBps'] / curl_up:.3f}x curl, maximum {up['MaximumBps'] / curl_up:.3f}x")
    # The upload as the peer acknowledged it: within 1.1 of the set rate and 10 % of curl's.
    ratios = [up[k] / set_bps for k in ("AverageBps", "MaximumBps")]
    near_curl = all(abs(up[k] / curl_up - 1) <= 0.1 for k in ("AverageBps", "MaximumBps"))
    print(f"  upload:   average {ratios[0]:.3f}, maximum {ratios[1]:.3f} of the set rate: "
          f"{'within' if max(ratios) <= 1.1 and near_curl else 'OUTSIDE'} 1.1x the rate and 10 % of curl's")
    return max(ratios) <= 1.1 and near_curl


def win_cost(win_bench, tmp):
    peer, port = start_peer([], tmp)
    try:
        env = dict(os.environ, KOVALIX_SPEED_URL=f"http://127.0.0.1:{port}")
        env.setdefault("KOVALIX_WINE_DIR", os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(win_bench)))), "wine"))
        result = subprocess.run([os.path.join(REPO, "tools", "wine-run"), win_bench, "--filter=Download64MiB",
                                 "--min-time=3"], env=env, capture_output=True, text=True, timeout=900)
        print(result.stdout.strip())
        if result.returncode != 0:
            print(result.stderr.strip())
    finally:
        stop(peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(REPO, "build", "native-release", "bench", "kovalix_bench"))
    parser.add_argument("--rates", default="10,20,80")
    parser.add_argument("--win-bench")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.rates:
            if os.geteuid() != 0:
                print("accuracy: SKIPPED (needs root for network namespaces)")
            else:
                honest = [accuracy(os.path.abspath(args.bench), int(r), tmp) for r in args.rates.split(",")]
                if not all(honest):
                    raise SystemExit("the upload figures are outside their bounds")
        if args.win_bench:
            win_cost(os.path.abspath(args.win_bench), tmp)


if __name__ == "__main__":
    main()
