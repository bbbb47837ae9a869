#!/usr/bin/env python3
"""LAN sharing: two copies of kovalix.exe under wine and a native copy on one bridge exchange their
hourly totals, beside a hostile peer.

Each copy runs in a network namespace and a UTS namespace of its own: namespaces share the machine's
host name, which is the computer name a copy announces, so each gets its own ("kvx-alpha", "kvx-beta";
wine reports them in upper case). Each first run makes its database; then usage is seeded on days of
its own (alpha ten to eight days ago, beta five to three), EnablePeerSync stored, and both start again.

The native copy (tests/e2e/peer_node, the Linux twin of the service over a database of its own, named
"kvx-native") is seeded two to one days ago. The hostile peer (Python) announces names whose fetches it
answers with an hour of 99, a NaN or far-future day, negative bytes or a count of 2^32-1, sends short
datagrams, one with a NaN day and one with a name that is not UTF-8, and opens 100 connections at
once to alpha that it never uses. An outside host (198.51.100.7, another subnet routed through the
hub) announces itself to alpha directly, would answer a fetch well, and asks alpha for its totals.

What is asserted: within two minutes each copy holds the other two under their computer names, and
the PEER_USAGE rows of the seeded days equal the others' USAGE summed by day and hour, exactly; none
holds a row under its own name or any of the hostile peer's; the outside host is neither fetched from
nor answered (its connection closes without a byte); beta's usage report lists both peers on its
Computers tab (a picture is saved). Then alpha, holding five years of hours, is flooded round after
round with 100 connections at once that ask for every day and never read: at most 8 are served, their
answers stuck in the sends, and alpha's minute flush still lands on time; asked to exit with answers
stuck, alpha ends at once, cleanly, its database sane; beta closes without an error.

What wine does: a socket on 0.0.0.0:8703 with SO_BROADCAST sends to the subnet's broadcast address and
receives the others' broadcasts and its own.
"""
import contextlib
import datetime
import json
import os
import sqlite3
import subprocess
import threading
import time

import e2e_lib as e2e
from e2e_lib import check, log, run

SUBNET = "10.77.0"
USAGE_HOTKEY = 0x4000 | 0x8000 | ord("U")  # Ctrl+Alt+U as a stored short cut
HISTORY_DAYS = 1825
# A copy's send time-out for an answer, and its limit of connections served at once.
SEND_TIMEOUT_S, MAX_SERVED = 10, 8
# Rounds of the flood (each held past the send time-out): together longer than a minute.
FLOOD_ROUNDS = 6
# A copy asked to exit while its answers are stuck in their sends aborts them: it ends well before
# the sends' time-out would.
EXIT_WITHIN_S = 8
HUB_ADDRESS = f"{SUBNET}.254"


class Member:
    """One copy's namespaces: a network namespace with a veth into the hub's bridge, and a persistent UTS
    namespace with its host name. Looks like a NetworkPair to Wine and Program (near, near_link, popen)."""

    def __init__(self, lan, tag, address, hostname):
        self.near = f"kvx-e2e-{lan.ident}-{tag}"
        self.near_link = f"kv{lan.ident}{tag}"[-15:]
        self.hub_link = f"kh{lan.ident}{tag}"[-15:]
        self.address, self.hostname = address, hostname
        self.uts = os.path.join(lan.folder, f"uts-{tag}")

    def prefix(self):
        return ["nsenter", f"--uts={self.uts}", "ip", "netns", "exec", self.near]

    def popen(self, ns, argv, **kwargs):
        check(ns == self.near, f"a program outside {self.near}")
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.prefix() + argv, start_new_session=True, **kwargs)


