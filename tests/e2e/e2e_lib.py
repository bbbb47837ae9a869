"""Shared pieces of the end-to-end scenarios: a private network of two namespaces, a wine prefix and
Xvfb of the scenario's own inside it, kovalix.exe started and ended from outside, traffic of a known
size, and readers of the usage database and the tray.

Every scenario runs as root (namespaces), builds everything under one temporary folder and removes
what it made on any exit, a failure or a signal included. Nothing here sends a packet outside the
two namespaces: the addresses are documentation ranges on a veth pair.
"""
import argparse
import contextlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import xml.sax.saxutils

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(REPO, "tools", "wine-run")

NEAR_V4, FAR_V4 = "192.0.2.1", "192.0.2.2"
NEAR_V6, FAR_V6 = "2001:db8::1", "2001:db8::2"
SINK_PORT = 40000

# The all-users data folder of a prefix, as the program names it.
DB_RELATIVE = os.path.join("drive_c", "ProgramData", "Quellnor", "Kovalix", "Kovalix.db3")
# The window wine's explorer shows the notification icons in when no X tray manager runs.
WINE_TRAY_TITLE = "Wine System Tray"


class Failure(Exception):
    """An assertion of a scenario did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


_T0 = time.monotonic()

# Every limit of a wait (wait_until, run, a scenario's time limit) is this many times what it says. The
# figures in the scenarios are what a quiet machine needs with room to spare; the scenarios run side by
# side, on CI with two shared cores, where a step can take several times as long. A limit only ends a
# hang: the verdict comes from what was awaited, never from how long it took (KOVALIX_E2E_PATIENCE).
PATIENCE = float(os.environ.get("KOVALIX_E2E_PATIENCE", "6"))


def log(message):
    print(f"[{time.monotonic() - _T0:7.1f}s] {message}", flush=True)


def run(argv, timeout=60, check_rc=True, **kwargs):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=timeout * PATIENCE, stdin=subprocess.DEVNULL, **kwargs)
    if check_rc and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls until predicate() returns something truthy; that value is returned. The limit is timeout
    times PATIENCE."""
    timeout *= PATIENCE
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def windows_path(path):
    """A Linux path as wine's programs see it, through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"  # a zombie has ended
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


# ---- The scenario frame ----------------------------------------------------------------------------------------------

class Scenario:
    """One scenario's life: a temporary folder, a cleanup stack run on every way out, a time limit.

    Signals become exceptions so the cleanup runs; a second signal during cleanup is ignored.
    """

    def __init__(self, name, time_limit_s):
        parser = argparse.ArgumentParser(description=name)
        parser.add_argument("--build", default=os.path.join(REPO, "build", "win64"),
                            help="the win64 build folder that holds kovalix.exe")
        parser.add_argument("--keep", action="store_true", help="keep the temporary folder (debugging)")
        self.add_arguments(parser)
        self.args = parser.parse_args()
        self.name = name
        self.exe = os.path.join(os.path.abspath(self.args.build), "kovalix.exe")
        # Every prefix of the scenarios is a copy of one made once per build (tools/wine-run).
        os.environ.setdefault("KOVALIX_WINE_TEMPLATE", os.path.join(os.path.abspath(self.args.build), "wine-template"))
        self.time_limit_s = time_limit_s
        self.stack = contextlib.ExitStack()
        self.folder = None

    def add_arguments(self, parser):
        pass

    def private_network(self, tag, prime=True, ipv6=True):
        """(net, traffic, wine): the scenario's namespace pair with its traffic sinks, and a wine of
        its own inside. With prime, both directions carry a datagram before the program starts, so
        its first reading meets counters that are not zero. ipv6 as NetworkPair takes it."""
        net = NetworkPair(tag, ipv6=ipv6)
        self.stack.callback(net.remove)
        net.create()
        traffic = Traffic(net, self.stack)
        wine = Wine(net, self.folder)
        wine.setup(self.stack)
        if prime:
            traffic.exchange(100, 100, 0.1)
        return net, traffic, wine

    def __enter__(self):
        if os.geteuid() != 0:
            print(f"{self.name}: SKIPPED (needs root for network namespaces)")
            sys.exit(77)
        if not os.path.isfile(self.exe):
            raise SystemExit(f"{self.name}: no {self.exe}: build the win64 target kovalix first")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
            signal.signal(sig, self._on_signal)
        signal.alarm(int(self.time_limit_s * PATIENCE))
        self.started = time.monotonic()
        self.folder = tempfile.mkdtemp(prefix=f"kovalix-e2e-{self.name}-")
        if not self.args.keep:
            self.stack.callback(shutil.rmtree, self.folder, ignore_errors=True)
        log(f"{self.name}: working in {self.folder}")
        return self

    @staticmethod
    def _on_signal(number, _frame):
        if number == signal.SIGALRM:
            raise Failure("the scenario ran past its time limit")
        raise KeyboardInterrupt(f"signal {number}")

    def __exit__(self, kind, value, _tb):
        signal.alarm(0)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
            signal.signal(sig, signal.SIG_IGN)
        try:
            self.stack.close()
        except Exception as error:  # a cleanup step failed: say so, the verdict stays the scenario's
            log(f"cleanup: {error}")
        elapsed = time.monotonic() - self.started
        if kind is None:
            print(f"{self.name}: PASSED in {elapsed:.0f} s", flush=True)
            return False
        if kind is Failure:
            print(f"{self.name}: FAILED after {elapsed:.0f} s: {value}", flush=True)
            sys.exit(1)
        return False  # an unexpected error: the traceback says where


# ---- The network ---------------------------------------------------------------------------------------------------

def remove_orphan_namespaces():
    """Deletes the namespaces ("kvx…") that a test process which is gone left behind: a scenario or a
    test program killed at its time limit never runs its cleanup. Each such name holds its maker's
    process id as its longest run of digits; the namespaces of a live process stay."""
    try:
        names = os.listdir("/run/netns")
    except FileNotFoundError:
        return
    for name in names:
        digits = max(re.findall(r"\d+", name), key=len, default="")
        if not name.startswith("kvx") or not digits or len(digits) > 9:
            continue
        try:
            os.kill(int(digits), 0)
        except ProcessLookupError:
            run(["ip", "netns", "del", name], check_rc=False)
        except PermissionError:
            pass  # a live process of another user



class Veth:
    """One veth pair between the namespaces: the near end's and the far end's names and IPv4 addresses
    (a /24), and the metric of the near side's default route through it (None: no default route)."""

    def __init__(self, near_link, far_link, near_v4, far_v4, metric):
        self.near_link, self.far_link = near_link, far_link
        self.near_v4, self.far_v4 = near_v4, far_v4
        self.metric = metric


