#!/usr/bin/env python3
"""Speed test: kovalix.exe measures a shaped link against the stand-in measuring service.

The program runs in its own namespace, prefix and Xvfb; the stand-in (tests/data/speedtest/speed_peer.py)
serves HTTPS in the far namespace under the name speed.test, which the near namespace's own hosts file
(/etc/netns/NS/hosts, read by every process `ip netns exec` starts) gives the far address, with a
certificate of a test CA that the prefix trusts as a root. Both ends of the link are shaped with tbf:
40 Mbit/s towards the program, 10 Mbit/s from it with a 16 KB bucket (netem is missing from this
kernel, so no delay is added). The settings SpeedTestUrl and SpeedTestPingAddress (the far address; its kernel answers the
echo requests) are stored where no dialog sets them. curl's goodput of a 16 MiB upload over the same
link is measured first (from its first body byte, the best of up to three runs).

1. The tray menu's "Speed Meter" opens the window; its information panel shows the stand-in's address,
   operator and city. Start: the gauge shows the ping, then "▲" and "▼" with the current rate (its text
   read from the window); a row is stored whose download figures lie between 0.8 and 1.0 of the shaped
   rate and whose upload figures lie between 0.8 and 1.1 of it and within 10 % of curl's (counted as
   the socket took the bytes, the first second held the filling of its send buffer too, and the maximum
   came out near twice the rate; counted as the program read them, a download's seconds followed when
   it got to run, up to 1.44 of the rate on a busy machine); the adapter's USAGE grows by at least the
   bytes the stand-in moved. Under wine both directions are counted from the kernel's queues of the
   connection's socket (the program reads /proc/net/tcp through wine's path conversion: wine has
   neither SIO_TCP_INFO nor WinHTTP's connection statistics), so the figures hold on a busy machine.
2. "Schedule" opens the scheduling dialog; its OK stores both settings (5 minutes, ticked).
3. "/__down" answering 500: nothing is stored and the retry question comes; Yes runs the test again,
   which asks again; No ends it.
4. A restart with the schedule on and "/meta" 3 seconds late makes exactly one test near the start,
   stored.
Pictures of the window (after the test, during the upload) and of the dialog go to the results folder.

    tests/e2e/speed_test.py [--build build/win64] [--out DIR]
"""
import contextlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import threading
import time

import e2e_lib as e2e
from e2e_lib import check, log

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "speedtest", "speed_peer.py")
HOST, PORT = "speed.test", 8443
DOWN_BPS, UP_BPS = 40_000_000 // 8, 10_000_000 // 8  # the shaped rates in bytes per second
CURL_UP_BYTES = 16 * 1024 * 1024
TITLE = "Speed Meter"
DIALOG = "Scheduled Speed Tests"
CLIENT_HEIGHT = 470  # the window's client area at 96 dpi
# The tool bar's Start and Schedule buttons in the client area, at 96 dpi.
START_AT, SCHEDULE_AT = (40, 37), (110, 37)
MENU = list(e2e.TRAY_MENU)
QUESTION = "Last speed test was unsuccessful. Do you want to try again?"


class SpeedScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the pictures (default: the results folder)")


def rows(db_path):
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        return con.execute("SELECT PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT, IP_ADDRESS, LOCATION, ISP_NAME "
                           "FROM SPEEDTEST ORDER BY TIMESTAMP").fetchall()


def requests(log_path):
    if not os.path.exists(log_path):
        return []
    with open(log_path) as f:
        return [json.loads(line) for line in f if line.strip()]


def shape(net):
    # The upstream's bucket is small: a full 64 KB bucket let the first second of a pass carry 5 % over
    # the rate, which the program's maximum rightly shows and curl's whole-pass average does not.
    for ns, link, rate, burst in ((net.far, net.far_link, "40mbit", "64kb"),
                                  (net.near, net.near_link, "10mbit", "16kb")):
        e2e.run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", link, "root", "tbf", "rate", rate, "burst",
                 burst, "latency", "100ms"])