class SharedLan:
    """A hub namespace holding a bridge, and members joined to it."""

    def __init__(self, folder):
        self.ident = str(os.getpid())
        self.folder = folder
        self.hub = f"kvx-e2e-{self.ident}-hub"
        self.members = []
        self.outside = []

    def create(self):
        e2e.remove_orphan_namespaces()
        run(["ip", "netns", "add", self.hub])
        run(["ip", "-n", self.hub, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", self.hub, "addr", "add", f"{HUB_ADDRESS}/24", "dev", "br0"])
        run(["ip", "-n", self.hub, "link", "set", "br0", "up"])

    def add(self, tag, address, hostname):
        m = Member(self, tag, address, hostname)
        run(["ip", "netns", "add", m.near])
        run(["ip", "-n", m.near, "link", "set", "lo", "up"])
        run(["ip", "link", "add", m.near_link, "netns", m.near, "type", "veth", "peer", "name", m.hub_link, "netns",
             self.hub])
        run(["ip", "-n", self.hub, "link", "set", m.hub_link, "master", "br0", "up"])
        run(["ip", "-n", m.near, "addr", "add", f"{address}/24", "dev", m.near_link])
        run(["ip", "-n", m.near, "link", "set", m.near_link, "up"])
        run(["ip", "-n", m.near, "route", "add", "default", "via", HUB_ADDRESS])
        open(m.uts, "w").close()
        run(["unshare", f"--uts={m.uts}", "hostname", hostname])
        self.members.append(m)
        return m

    def add_outside(self, tag, address, hub_address):
        """A host in another subnet, routed through the hub."""
        ns, link, hub_link = f"kvx-e2e-{self.ident}-{tag}", f"kv{self.ident}{tag}"[-15:], f"kh{self.ident}{tag}"[-15:]
        run(["ip", "netns", "add", ns])
        run(["ip", "link", "add", link, "netns", ns, "type", "veth", "peer", "name", hub_link, "netns", self.hub])
        run(["ip", "-n", self.hub, "addr", "add", f"{hub_address}/24", "dev", hub_link])
        run(["ip", "-n", self.hub, "link", "set", hub_link, "up"])
        run(["ip", "netns", "exec", self.hub, "sysctl", "-qw", "net.ipv4.ip_forward=1"])
        run(["ip", "-n", ns, "link", "set", "lo", "up"])
        run(["ip", "-n", ns, "addr", "add", f"{address}/24", "dev", link])
        run(["ip", "-n", ns, "link", "set", link, "up"])
        run(["ip", "-n", ns, "route", "add", "default", "via", hub_address])
        self.outside.append(ns)
        return ns

    def remove(self):
        for ns in self.outside:
            run(["ip", "netns", "del", ns], check_rc=False)
        for m in self.members:
            run(["umount", m.uts], check_rc=False)
            run(["ip", "netns", "del", m.near], check_rc=False)
        run(["ip", "netns", "del", self.hub], check_rc=False)


class UtsWine(e2e.Wine):
    """A Wine whose wineserver, Xvfb and programs all run in the member's UTS namespace too."""

    def setup(self, stack):
        stack.callback(self.cleanup)
        run(self.net.prefix() + [e2e.WINE_RUN, "--setup"], timeout=300, env=self.env)
        with open(os.path.join(self.state, "display")) as f:
            self.display = f.read().strip()

    def cleanup(self):
        run(self.net.prefix() + [e2e.WINE_RUN, "--cleanup"], timeout=60, check_rc=False, env=self.env)

    def tool(self, *argv, timeout=60):
        return run(self.net.prefix() + ["wine"] + list(argv), timeout=timeout, check_rc=False, env=self._wine_env())


HOSTILE = r"""
import math, socket, struct, sys, threading, time, datetime
broadcast, until = sys.argv[1], time.monotonic() + float(sys.argv[2])
target = sys.argv[3]
today = (datetime.date.today() - datetime.date(1899, 12, 30)).days
def record(day, hour, data_in, data_out):
    return struct.pack("<diqq", day, hour, data_in, data_out)
good = record(today, 1, 1, 1)
answers = [struct.pack("<I", 2) + good + record(today, 99, 1, 1),
           struct.pack("<I", 2) + good + record(float("nan"), 1, 1, 1),
           struct.pack("<I", 2) + good + record(today + 400, 1, 1, 1),
           struct.pack("<I", 2) + good + record(today, 1, -5, 1),
           struct.pack("<I", 0xFFFFFFFF) + good]
def serve():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", 8703))
    server.listen(64)
    number = 0
    while True:
        connection, _ = server.accept()
        connection.settimeout(5)
        try:
            connection.recv(8)
            connection.sendall(answers[number % len(answers)])
        except OSError:
            pass
        connection.close()
        number += 1
threading.Thread(target=serve, daemon=True).start()
def datagram(name, day=today):
    body = bytes(16) + struct.pack("<d", day) + bytes([len(name)]) + name
    return body + bytes(280 - len(body))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
udp.bind(("0.0.0.0", 8703))
flood = []
for _ in range(100):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex((target, 8703))
    flood.append(s)
while time.monotonic() < until:
    for name in (b"kvx-bad-0", b"kvx-bad-1", b"kvx-bad-2", b"kvx-bad-3", b"kvx-bad-4"):
        udp.sendto(datagram(name), (broadcast, 8703))
    for bad in (datagram(b"kvx-short")[:200], datagram(b"kvx-nan-day", float("nan")), datagram(b"kvx-\xff")):
        udp.sendto(bad, (broadcast, 8703))
    time.sleep(5)
"""


OUTSIDE = r"""
import json, socket, struct, sys, threading, time, datetime
target, until = sys.argv[1], time.monotonic() + float(sys.argv[2])
today = (datetime.date.today() - datetime.date(1899, 12, 30)).days
fetched = []
def serve():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", 8703))
    server.listen(8)
    while True:
        connection, _ = server.accept()
        fetched.append(1)
        connection.settimeout(5)
        try:
            connection.recv(8)
            connection.sendall(struct.pack("<I", 1) + struct.pack("<diqq", today, 1, 1, 1))
        except OSError:
            pass
        connection.close()
threading.Thread(target=serve, daemon=True).start()
name = b"kvx-outside"
body = bytes(range(16)) + struct.pack("<d", today) + bytes([len(name)]) + name
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("0.0.0.0", 8703))
answered = []
while time.monotonic() < until:
    udp.sendto(body + bytes(280 - len(body)), (target, 8703))
    try:
        ask = socket.create_connection((target, 8703), timeout=5)
        ask.settimeout(15)
        ask.sendall(struct.pack("<d", 0))
        answered.append(len(ask.recv(4)))
        ask.close()
    except ConnectionResetError:
        answered.append(0)  # closed with the request unread
    except OSError as error:
        answered.append(-1)
    time.sleep(5)
print(json.dumps({"fetched": len(fetched), "answered": answered}), flush=True)
"""


# Rounds of 100 connections at once to one copy, each asking for every day and never reading (a receive
# buffer of 4 KB: the copy's answer, over a megabyte, stays stuck in its send). Some seconds into a
# round each connection is classified by a peek: the answer began (served), closed by the copy
# (dropped), or nothing yet (waiting). Each round is held past the copy's send time-out.
FLOOD = r"""
import json, socket, struct, sys, time
target, rounds, hold = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
report = []
for _ in range(rounds):
    started = time.monotonic()
    sockets = []
    for _ in range(100):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        s.connect_ex((target, 8703))
        sockets.append(s)
    time.sleep(1)
    for s in sockets:
        try:
            s.send(struct.pack("<d", 0))
        except OSError:
            pass
    time.sleep(3)
    served = dropped = waiting = 0
    for s in sockets:
        try:
            if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                served += 1
            else:
                dropped += 1  # closed with nothing sent
        except BlockingIOError:
            waiting += 1
        except OSError:
            dropped += 1
    report.append({"served": served, "dropped": dropped, "waiting": waiting})
    print(json.dumps(report[-1]), flush=True)
    time.sleep(max(0.0, started + hold - time.monotonic()))
    for s in sockets:
        s.close()
"""


def day_text(days_ago, today=None):
    return ((today or datetime.date.today()) - datetime.timedelta(days=days_ago)).isoformat()


def seed(db_path, days_ago, scale):
    """USAGE of two sources and two users on the given days, every hour; returns {(day, hour): (in, out)}
    summed as a peer must receive them."""
    expected = {}
    today = datetime.date.today()  # once: a seeding that crosses midnight would write one day twice
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        for source in ("{SEED-A}", "{SEED-B}"):
            con.execute("INSERT OR IGNORE INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (?, 0, 'seed', 0)", (source,))
        for user in ("alice", "bob"):
            con.execute("INSERT OR IGNORE INTO USER (NAME) VALUES (?)", (user,))
        for number, (source, user) in enumerate((("{SEED-A}", "alice"), ("{SEED-B}", "bob"))):
            for ago in days_ago:
                for hour in range(24):
                    data_in, data_out = scale * (ago * 100 + hour + 1) + number, scale * (hour + 7) + 3 * number
                    con.execute("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ("
                                "(SELECT ID FROM ADAPTER WHERE NAME = ?), (SELECT ID FROM USER WHERE NAME = ?), ?, ?, ?, ?)",
                                (source, user, day_text(ago, today), hour, data_in, data_out))
                    key = (day_text(ago, today), hour)
                    previous = expected.get(key, (0, 0))
                    expected[key] = (previous[0] + data_in, previous[1] + data_out)
    return expected


def seed_history(db_path, first_ago, last_ago):
    """Hourly USAGE of one more source on every day from first_ago to last_ago days ago: years of hours,
    so that an answer to a fetch of every day is far larger than a socket's buffers."""
    today = datetime.date.today()
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        con.execute("INSERT OR IGNORE INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{SEED-OLD}', 0, 'seed', 0)")
        source = con.execute("SELECT ID FROM ADAPTER WHERE NAME = '{SEED-OLD}'").fetchone()[0]
        user = con.execute("SELECT ID FROM USER WHERE NAME = 'alice'").fetchone()[0]
        con.executemany("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (?, ?, ?, ?, ?, ?)",
                        ((source, user, day_text(ago, today), hour, 1000 + hour, 100 + hour)
                         for ago in range(first_ago, last_ago + 1) for hour in range(24)))
    return (last_ago - first_ago + 1) * 24


class UsageChanges:
    """Notes, from a thread, each moment a copy's USAGE totals changed (its minute flushes)."""

    def __init__(self, db_path, stack):
        self.db_path = db_path
        self.moments = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()
        stack.callback(self.stop)

    def _watch(self):
        last = None
        while not self.stopped.wait(0.5):
            try:
                totals = e2e.usage_totals(self.db_path)
            except sqlite3.Error:
                continue  # caught mid-write
            if totals != last:
                if last is not None:
                    self.moments.append(time.monotonic())
                last = totals

    def stop(self):
        self.stopped.set()
        self.thread.join()


def computers_tab(wine, window_texts, out):
    """Opens the usage report with its hot key, shows its last tab (Computers, shown while sharing is
    on) for this year and saves a picture of it."""
    e2e.focus_tray(wine)
    wine.x("xdotool", "key", "ctrl+alt+u", check_rc=True)
    title = e2e.wait_until(lambda: next((t for t in e2e.visible_titles(wine) if t.startswith("Usage Report for")),
                                        None), 30, "the usage report opened by its hot key")
    e2e.window_control(wine, window_texts, "--tab", title, "-1")
    time.sleep(1)
    # The peers' seeded days lie in this year, none of them today.
    e2e.window_control(wine, window_texts, "--select", title, "This Year")
    time.sleep(1.5)
    window = e2e.wait_until(lambda: e2e.find_window(wine, title), 10, "the usage report's window")
    path = os.path.join(out, "lan-sharing-computers.png")
    e2e.save_picture(wine, window, path)
    shown = e2e.window_control(wine, window_texts, "--shown", title)
    log(f"the usage report's Computers tab shows: {[line for line in shown if line]}")
    return path


def flood(hostile, member, changes, program, rounds, hold):
    """FLOOD against a copy: returns its rounds' reports, the most threads the copy ran meanwhile, what
    the copy's sharing sockets held unsent some seconds in, and the copy's flush moments meanwhile."""
    started = time.monotonic()
    runner = hostile.popen(hostile.near, ["python3", "-c", FLOOD, member.address, str(rounds), str(hold)],
                           stdout=subprocess.PIPE, text=True)
    most, stuck = 0, None
    while runner.poll() is None:
        most = max(most, len(program.threads()))
        if stuck is None and time.monotonic() > started + 6:
            listing = run(["ip", "netns", "exec", member.near, "ss", "-tnH", "state", "established",
                           "( sport = :8703 )"], check_rc=False).stdout.split("\n")
            # The Send-Q of each connection with an answer stuck in it.
            stuck = [queued for queued in (int(line.split()[1]) for line in listing if line.strip()) if queued > 0]
        time.sleep(0.25)
    reports = [json.loads(line) for line in runner.stdout.read().splitlines() if line.startswith("{")]
    check(runner.returncode == 0 and len(reports) == rounds, f"the flood failed ({runner.returncode}): {reports}")
    return reports, most, stuck or [], [m for m in changes.moments if m > started]


def peer_rows(db_path, name, days):
    with contextlib.closing(e2e._connect_read_only(db_path)) as con:
        return {(day, hour): (data_in, data_out) for day, hour, data_in, data_out in con.execute(
            "SELECT DAY, HOUR, DATA_IN, DATA_OUT FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = ? AND DAY IN (" +
            ", ".join("?" * len(days)) + ")", (name, *days))}


def peer_names(db_path):
    with contextlib.closing(e2e._connect_read_only(db_path)) as con:
        return sorted(row[0] for row in con.execute("SELECT NAME FROM PEER"))


class SharingScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--native", default=os.path.join(e2e.REPO, "build", "native"),
                            help="the native build folder that holds tests/peer_node")
        parser.add_argument("--out", help="folder for the picture of the Computers tab (default: BUILD/e2e-results)")


def main():
    with SharingScenario("lan_sharing", time_limit_s=1200) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        window_texts = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(window_texts), f"no {window_texts}: build the win64 target window_texts first")
        lan = SharedLan(scenario.folder)
        scenario.stack.callback(lan.remove)
        lan.create()
        copies = []
        for tag, number, host, days, scale in (("a", 1, "kvx-alpha", (10, 9, 8), 1000),
                                               ("b", 2, "kvx-beta", (5, 4, 3), 7)):
            member = lan.add(tag, f"{SUBNET}.{number}", host)
            wine = UtsWine(member, scenario.folder, name=f"wine-{tag}")
            wine.setup(scenario.stack)
            copies.append({"member": member, "wine": wine, "days": days, "scale": scale, "name": host.upper()})
        native = lan.add("n", f"{SUBNET}.3", "kvx-native")
        hostile = lan.add("h", f"{SUBNET}.4", "kvx-hostile")
        outside = lan.add_outside("o", "198.51.100.7", "198.51.100.1")
        native_db = os.path.join(scenario.folder, "native.db3")
        peer_node = os.path.join(os.path.abspath(scenario.args.native), "tests", "peer_node")
        check(os.path.isfile(peer_node), f"no {peer_node}: build the native target peer_node first")
        run(native.prefix() + [peer_node, native_db, "0"])
        native_copy = {"name": "kvx-native", "days": (2, 1), "scale": 3}
        native_copy["expected"] = seed(native_db, native_copy["days"], native_copy["scale"])
        log("bridge, namespaces, both prefixes and the native copy's database ready")

        for c in copies:
            wine = c["wine"]
            program = wine.start(scenario.exe)
            scenario.stack.callback(lambda p=program: p.alive() and p.kill())
            e2e.wait_until(lambda: os.path.exists(wine.db_path), 60, "the usage database of a first run")
            e2e.pass_welcome(wine)
            e2e.wait_until(wine.tray_icons, 30, "the tray icon of the first run")
            wine.close_politely()
            program.wait_exit(30)
            c["expected"] = seed(wine.db_path, c["days"], c["scale"])
            e2e.set_config(wine.db_path, EnablePeerSync="1", UsageHotkey=USAGE_HOTKEY)
        # Alpha's answer to a fetch of every day: five years of hours, some 1.2 MB.
        history = seed_history(copies[0]["wine"].db_path, 400, 400 + HISTORY_DAYS - 1)
        log(f"usage seeded and sharing switched on in both databases; alpha holds {history} more hours")

        started = time.monotonic()
        hostile_run = hostile.popen(hostile.near, ["python3", "-c", HOSTILE, f"{SUBNET}.255", "200", f"{SUBNET}.1"])
        scenario.stack.callback(lambda: hostile_run.poll() is None and hostile_run.kill())
        outside_run = subprocess.Popen(["ip", "netns", "exec", outside, "python3", "-c", OUTSIDE, f"{SUBNET}.1", "90"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                       start_new_session=True)
        scenario.stack.callback(lambda: outside_run.poll() is None and outside_run.kill())
        native_run = native.popen(native.near, [peer_node, native_db, "200"], stdout=subprocess.DEVNULL)
        scenario.stack.callback(lambda: native_run.poll() is None and native_run.kill())
        for c in copies:
            program = c["wine"].start(scenario.exe)
            scenario.stack.callback(lambda p=program: p.alive() and p.kill())
            c["program"] = program
            c["changes"] = UsageChanges(c["wine"].db_path, scenario.stack)

        holders = [(c, c["wine"].db_path) for c in copies] + [(native_copy, native_db)]
        for me, db_path in holders:
            others = [c for c, _ in holders if c is not me]
            for other in others:
                days = [day_text(ago) for ago in other["days"]]
                e2e.wait_until(lambda: peer_rows(db_path, other["name"], days) == other["expected"], 150,
                               f"{me['name']} holding {other['name']}'s seeded days")
                log(f"{me['name']} holds {other['name']}'s {len(other['expected'])} hours, "
                    f"{time.monotonic() - started:.0f} s after the start")
        # The hostile peer has announced every 5 s all along: none of its names was ever stored.
        for me, db_path in holders:
            names = peer_names(db_path)
            check(names == sorted(c["name"] for c, _ in holders if c is not me), f"{me['name']} holds peers {names}")
        check(hostile_run.poll() is None, "the hostile peer ended early")
        outside_report = outside_run.communicate(timeout=120 * e2e.PATIENCE)[0].strip()
        log(f"outside host: {outside_report}")
        report = json.loads(outside_report.splitlines()[-1])
        # -1: not reached (before the copy listened); 0: let in and closed without a byte.
        check(report["fetched"] == 0 and 0 in report["answered"] and set(report["answered"]) <= {0, -1},
              f"the outside host was fetched from, answered or not let in: {outside_report}")
        for c in copies:
            check(c["program"].alive(), f"{c['name']} ended during the exchange")

        alpha, beta = copies
        # Beta's usage report lists both peers on its Computers tab.
        computers_tab(beta["wine"], window_texts, out)

        # 100 connections at once to alpha, round after round, each asking for every day and never
        # reading: at most 8 are served, each stuck in its send until the time-out, and alpha's minute
        # flush still commits on time meanwhile.
        threads_before = len(alpha["program"].threads())
        reports, most_threads, stuck, flushes = flood(hostile, alpha["member"], alpha["changes"],
                                                      alpha["program"], FLOOD_ROUNDS, SEND_TIMEOUT_S + 2)
        log(f"flood: rounds {reports}; alpha ran {threads_before} threads before, {most_threads} at most during it; "
            f"unsent bytes of its sharing connections 6 s in: {stuck}")
        check(all(r["served"] <= MAX_SERVED for r in reports) and any(r["served"] > 0 for r in reports),
              f"alpha did not serve between 1 and {MAX_SERVED} connections at once: {reports}")
        check(0 < len(stuck) <= MAX_SERVED,
              f"no answer was stuck in a send, or more than {MAX_SERVED} were served: {stuck}")
        check(most_threads <= threads_before + MAX_SERVED + 4,
              f"alpha ran {most_threads} threads during the flood, {threads_before} before it")
        moments = [m for m in alpha["changes"].moments if m <= flushes[-1]] if flushes else []
        gaps = [later - earlier for earlier, later in zip(moments, moments[1:]) if later in flushes]
        log(f"alpha's USAGE changed {len(flushes)} times during the flood; gaps to the one before: "
            f"{[round(g, 1) for g in gaps]} s")
        check(flushes and all(g <= 63 for g in gaps), f"alpha's minute flush was held up: gaps {gaps}")

        # Alpha exits while its answers are stuck in their sends: promptly, cleanly, its database sane.
        stuck_round = hostile.popen(hostile.near, ["python3", "-c", FLOOD, alpha["member"].address,
                                                                 "1", "60"], stdout=subprocess.PIPE, text=True)
        scenario.stack.callback(lambda: stuck_round.poll() is None and stuck_round.kill())
        served_now = json.loads(stuck_round.stdout.readline())
        check(served_now["served"] > 0, f"no connection was being served when alpha was asked to exit: {served_now}")
        asked = time.monotonic()
        alpha["wine"].close_politely()
        code = alpha["program"].wait_exit(30)
        took = time.monotonic() - asked
        log(f"alpha asked to exit with {served_now['served']} answers stuck: ended in {took:.1f} s, exit code {code}")
        check(code == 0, f"alpha ended with exit code {code}: {alpha['program'].output()}")
        check(took < EXIT_WITHIN_S, f"alpha took {took:.1f} s to exit during transfers")
        with contextlib.closing(e2e._connect_read_only(alpha["wine"].db_path)) as con:
            verdict = con.execute("PRAGMA integrity_check").fetchone()[0]
        check(verdict == "ok", f"alpha's database after the exit: {verdict}")
        check(peer_names(alpha["wine"].db_path) == ["KVX-BETA", "kvx-native"],
              f"alpha's peers after the exit: {peer_names(alpha['wine'].db_path)}")
        stuck_round.kill()

        beta["wine"].close_politely()
        beta["program"].wait_exit(30)
        native_run.terminate()
        check(native_run.wait(timeout=30 * e2e.PATIENCE) == 0, "the native copy did not end cleanly")


if __name__ == "__main__":
    main()