class NetworkPair:
    """Namespace "near" (the program's side) and "far" joined by a veth pair, the main link; more pairs
    can be added (add_link) and deleted (delete_link).

    main link: near 192.0.2.1/24 and 2001:db8::1/64, default route via 192.0.2.2 (the program activates
    adapters with a default gateway when it first sees them); far: 192.0.2.2/24 and 2001:db8::2/64.
    With ipv6=False no link of the pair has IPv6 at all.

    The link must stay silent unless a scenario sends: router solicitations are off, duplicate address
    detection is off, and each side knows the other's hardware address permanently, so no ARP or
    neighbour solicitation ever runs on its own (a neighbour entry going stale sends a probe seconds
    after the traffic that used it, which would land in a window the scenario counts as quiet). With
    IPv6 a link still sends MLD reports for its multicast groups in its first second up (four of 110
    bytes each way), so only a link without IPv6 starts with counters at zero and keeps them there.
    """

    def __init__(self, tag, ipv6=True):
        self.ident = f"{tag}{os.getpid()}"
        self.near, self.far = f"kvx-e2e-{self.ident}-n", f"kvx-e2e-{self.ident}-f"
        self.ipv6 = ipv6
        self.main = self.veth("", NEAR_V4, FAR_V4, metric=0)
        self.near_link, self.far_link = self.main.near_link, self.main.far_link
        self.created = False

    def veth(self, suffix, near_v4, far_v4, metric):
        """A Veth of this pair, not made yet; suffix tells its names apart from the main link's."""
        # Interface names have 15 characters at most.
        return Veth(f"kv{self.ident}{suffix}n"[-15:], f"kv{self.ident}{suffix}f"[-15:], near_v4, far_v4, metric)

    def create(self):
        remove_orphan_namespaces()
        self.remove()  # leftovers of a killed run with the same process id
        self.created = True
        for ns in (self.near, self.far):
            run(["ip", "netns", "add", ns])
            # Applies to the veth ends made in the namespace from now on.
            settings = {"accept_ra": 0, "router_solicitations": 0, "accept_dad": 0, "dad_transmits": 0,
                        "disable_ipv6": 0 if self.ipv6 else 1}
            run(["ip", "netns", "exec", ns, "sh", "-c", "; ".join(
                f"echo {value} > /proc/sys/net/ipv6/conf/default/{key}" for key, value in settings.items())])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
        self.add_link(self.main)

    def add_link(self, veth, wait_carrier=True, route=True):
        """Makes the veth pair, up, with its addresses, its default route (unless route is False: then
        add_route gives it later) and permanent neighbours."""
        run(["ip", "link", "add", veth.near_link, "netns", self.near, "type", "veth", "peer", "name",
             veth.far_link, "netns", self.far])
        ends = ((self.near, veth.near_link, veth.near_v4, NEAR_V6), (self.far, veth.far_link, veth.far_v4, FAR_V6))
        for ns, link, v4, v6 in ends:
            run(["ip", "-n", ns, "addr", "add", f"{v4}/24", "dev", link])
            if self.ipv6 and veth is self.main:
                run(["ip", "-n", ns, "addr", "add", f"{v6}/64", "dev", link, "nodad"])
            run(["ip", "-n", ns, "link", "set", link, "up"])
        if route:
            self.add_route(veth)
        near_mac, far_mac = self._address(self.near, veth.near_link), self._address(self.far, veth.far_link)
        for ns, link, mac, v4, v6 in ((self.near, veth.near_link, far_mac, veth.far_v4, FAR_V6),
                                      (self.far, veth.far_link, near_mac, veth.near_v4, NEAR_V6)):
            for address in (v4, v6) if self.ipv6 and veth is self.main else (v4,):
                run(["ip", "-n", ns, "neigh", "replace", address, "lladdr", mac, "dev", link, "nud", "permanent"])
        if wait_carrier:
            self.wait_carrier(veth)

    def add_route(self, veth):
        """The near side's default route through veth, at its metric (none when that is None)."""
        if veth.metric is not None:
            run(["ip", "-n", self.near, "route", "add", "default", "via", veth.far_v4, "metric", str(veth.metric)])

    def wait_carrier(self, veth):
        # The carrier comes up to a second later; packets sent before it are lost.
        wait_until(lambda: "LOWER_UP" in run(["ip", "-n", self.near, "-o", "link", "show", "dev",
                                              veth.near_link]).stdout, 10, f"the carrier of {veth.near_link}")

    def delete_link(self, veth):
        """Deletes the veth pair (both ends, their addresses and routes go with it)."""
        run(["ip", "-n", self.near, "link", "del", veth.near_link])

    def remove(self):
        # Deleting a namespace deletes its end of the veth pair, and with it the other end.
        for ns in (self.near, self.far):
            run(["ip", "netns", "del", ns], check_rc=False)
        self.created = False

    @staticmethod
    def _address(ns, link):
        return json.loads(run(["ip", "-n", ns, "-j", "link", "show", "dev", link]).stdout)[0]["address"]

    def links(self):
        """{name: (ifindex, rx_bytes, tx_bytes)} of every link on the near side: the kernel's 64-bit
        counters the program reads."""
        result = {}
        for link in json.loads(run(["ip", "-n", self.near, "-j", "-s", "link", "show"]).stdout):
            stats = link["stats64"]
            result[link["ifname"]] = (link["ifindex"], stats["rx"]["bytes"], stats["tx"]["bytes"])
        return result

    def counters(self, veth=None):
        """(rx_bytes, tx_bytes) of the near end of veth (default: the main link); None while it does not exist."""
        found = self.links().get((veth or self.main).near_link)
        return found[1:] if found else None

    def wait_quiet(self, quiet_s=3.0, timeout=60, veths=None):
        """The near ends' counters once none has moved for quiet_s seconds: (rx, tx) of the main link,
        or a list of them, one per veth of veths."""
        def sample():
            links = self.links()
            return [links[veth.near_link][1:] for veth in (veths or [self.main])]
        timeout *= PATIENCE
        last, since = sample(), time.monotonic()
        deadline = since + timeout
        while time.monotonic() - since < quiet_s:
            if time.monotonic() > deadline:
                raise Failure(f"the link did not fall quiet within {timeout} s")
            time.sleep(0.2)
            now = sample()
            if now != last:
                last, since = now, time.monotonic()
        return last if veths else last[0]

    def popen(self, ns, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(["ip", "netns", "exec", ns] + argv, start_new_session=True, **kwargs)


# ---- Traffic -------------------------------------------------------------------------------------------------------

_SINK = r"""
import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind((sys.argv[1], int(sys.argv[2])))
while True:
    s.recv(65536)
"""

# Sends Total bytes of UDP payload in datagrams of Size bytes, evenly over Seconds; prints the count.
_SENDER = r"""
import socket, sys, time
host, port, total, seconds, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
count = max(1, total // size)
start, sent, payload = time.monotonic(), 0, b"\x5a" * size
for i in range(count):
    delay = start + i * seconds / count - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    while True:
        try:
            sent += s.sendto(payload, (host, port))
            break
        except OSError:  # ENOBUFS under a burst: the datagram was not sent, so try again
            time.sleep(0.001)
print(sent)
"""


class Traffic:
    """UDP sinks on both sides and senders of a known payload size in either direction.

    What the program counts is the near link's bytes on the wire, headers and IP fragments included,
    so the checks compare with the kernel's counters; the payload size only proves the traffic went
    over this link.
    """

    def __init__(self, net, stack):
        self.net = net
        self.stack = stack
        self.processes = []
        stack.callback(self.stop)
        if net.ipv6:
            for ns, v4, v6 in ((net.near, NEAR_V4, NEAR_V6), (net.far, FAR_V4, FAR_V6)):
                for address in (v4, v6):
                    self._start(ns, ["-c", _SINK, address, str(SINK_PORT)])
        else:
            # Any address: the links added later, and a link made again, are served too.
            for ns in (net.near, net.far):
                self._start(ns, ["-c", _SINK, "0.0.0.0", str(SINK_PORT)])

    def _start(self, ns, python_args):
        process = self.net.popen(ns, [sys.executable] + python_args, stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        return process

    def send(self, outbound, total_bytes, seconds, size=1200, ipv6=False, veth=None):
        """Starts a sender over veth (default: the main link): outbound from near to far, else from far
        to near. Returns its process."""
        veth = veth or self.net.main
        ns = self.net.near if outbound else self.net.far
        if ipv6:
            check(veth is self.net.main and self.net.ipv6, "IPv6 traffic runs over the main link of a pair with IPv6")
            target = FAR_V6 if outbound else NEAR_V6
        else:
            target = veth.far_v4 if outbound else veth.near_v4
        return self._start(ns, ["-c", _SENDER, target, str(SINK_PORT), str(int(total_bytes)), str(seconds),
                                str(size)])

    @staticmethod
    def finish(*senders, timeout=600):
        """Waits for senders; returns the payload bytes each sent."""
        result = []
        for process in senders:
            out, _ = process.communicate(timeout=timeout * PATIENCE)
            check(process.returncode == 0, f"a traffic sender failed ({process.returncode})")
            result.append(int(out.strip()))
        return result

    def exchange(self, out_bytes, in_bytes, seconds, size=1200, veth=None):
        """Both directions at once (outbound over IPv6 on the main link of a pair with IPv6, else over
        IPv4; inbound over IPv4); waits; returns (out, in)."""
        ipv6 = veth is None and self.net.ipv6
        senders = (self.send(True, out_bytes, seconds, size, ipv6=ipv6, veth=veth),
                   self.send(False, in_bytes, seconds, size, veth=veth))
        return tuple(self.finish(*senders, timeout=seconds + 120))

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.processes.clear()


# ---- Wine ----------------------------------------------------------------------------------------------------------

def run_bursts(traffic, seconds, step, pause_every, rates):
    """Traffic both ways at once for seconds, step seconds at a time, every pause_every-th step
    silent; rates(i) gives step i's (outbound, inbound) bytes per second. Rates that rise and fall
    make a graph show shape and each scale follow its own peak."""
    for i in range(seconds // step):
        if i % pause_every == pause_every - 1:
            time.sleep(step)
            continue
        out_rate, in_rate = rates(i)
        traffic.finish(traffic.send(True, out_rate * step, step, size=1200),
                       traffic.send(False, in_rate * step, step, size=1200))


class Wine:
    """A prefix, Xvfb and persistent wineserver of the scenario's own, all inside the near namespace.

    The wineserver and wine's services run in the namespace too: wine reads the adapters and their
    counters in its device-driver process, which the first program of the session starts, and the
    sockets of a wine program are made by the wineserver.
    """

    def __init__(self, net, folder, name="wine"):
        self.net = net
        self.state = os.path.join(folder, name)
        os.makedirs(self.state, exist_ok=True)
        self.prefix = os.path.join(self.state, "prefix")
        self.db_path = os.path.join(self.prefix, DB_RELATIVE)
        self.env = dict(os.environ, KOVALIX_WINE_DIR=self.state, WINEDEBUG="-all")
        self.env.pop("KOVALIX_WINE_USE_DISPLAY", None)
        self.display = None

    def setup(self, stack):
        stack.callback(self.cleanup)
        started = time.monotonic()
        run(["ip", "netns", "exec", self.net.near, WINE_RUN, "--setup"], timeout=300, env=self.env)
        with open(os.path.join(self.state, "display")) as f:
            self.display = f.read().strip()
        log(f"wine prefix and Xvfb {self.display} ready in {time.monotonic() - started:.1f} s")

    def cleanup(self):
        # wineserver -k ends every process of the prefix; then Xvfb goes.
        run(["ip", "netns", "exec", self.net.near, WINE_RUN, "--cleanup"], timeout=60, check_rc=False, env=self.env)

    def _wine_env(self):
        return dict(self.env, WINEPREFIX=self.prefix, WINEARCH="win64", DISPLAY=self.display,
                    WINEDLLOVERRIDES="mscoree=;mshtml=")

    def start(self, exe, *args):
        return Program(self, exe, args)

    def tool(self, *argv, timeout=60):
        """Runs one of wine's own programs (taskkill, wineboot) in the prefix."""
        return run(["ip", "netns", "exec", self.net.near, "wine"] + list(argv), timeout=timeout, check_rc=False,
                   env=self._wine_env())

    def close_politely(self, image="kovalix.exe"):
        """taskkill without /f: WM_CLOSE is posted to each top-level window of the process, its main
        window among them, as a user's tool or a setup program closes it."""
        # Once, with every scenario running at the same time, taskkill failed without a word 3 s after
        # the icon showed, while the program's hidden windows stood (its top-level ones come right
        # after the icon): tried again for a while. A program that is gone still fails here; each failed try
        # is logged with its exit code, so a next failure says more.
        deadline = time.monotonic() + 15 * PATIENCE
        while True:
            result = self.tool("taskkill", "/im", image)
            if result.returncode == 0 or time.monotonic() > deadline:
                break
            log(f"taskkill /im {image} gave {result.returncode}: {result.stdout!r} {result.stderr!r}; again")
            time.sleep(0.5)
        check(result.returncode == 0,
              f"taskkill /im {image} failed ({result.returncode}): {result.stdout} {result.stderr}")

    def start_closing(self, image="kovalix.exe"):
        """close_politely without waiting: returns taskkill's process (the caller waits for it)."""
        return self.net.popen(self.net.near, ["wine", "taskkill", "/im", image], env=self._wine_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end_session(self):
        """The end of the Windows session: WM_QUERYENDSESSION and WM_ENDSESSION, then the processes end."""
        self.tool("wineboot", "--end-session")

    def x(self, *argv, check_rc=False):
        """An X client on the private Xvfb (its socket lives in the namespace)."""
        return run(["ip", "netns", "exec", self.net.near] + list(argv), check_rc=check_rc,
                   env=dict(os.environ, DISPLAY=self.display))

    def tray_window(self):
        """(x, y, width, height) of wine's tray window on the screen; None when it is not shown."""
        info = self.x("xwininfo", "-name", WINE_TRAY_TITLE).stdout
        if "IsViewable" not in info:
            return None
        geometry = {key: int(value) for key, value in
                    re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        return (geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"], geometry["Width"],
                geometry["Height"])

    def capture_tray(self, target, window, check_rc=False):
        """ImageMagick's capture of the screen's part that shows the tray window at window (as
        tray_window gives it) into target (a file whose suffix says the kind, or "txt:-" for the
        pixels as text); returns what it printed."""
        x0, y0, width, height = window
        return self.x("import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x0}+{y0}", "+repage",
                      target, check_rc=check_rc).stdout

    def tray_icons(self):
        """The icons in wine's tray window, left to right, each as the share of its pixels that are
        coloured (a greyed icon has none); None when the tray window is not shown."""
        window = self.tray_window()
        if window is None:
            return None
        width, height = window[2], window[3]
        text = self.capture_tray("txt:-", window)
        pixels = {}
        for match in re.finditer(r"^(\d+),(\d+): \((\d+),(\d+),(\d+)", text, re.M):
            x, y, r, g, b = map(int, match.groups())
            pixels[x, y] = (r, g, b)
        if not pixels:
            return None
        return _icons_in_tray(pixels, width, height)


def find_window(wine, title):
    """(x, y, width, height) of the visible X window titled exactly so, or None."""
    ids = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$").stdout.split()
    for wid in ids:
        info = wine.x("xwininfo", "-id", wid).stdout
        geometry = {key: int(value) for key, value in
                    re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        if len(geometry) == 4 and geometry["Width"] > 50:
            return (geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"], geometry["Width"],
                    geometry["Height"])
    return None


def visible_titles(wine):
    """The titles of the visible named top-level windows, wine's tray window left out."""
    ids = wine.x("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()
    titles = [wine.x("xdotool", "getwindowname", wid).stdout.strip() for wid in ids]
    return [title for title in titles if title and title != WINE_TRAY_TITLE]


def open_popups(wine, image="kovalix.exe"):
    """(x, y, width, height) of the program's visible unnamed top-level windows: its open menus, in the
    order they opened (X lists the newest first)."""
    tree = wine.x("xwininfo", "-root", "-children").stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) \(has no name\): \(\"" + re.escape(image) + r"\"", tree, re.M):
        info = wine.x("xwininfo", "-id", wid).stdout
        geometry = {key: int(value) for key, value in
                    re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        if "IsViewable" in info and len(geometry) == 4 and geometry["Width"] > 1 and geometry["Height"] > 1:
            found.append((geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"], geometry["Width"],
                          geometry["Height"]))
    return found[::-1]


def focus_tray(wine):
    """Gives the keyboard to wine's tray window, as a user's click on the desktop would: a global hot
    key reaches the program only through the keyboard input of a window of its desktop, and under Xvfb
    without a window manager no window has it."""
    wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(WINE_TRAY_TITLE)}$").stdout.split()
    check(wid, "no tray window to give the keyboard to")
    wine.x("xdotool", "windowfocus", "--sync", wid[0], check_rc=True)


# The first icon's middle in wine's tray window, a menu row's height at 96 dpi under wine, and the menu's
# frame above its first and below its last row.
TRAY_ICON = (12, 30)
MENU_ROW = 22
MENU_FRAME = 3
# The tray menu's rows as a first run with one adapter shows them ("Adapter" stands for the adapter's
# name, which a scenario puts in place in its own copy).
TRAY_MENU = ["Adapter", "-", "Speed Meter", "Usage Report", "Quota...", "Settings...", "-", "Display Speed in Taskbar",
             "-", "Connection Monitor", "Netstat", "-", "Help", "Kovalix", "Exit"]


def click_tray_menu(wine, entries, name):
    """Opens the tray menu with a right click on the icon and clicks the entry name. entries are the
    menu's entries as it shows them, top to bottom, "-" for a separator: the separators' height is what
    the menu's height leaves over after its rows."""
    tray = wait_until(wine.tray_window, 30, "wine's tray window")
    wine.x("xdotool", "mousemove", str(tray[0] + TRAY_ICON[0]), str(tray[1] + TRAY_ICON[1]), "click", "3",
           check_rc=True)
    x, y, width, height = wait_until(lambda: open_popups(wine), 10, "the tray menu")[0]
    rows, separators = sum(1 for e in entries if e != "-"), entries.count("-")
    separator = (height - 2 * MENU_FRAME - rows * MENU_ROW) / max(separators, 1)
    top = y + MENU_FRAME
    for entry in entries:
        if entry == name:
            wine.x("xdotool", "mousemove", str(x + 40), str(int(top + MENU_ROW // 2)), "click", "1", check_rc=True)
            return
        top += separator if entry == "-" else MENU_ROW
    raise Failure(f"no entry {name!r} in {entries}")


def window_control(wine, tool, *argv):
    """Runs the window_texts tool of the build (texts of a window, or --click, --select, --set) and returns
    its printed lines; a failure of the tool fails the scenario."""
    result = wine.tool(tool, *argv)
    check(result.returncode == 0, f"window_texts {' '.join(argv)} failed ({result.returncode}): {result.stderr}")
    return result.stdout.splitlines()


def client_origin(window, client_height):
    """The screen point of a window's client area (window as find_window gives it), for a window whose
    client area is client_height pixels high: wine draws a 3-pixel frame and the caption above."""
    x0, y0, _width, height = window
    return x0 + 3, y0 + height - client_height - 3


def save_picture(wine, window, path):
    """A picture of the screen's part that shows window, into path."""
    x0, y0, w, h = window
    wine.x("import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", path, check_rc=True)
    log(f"saved {path}")


def pixels_near(wine, picture, colour, distance=40):
    """How many pixels of a saved picture lie within distance of colour (per channel)."""
    text = wine.x("convert", picture, "txt:-", check_rc=True).stdout
    count = 0
    for match in re.finditer(r"^\d+,\d+: \((\d+),(\d+),(\d+)", text, re.M):
        if all(abs(int(v) - c) <= distance for v, c in zip(match.groups(), colour)):
            count += 1
    return count


# Points of the Welcome window's client area (600 x 400 at 96 dpi): the language list, the second mode
# (applications) and Continue.
WELCOME_LANGUAGE, WELCOME_APPLICATIONS, WELCOME_CONTINUE = (140, 46), (30, 140), (530, 370)


def click_welcome(wine, window, point):
    """A click on a point of the Welcome window's client area as designed (600 x 400); window as
    find_window gives it. The form preparation widens the window by the largest window scale of all
    languages, moving and widening every control by that factor across; the height stays."""
    x0, y0, width, height = window
    side = 3  # wine's dialog frame at 96 dpi; the caption takes the rest of the height
    top = height - 400 - side
    across = (width - 2 * side) / 600
    wine.x("xdotool", "mousemove", str(x0 + side + round(point[0] * across)), str(y0 + top + point[1]), "click", "1",
           check_rc=True)
    time.sleep(0.3)


def pass_welcome(wine, timeout=60):
    """A first run's Welcome window closed with what it offers (Continue), as a user who only wants the
    program running does; returns once it is gone."""
    window = wait_until(lambda: find_window(wine, "Kovalix"), timeout, "the Welcome window")
    click_welcome(wine, window, WELCOME_CONTINUE)
    wait_until(lambda: find_window(wine, "Kovalix") is None, 20, "the Welcome window to close")


def first_run_then_exit(wine, net, program):
    """A first run as a user makes it: the link recorded, the Welcome window passed, the tray icon up;
    then the program closed politely, leaving a prefix and a database a later start builds on."""
    wait_adapter_row(wine.db_path, net.near_link)
    pass_welcome(wine)
    wait_until(wine.tray_icons, 30, "the tray icon of the first run")
    wine.close_politely()
    program.wait_exit(30)


def _icons_in_tray(pixels, width, height):
    # The client area is below the frame's title bar: the lowest row above the bottom edge that is
    # almost entirely unlike the client background.
    background = pixels[width - 5, height - 5]
    inner = range(4, width - 4)

    def mostly_foreign(y):
        return sum(pixels[x, y] != background for x in inner) > 0.8 * len(inner)

    top = next((y for y in range(height - 5, 0, -1) if mostly_foreign(y)), 0) + 1
    rows = range(top, height - 4)
    columns = [x for x in inner if any(pixels[x, y] != background for y in rows)]
    icons, run_ = [], []
    for x in columns:
        if run_ and x - run_[-1] > 2:
            icons.append(run_)
            run_ = []
        run_.append(x)
    if run_:
        icons.append(run_)
    result = []
    for xs in icons:
        drawn = [pixels[x, y] for x in xs for y in rows if pixels[x, y] != background]
        coloured = sum(max(p) - min(p) > 48 for p in drawn)
        result.append(coloured / len(drawn) if drawn else 0.0)
    return result


def icon_is_coloured(share):
    return share > 0.25


def icon_is_grey(share):
    return share < 0.05


class Program:
    """kovalix.exe (or another program) started through tools/wine-run inside the namespace.

    pid is the Linux process that is the Windows process: kill -9 of it is a crash, which leaves the
    machine-wide mutex abandoned.
    """

    def __init__(self, wine, exe, args):
        self.wine = wine
        self.log_path = os.path.join(wine.state, f"program-{time.monotonic_ns()}.log")
        self.log_file = open(self.log_path, "w")
        self.launcher = wine.net.popen(wine.net.near, [WINE_RUN, exe] + list(args), env=wine.env,
                                       stdout=self.log_file, stderr=subprocess.STDOUT)
        self.image = os.path.basename(exe)
        self.pid = wait_until(self._find, 60, f"the {self.image} process")
        self.started = time.monotonic()

    def _find(self):
        # The Windows process is a child of wine-run's shell, its command line the executable's path.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid != self.launcher.pid:
                    continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if self.image.encode() in f.read().split(b"\0")[0]:
                        return int(entry)
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                continue
        if self.launcher.poll() is not None:
            raise Failure(f"{self.image} ended at once ({self.launcher.returncode}): {self.output()}")
        return None

    def alive(self):
        return pid_alive(self.pid)

    @contextlib.contextmanager
    def held(self):
        """The program stopped (SIGSTOP) for the block, as a loaded machine may leave it unscheduled for
        a while: whatever happens meanwhile is there at its next reading."""
        os.kill(self.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self.pid, signal.SIGCONT)

    def threads(self):
        try:
            return [int(tid) for tid in os.listdir(f"/proc/{self.pid}/task")]
        except FileNotFoundError:
            return []

    def kill(self):
        """kill -9 of the Windows process; returns once it is gone."""
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.wait_exit(30)

    def wait_exit(self, timeout):
        wait_until(lambda: not self.alive(), timeout, f"{self.image} (pid {self.pid}) to end")
        self.launcher.wait(timeout=30 * PATIENCE)
        self.log_file.close()
        return self.launcher.returncode

    def output(self):
        if not self.log_file.closed:
            self.log_file.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read().strip()


# Spins until its parent has gone, so a scenario killed outright leaves no loop behind.
_BUSY_LOOP = r"""
import os
parent = os.getppid()
while os.getppid() == parent:
    for _ in range(100000):
        pass
"""


class CpuLoad:
    """A loaded machine for a block: the program's threads share a few CPUs with busy loops at the same
    priority, so its one-second readings come late and unevenly. The rest of the machine (and the
    scenarios that run beside this one) keeps the other CPUs."""

    def __init__(self, program, cpus=2, loops_per_cpu=2):
        self.program = program
        allowed = sorted(os.sched_getaffinity(0))
        self.cpus = set(allowed[-cpus:])
        self.loops_per_cpu = loops_per_cpu
        self.loops = []
        self.allowed = set(allowed)

    def _pin_program(self, cpus):
        # Threads the program starts later inherit the affinity of the thread that starts them.
        for tid in self.program.threads():
            try:
                os.sched_setaffinity(tid, cpus)
            except (ProcessLookupError, OSError):
                pass  # a thread that just ended

    def __enter__(self):
        for cpu in sorted(self.cpus):
            for _ in range(self.loops_per_cpu):
                loop = subprocess.Popen([sys.executable, "-c", _BUSY_LOOP], stdin=subprocess.DEVNULL,
                                        start_new_session=True)
                self.loops.append(loop)
                os.sched_setaffinity(loop.pid, {cpu})
        self._pin_program(self.cpus)
        return self

    def __exit__(self, *exc):
        for loop in self.loops:
            loop.kill()
            loop.wait()
        self.loops.clear()
        self._pin_program(self.allowed)
        return False


def process_cost(pid):
    """(utime + stime in seconds, VmHWM in KiB) of a live process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks  # utime, stime
    peak = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    return cpu, peak


# ---- The usage database --------------------------------------------------------------------------------------------

def change_counter(path):
    """SQLite's file change counter (header bytes 24..27): one more for each committed write
    transaction in rollback-journal mode. Read without a lock, so the program is never held up."""
    try:
        with open(path, "rb") as f:
            header = f.read(28)
    except FileNotFoundError:
        return None
    return int.from_bytes(header[24:28], "big") if len(header) == 28 else None


class CommitWatch:
    """Notes, from a thread, the moment of each change of the database's change counter."""

    def __init__(self, path, stack, interval=0.02):
        self.path = path
        self.interval = interval
        self.events = []  # (monotonic time, counter)
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()
        stack.callback(self.stop)

    def _watch(self):
        last = None
        while not self.stopped.wait(self.interval):
            value = change_counter(self.path)
            if value is not None and value != last:
                with self.lock:
                    self.events.append((time.monotonic(), value))
                last = value

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def commits_after(self, moment):
        with self.lock:
            return [event for event in self.events if event[0] > moment]

    def wait_commit(self, after, timeout, what="a commit of the usage database"):
        return wait_until(lambda: (self.commits_after(after) or [None])[0], timeout, what, interval=0.02)[0]


def journal_path(db_path):
    return db_path + "-journal"


def _connect_read_only(path):
    return sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)


def set_config(db_path, **values):
    """Stores settings in the CONFIG table, as the program reads them at its next start."""
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        for name, value in values.items():
            con.execute("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)", (name, value))


def config_value(db_path, name):
    """A setting's stored value, read-only; None when it is not stored."""
    with contextlib.closing(_connect_read_only(db_path)) as con:
        row = con.execute("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?", (name,)).fetchone()
    return row[0] if row else None


def read_adapters(db_path):
    """ADAPTER rows as dicts; [] while the file or the table does not exist yet."""
    if not os.path.exists(db_path) or os.path.exists(journal_path(db_path)):
        return []
    try:
        with contextlib.closing(_connect_read_only(db_path)) as con:
            rows = con.execute("SELECT ID, NAME, DESC, KIND, ACTIVE FROM ADAPTER ORDER BY ID").fetchall()
    except sqlite3.Error:
        return []  # not created yet, or caught mid-write: asked again later
    return [dict(zip(("id", "name", "desc", "kind", "active"), row)) for row in rows]


def usage_totals(db_path, adapter_desc=None):
    """(DATA_IN, DATA_OUT, rows) summed over every USAGE row, or those of the adapter described so.

    Read-only and at a moment the program does not write (between its minute flushes or after it
    ended): a reader never takes part in the program's transactions.
    """
    with contextlib.closing(_connect_read_only(db_path)) as con:
        return _totals(con, adapter_desc)


def _totals(con, adapter_desc):
    query = "SELECT IFNULL(SUM(DATA_IN), 0), IFNULL(SUM(DATA_OUT), 0), COUNT(*) FROM USAGE"
    if adapter_desc is None:
        return tuple(con.execute(query).fetchone())
    return tuple(con.execute(query + " WHERE ADAPTER_ID IN (SELECT ID FROM ADAPTER WHERE DESC = ?)",
                             (adapter_desc,)).fetchone())


def wait_adapter_row(db_path, link, timeout=60):
    """The program's ADAPTER row for the link, once its first run stored it (after its first sample)."""
    def found():
        rows = [row for row in read_adapters(db_path) if row["desc"] == link]
        return rows[0] if rows else None
    try:
        return wait_until(found, timeout, f"the ADAPTER row of {link}", interval=0.1)
    except Failure as failure:
        # What stood in the way: no file yet, a journal that never went, or rows of other links only.
        raise Failure(f"{failure}; file {os.path.exists(db_path)}, journal {os.path.exists(journal_path(db_path))}, "
                      f"rows {read_adapters(db_path)}") from None


def check_after_crash(db_path, scratch):
    """PRAGMA integrity_check and the USAGE totals of the database as a crash left it.

    The file and its journal are copied first and the copy is opened read-write, so a hot journal is
    rolled back as the program's next start would do; the original stays for the program to recover
    itself. Returns (integrity text, (in, out, rows)); None when no database file exists yet.
    """
    if not os.path.exists(db_path):
        return None
    os.makedirs(scratch, exist_ok=True)
    copy = os.path.join(scratch, "check.db3")
    for suffix in ("", "-journal"):
        with contextlib.suppress(FileNotFoundError):
            os.remove(copy + suffix)
        if os.path.exists(db_path + suffix):
            shutil.copyfile(db_path + suffix, copy + suffix)
    with contextlib.closing(sqlite3.connect(copy, timeout=10)) as con:
        verdict = "\n".join(row[0] for row in con.execute("PRAGMA integrity_check").fetchall())
        try:
            totals = _totals(con, None)
        except sqlite3.OperationalError:
            totals = (0, 0, 0)  # killed before the USAGE table was made
    return verdict, totals


# ---- Results -------------------------------------------------------------------------------------------------------

def write_junit(path, suite, cases):
    """A GoogleTest-shaped XML report (tools/test-summary counts it): cases = [(name, seconds, failure or
    None or "skipped")]."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    failures = sum(1 for _, _, f in cases if f not in (None, "skipped"))
    lines = [f'<testsuites tests="{len(cases)}" failures="{failures}" name="{suite}">',
             f'  <testsuite name="{suite}" tests="{len(cases)}" failures="{failures}">']
    for name, seconds, failure in cases:
        lines.append(f'    <testcase name="{name}" classname="{suite}" time="{seconds:.1f}">')
        if failure == "skipped":
            lines.append("      <skipped/>")
        elif failure is not None:
            lines.append(f'      <failure message={xml.sax.saxutils.quoteattr(failure[:2000])}/>')
        lines.append("    </testcase>")
    lines += ["  </testsuite>", "</testsuites>"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def random_generator():
    """A seeded generator whose seed is printed, so a failing run can be repeated (KOVALIX_E2E_SEED)."""
    seed = int(os.environ.get("KOVALIX_E2E_SEED", str(random.randrange(1 << 31))))
    log(f"random seed {seed} (KOVALIX_E2E_SEED={seed} repeats this run)")
    return random.Random(seed)