def click(wine, window, at):
    x0, y0 = e2e.client_origin(window, CLIENT_HEIGHT)
    wine.x("xdotool", "mousemove", str(x0 + at[0]), str(y0 + at[1]), "click", "1", check_rc=True)


def main():
    with SpeedScenario("speed_test", time_limit_s=1200) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        tool = os.path.join(build, "tests", "window_texts.exe")
        trust_root = os.path.join(build, "tests", "trust_root.exe")
        for exe in (tool, trust_root):
            check(os.path.isfile(exe), f"no {exe}: build the win64 tests first")
        net, _traffic, wine = scenario.private_network("speed", ipv6=False)
        hosts = f"/etc/netns/{net.near}"
        os.makedirs(hosts, exist_ok=True)
        scenario.stack.callback(shutil.rmtree, hosts, ignore_errors=True)
        with open(os.path.join(hosts, "hosts"), "w") as f:
            f.write(f"127.0.0.1 localhost\n{e2e.FAR_V4} {HOST}\n")

        certs = os.path.join(scenario.folder, "certs")
        subprocess.run(["/usr/bin/python3", PEER, "certs", certs, HOST], check=True)
        control, peer_log = os.path.join(scenario.folder, "control.json"), os.path.join(scenario.folder, "peer.log")

        def steer(**values):
            with open(control, "w") as f:
                json.dump(values, f)
        steer()
        peer = net.popen(net.far, ["/usr/bin/python3", PEER, "serve", "--cert", os.path.join(certs, "server.pem"),
                                   "--key", os.path.join(certs, "server.key"), "--bind", e2e.FAR_V4, "--port",
                                   str(PORT), "--log", peer_log, "--control", control],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        scenario.stack.callback(lambda: (peer.stdin.close(), peer.wait(10)))
        line = peer.stdout.readline()
        check(line.startswith("READY "), f"the stand-in did not start: {line!r}")
        shape(net)

        # curl's goodput of an upload over the shaped link, beside which the program's figures are judged:
        # from the body's first byte (the TLS handshake is no part of it), the best of up to three runs. A
        # busy machine only ever slows curl or the stand-in below what the link carries (0.61 of the rate
        # was seen beside two dozen scenarios on two cores), so the link's own goodput is the best run's.
        zeros = os.path.join(scenario.folder, "zeros")
        with open(zeros, "wb") as f:
            f.truncate(CURL_UP_BYTES)
        curl_up = 0.0
        for attempt in range(3):
            result = e2e.run(["ip", "netns", "exec", net.near, "curl", "-s", "-o", "/dev/null", "--cacert",
                              os.path.join(certs, "ca.pem"), "-X", "POST", "-T", zeros, "-w",
                              "%{size_upload} %{time_pretransfer} %{time_total}",
                              f"https://{HOST}:{PORT}/__up?measId=curl{attempt}"], timeout=300)
            size, began, ended = (float(field) for field in result.stdout.split())
            curl_up = max(curl_up, size / (ended - began))
            log(f"curl uploads {size / (ended - began) / 1e6:.3f} MB/s from its first byte, "
                f"{size / (ended - began) / UP_BPS:.3f} of the shaped rate")
            if curl_up >= 0.9 * UP_BPS:
                break
        before_program = len(requests(peer_log))

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.first_run_then_exit(wine, net, program)
        result = wine.tool(trust_root, e2e.windows_path(os.path.join(certs, "ca.pem")))
        check(result.returncode == 0, f"trust_root failed ({result.returncode}): {result.stderr}")
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        MENU[0] = row["desc"]
        e2e.set_config(wine.db_path, SpeedTestUrl=f"https://{HOST}:{PORT}", SpeedTestPingAddress=e2e.FAR_V4,
                       EnableAutoSpeedTest=0)
        before = e2e.usage_totals(wine.db_path, net.near_link)

        # 1. A test from the window.
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        e2e.click_tray_menu(wine, MENU, TITLE)
        window = e2e.wait_until(lambda: e2e.find_window(wine, TITLE), 30, "the speed-test window")
        shown = lambda: e2e.window_control(wine, tool, "--shown", TITLE)  # noqa: E731
        ready = e2e.wait_until(lambda: (lambda t: t if any(x.startswith("Nearest testing server") for x in t)
                                        else None)(shown()), 30, "the information panel")
        check("Your IP address: 198.51.100.7 Example Carrier" in ready and
              "Nearest testing server: Frankfurt-am-Main DE" in ready, f"the panel shows {ready}")
        # The ping's mark shows for about five seconds: a watcher inside wine notes every text the window
        # shows, so a busy machine that slows the scenario's own looks cannot miss it.
        watcher = net.popen(net.near, ["wine", tool, "--watch", TITLE], env=wine._wine_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        scenario.stack.callback(lambda: watcher.poll() is None and os.killpg(watcher.pid, signal.SIGKILL))
        watched = []

        def read_watcher():
            for line in watcher.stdout:
                watched.append(line)
        threading.Thread(target=read_watcher, daemon=True).start()
        # The watcher has the window once it printed its first texts.
        e2e.wait_until(lambda: watched, 60, "the window watcher")
        click(wine, window, START_AT)
        started, seen, upload_rates, upload_picture, read = time.monotonic(), [], [], False, 0

        def watch():
            """Notes each change of the gauge's phase mark; true once the test's row is stored."""
            nonlocal upload_picture, read
            new = watched[read:]
            read += len(new)
            for text in (line.rstrip("\n") for line in new):
                mark = text[:1]
                if text and mark in "⌛▲▼" and (not seen or seen[-1][:1] != mark):
                    seen.append(text)
                    log(f"the gauge shows {text!r} after {time.monotonic() - started:.1f} s")
                if mark == "▲" and text not in upload_rates:
                    upload_rates.append(text)
                # The upload under way with a rate shown: the rate and the bar have grown.
                if mark == "▲" and not upload_picture and any(c in "123456789" for c in text):
                    e2e.save_picture(wine, window, os.path.join(out, "speed_test_upload.png"))
                    upload_picture = True
            return bool(rows(wine.db_path))
        # A generous limit that only ends a hang: the test itself takes about a minute.
        e2e.wait_until(watch, 900, "the test's row", interval=0.3)
        log(f"the gauge's upload readings: {upload_rates}")
        stored = rows(wine.db_path)
        check(len(stored) == 1, f"{len(stored)} rows stored after the test; the gauge showed {seen}")
        check([s[:1] for s in seen] == ["⌛", "▲", "▼"], f"the gauge showed {seen}")
        ping, avg_in, avg_out, max_in, max_out, address, location, isp = stored[0]
        log(f"stored: ping {ping} ms, down {avg_in / DOWN_BPS:.3f} (avg) {max_in / DOWN_BPS:.3f} (max) of the shaped "
            f"rate, up {avg_out / UP_BPS:.3f} (avg) {max_out / UP_BPS:.3f} (max)")
        check(0.8 <= avg_in / DOWN_BPS <= 1.0 and 0.8 <= max_in / DOWN_BPS <= 1.0,
              f"download {avg_in} / {max_in} B/s against {DOWN_BPS}")
        log(f"upload against curl's: {avg_out / curl_up:.3f} (avg) {max_out / curl_up:.3f} (max)")
        check(0.8 <= avg_out / UP_BPS <= 1.1 and 0.8 <= max_out / UP_BPS <= 1.1,
              f"upload {avg_out} / {max_out} B/s against {UP_BPS}")
        check(abs(avg_out / curl_up - 1) <= 0.1 and abs(max_out / curl_up - 1) <= 0.1,
              f"upload {avg_out} / {max_out} B/s against curl's {curl_up:.0f}")
        check(ping > 0 and (address, location, isp) == ("198.51.100.7", "Frankfurt-am-Main", "Example Carrier"),
              f"the row's ping, address, location and operator: {stored[0]}")
        time.sleep(1)
        e2e.save_picture(wine, window, os.path.join(out, "speed_test.png"))
        moved = requests(peer_log)[before_program:]
        down = sum(r["bytes"] for r in moved if r["path"].startswith("/__down"))
        up = sum(r["bytes"] for r in moved if r["path"].startswith("/__up"))
        connections = {kind: {r["conn"] for r in moved if r["path"].startswith(kind)} for kind in ("/__up", "/__down")}
        check(all(len(c) == 1 for c in connections.values()), f"connections per phase: {connections}")
        log(f"the stand-in moved {down} bytes down and {up} up, "
            f"passes {[r['bytes'] >> 20 for r in moved if r['path'].startswith('/__')]} MiB")

        # 2. The scheduling dialog from the tool bar.
        click(wine, window, SCHEDULE_AT)
        e2e.wait_until(lambda: e2e.find_window(wine, DIALOG), 30, "the scheduling dialog")
        e2e.window_control(wine, tool, "--set", DIALOG, "60", "5")
        e2e.window_control(wine, tool, "--click", DIALOG, "Perform a speed test every (minutes)")
        time.sleep(0.5)
        e2e.save_picture(wine, e2e.find_window(wine, DIALOG), os.path.join(out, "speed_test_schedule.png"))
        e2e.window_control(wine, tool, "--click", DIALOG, "OK")
        e2e.wait_until(lambda: e2e.find_window(wine, DIALOG) is None, 10, "the dialog to close")

        # 3. A failing download: the retry question, Yes runs again.
        steer(down_status=500)
        click(wine, window, START_AT)
        for answer in ("&Yes", "&No"):
            e2e.wait_until(lambda: QUESTION in "\n".join(e2e.window_control(wine, tool, "Kovalix")
                                                         if e2e.find_window(wine, "Kovalix") else []),
                           240, "the retry question")
            e2e.window_control(wine, tool, "--click", "Kovalix", answer)
            e2e.wait_until(lambda: e2e.find_window(wine, "Kovalix") is None, 10, "the question to close")
        check(len(rows(wine.db_path)) == 1, "a failed test stored a row")
        failed_downs = [r for r in requests(peer_log)[before_program + len(moved):] if r["path"].startswith("/__down")]
        check(len(failed_downs) == 2 and all(r["status"] == 500 for r in failed_downs),
              f"the failing runs asked for {len(failed_downs)} downloads")

        wine.close_politely()
        program.wait_exit(30)
        after = e2e.usage_totals(wine.db_path, net.near_link)
        grown = (after[0] - before[0], after[1] - before[1])
        log(f"USAGE grew by {grown[0]} in and {grown[1]} out")
        check(grown[0] >= down and grown[1] >= up, f"USAGE grew by {grown}, the stand-in moved {down} / {up}")
        check(str(e2e.config_value(wine.db_path, "EnableAutoSpeedTest")) == "1" and
              str(e2e.config_value(wine.db_path, "AutoSpeedTestMinutes")) == "5",
              "the scheduling dialog did not store both settings")

        # 4. The scheduled test at start while the description comes 3 seconds late.
        steer(meta_delay=3)
        mark = len(requests(peer_log))
        program = wine.start(scenario.exe)
        e2e.wait_until(lambda: len(rows(wine.db_path)) == 2, 240, "the scheduled test's row")
        time.sleep(20)  # a second test would have started by now
        later = requests(peer_log)[mark:]
        metas = [r for r in later if r["path"] == "/meta"]
        ups = {r["path"] for r in later if r["path"].startswith("/__up")}
        log(f"after the restart: {len(metas)} descriptions, {len(ups)} upload passes")
        check(len(metas) == 1, f"the description was asked {len(metas)} times")
        check(len(rows(wine.db_path)) == 2, "more than one scheduled test")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
