#!/usr/bin/env python3
"""Routers: kovalix.exe with two router sources stored, an SNMPv3 agent (authPriv, SHA and AES) and a
UPnP Internet gateway, both on one router, records in USAGE exactly the bytes by which the router's
WAN interface counters rose while it ran, in both directions, through a 10 s outage of the agent.

    near (kovalix.exe in wine, 192.0.2.1) -- far: the router (192.0.2.2; snmpd on udp/161, miniupnpd on
    tcp/5000, its WAN link 198.51.100.1) -- wan (198.51.100.2)

The router's daemons are the real ones: snmpd from net-snmp, whose interface table is the router
namespace's kernel counters, and miniupnpd, which reads its WAN link's counters from the kernel too.
The traffic runs between the router and the wan namespace, so only the router's counters see it.

The agent is killed (SIGKILL) mid-run while traffic flows and started again 10 s later with the same
persistent state: its engine boots count rises and its engine time restarts, so the client has to
learn the engine's clock again. The program's readings of those seconds fail; the first good one
after them books the whole gap, so no byte is lost (and none counted twice).

The SNMP source is stored as a user of an older release left it, with its passwords in the clear: the
program seals them (enc1:) and renames the row, which keeps its usage.

Exactness: the WAN link is quiet whenever the program's reading must equal a known kernel value, before
its first readings and before it ends; the daemons' own caches of the counters (a few seconds) are
waited out each time.
"""
import contextlib
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import e2e_lib as e2e
from e2e_lib import check, log

# Both directions' payload bytes per second over the WAN link, and the phases' lengths.
RATE = 1_500_000
BEFORE_OUTAGE_S, OUTAGE_S, AFTER_OUTAGE_S = 12, 10, 10
# Long enough for the daemons' cached readings of the kernel counters to follow a change.
CACHE_S = 8

AGENT_USER = ("shaaes", "shapassword2", "aesprivpass1")  # user, SHA password, AES password
AGENT_CONFIG = f"""createUser {AGENT_USER[0]} SHA {AGENT_USER[1]} AES {AGENT_USER[2]}
rouser {AGENT_USER[0]} priv
"""
GATEWAY_UUID = "6a7b8c9d-0e1f-4a2b-9c3d-4e5f60718293"
GATEWAY_NAME = "Kovalix e2e gateway"
COMMON_INTERFACE = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
UPNP_NS = {"d": "urn:schemas-upnp-org:device-1-0"}


class Router:
    """The far namespace as a router: its WAN link to a namespace of its own, its two daemons."""

    def __init__(self, scenario, net):
        self.net = net
        self.folder = os.path.join(scenario.folder, "router")
        os.makedirs(self.folder)
        self.wan_ns = f"kvx-e2e-{net.ident}-w"
        self.wan_link, self.peer_link = f"kv{net.ident}wg"[-15:], f"kv{net.ident}ww"[-15:]
        self.agent = self.gateway = None
        self.processes = []  # sinks and senders
        scenario.stack.callback(self.remove)

    def create(self):
        e2e.run(["ip", "netns", "del", self.wan_ns], check_rc=False)
        e2e.run(["ip", "netns", "add", self.wan_ns])
        e2e.run(["ip", "netns", "exec", self.wan_ns, "sh", "-c",
                 "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; "
                 "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6"])
        e2e.run(["ip", "-n", self.wan_ns, "link", "set", "lo", "up"])
        e2e.run(["ip", "link", "add", self.wan_link, "netns", self.net.far, "type", "veth", "peer", "name",
                 self.peer_link, "netns", self.wan_ns])
        ends = ((self.net.far, self.wan_link, "198.51.100.1"), (self.wan_ns, self.peer_link, "198.51.100.2"))
        for ns, link, address in ends:
            e2e.run(["ip", "-n", ns, "addr", "add", f"{address}/24", "dev", link])
            e2e.run(["ip", "-n", ns, "link", "set", link, "up"])
        # No ARP ever: a probe of a stale entry would land in a window that must be quiet.
        macs = {ns: e2e.NetworkPair._address(ns, link) for ns, link, _ in ends}
        for (ns, link, _), (other, _, address) in zip(ends, reversed(ends)):
            e2e.run(["ip", "-n", ns, "neigh", "replace", address, "lladdr", macs[other], "dev", link,
                     "nud", "permanent"])
        e2e.wait_until(lambda: "LOWER_UP" in e2e.run(["ip", "-n", self.net.far, "-o", "link", "show", "dev",
                                                      self.wan_link]).stdout, 10, "the WAN link's carrier")

    def remove(self):
        for process in [self.agent, self.gateway] + self.processes:
            if process and process.poll() is None:
                process.kill()
                process.wait()
        e2e.run(["ip", "netns", "del", self.wan_ns], check_rc=False)

    def counters(self):
        """(rx, tx) of the router's WAN link: what the router received from and sent to the Internet."""
        link = json.loads(e2e.run(["ip", "-n", self.net.far, "-j", "-s", "link", "show", "dev",
                                   self.wan_link]).stdout)[0]
        return link["stats64"]["rx"]["bytes"], link["stats64"]["tx"]["bytes"]

    def wait_quiet(self, quiet_s=3.0, timeout=60):
        last, since = self.counters(), time.monotonic()
        deadline = since + timeout
        while time.monotonic() - since < quiet_s:
            check(time.monotonic() < deadline, f"the WAN link did not fall quiet within {timeout} s")
            time.sleep(0.2)
            now = self.counters()
            if now != last:
                last, since = now, time.monotonic()
        return last

    # ---- snmpd

    def start_agent(self):
        config = os.path.join(self.folder, "snmpd.conf")
        with open(config, "w") as f:
            f.write(AGENT_CONFIG)
        # -d logs each datagram the agent takes and sends: its answers to the program show its polls. The state
        # folder keeps the engine's id and boots count across the restart, as a router's flash does.
        self.agent_log = os.path.join(self.folder, "snmpd.log")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(self.folder, "snmp-state"), MIBS="")
        self.agent = self.net.popen(self.net.far, ["snmpd", "-f", "-d", "-Lf", self.agent_log, "-C", "-c", config,
                                                                  f"udp:{e2e.FAR_V4}:161"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.wait_until(self._agent_answers, 20, "snmpd to answer", interval=0.2)

    def _agent_answers(self):
        check(self.agent.poll() is None, f"snmpd ended: {read(self.agent_log)[-2000:]}")
        user, auth, priv = AGENT_USER
        result = e2e.run(["ip", "netns", "exec", self.net.near, "snmpget", "-v3", "-l", "authPriv", "-u", user,
                          "-a", "SHA", "-A", auth, "-x", "AES", "-X", priv, "-r", "0", "-t", "1", "-On",
                          e2e.FAR_V4, "1.3.6.1.2.1.1.3.0"], check_rc=False, timeout=10)
        return result.returncode == 0

    def kill_agent(self):
        self.agent.send_signal(signal.SIGKILL)
        self.agent.wait()

    def answers_to(self, address):
        """How many datagrams the agent has sent to address, restarts included."""
        return sum(1 for line in read(self.agent_log).splitlines()
                   if line.startswith("Sending ") and f"UDP: [{address}]:" in line)

    # ---- miniupnpd

    def start_gateway(self):
        config = os.path.join(self.folder, "miniupnpd.conf")
        with open(config, "w") as f:
            f.write(f"ext_ifname={self.wan_link}\nlistening_ip={self.net.far_link}\nport=5000\n"
                    f"enable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                    f"uuid={GATEWAY_UUID}\nforce_igd_desc_v1=yes\nfriendly_name={GATEWAY_NAME}\n"
                    "allow 1024-65535 192.0.2.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
        self.gateway_log = os.path.join(self.folder, "miniupnpd.log")
        with open(self.gateway_log, "w") as log_file:
            self.gateway = self.net.popen(self.net.far, ["/usr/sbin/miniupnpd", "-d", "-f", config, "-P",
                                                         os.path.join(self.folder, "miniupnpd.pid")],
                                          stdout=log_file, stderr=subprocess.STDOUT)
        return e2e.wait_until(self._gateway_device, 20, "miniupnpd's description", interval=0.2)

    def _gateway_device(self):
        """The UDN of the device that holds the common interface service, as the router dialog stores it."""
        check(self.gateway.poll() is None, f"miniupnpd ended: {read(self.gateway_log)[-2000:]}")
        script = (f"import urllib.request; print(urllib.request.urlopen('http://{e2e.FAR_V4}:5000/rootDesc.xml', "
                  "timeout=2).read().decode())")
        result = e2e.run(["ip", "netns", "exec", self.net.near, sys.executable, "-c", script], check_rc=False)
        if result.returncode != 0:
            return None
        for device in ET.fromstring(result.stdout).iter(f"{{{UPNP_NS['d']}}}device"):
            types = [node.text for node in device.findall("d:serviceList/d:service/d:serviceType", UPNP_NS)]
            if COMMON_INTERFACE in types:
                return device.find("d:UDN", UPNP_NS).text
        raise e2e.Failure(f"miniupnpd describes no {COMMON_INTERFACE}: {result.stdout}")

    def counter_queries(self):
        return read(self.gateway_log).count("#GetTotalBytesSent")

    # ---- traffic

    def start_sink(self):
        """Takes what the router sends to the Internet (the pair's own sink in far takes the other way)."""
        self.processes.append(self.net.popen(self.wan_ns, [sys.executable, "-c", e2e._SINK, "0.0.0.0",
                                                           str(e2e.SINK_PORT)]))

    def start_traffic(self, seconds, rate=RATE):
        """Both directions over the WAN link at rate bytes a second for seconds; returns the senders."""
        senders = [self.net.popen(ns, [sys.executable, "-c", e2e._SENDER, target, str(e2e.SINK_PORT),
                                       str(int(rate * seconds)), str(seconds), "1200"],
                                  stdout=subprocess.PIPE, text=True)
                   for ns, target in ((self.net.far, "198.51.100.2"), (self.wan_ns, "198.51.100.1"))]
        self.processes += senders
        return senders


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def snmp_row(wan_link):
    """The SNMP source as an older release stored it: its passwords in the clear."""
    user, auth, priv = AGENT_USER
    return (f'{{"wanifname":"{wan_link}","target":"{e2e.FAR_V4}","version":3,"username":"{user}",'
            f'"authpass":"{auth}","privpass":"{priv}","authpriv":2,"authtype":1,"privtype":2}}')


def store_sources(db_path, rows):
    """Adds the router sources, active, as the router dialog does; returns their ids."""
    ids = []
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        for name, kind, desc in rows:
            cursor = con.execute("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (?, ?, ?, 1)",
                                 (name, kind, desc))
            ids.append(cursor.lastrowid)
    return ids


def usage_of(db_path, adapter_id):
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        return con.execute("SELECT IFNULL(SUM(DATA_IN), 0), IFNULL(SUM(DATA_OUT), 0) FROM USAGE "
                           "WHERE ADAPTER_ID = ?", (adapter_id,)).fetchone()


def wait_polls(router, since_answers, since_queries):
    """Until both sources have been read for a few seconds in a row: the agent answers the program and
    the gateway is asked for its counters, each at least once a second."""
    def polled():
        return (router.answers_to(e2e.NEAR_V4) >= since_answers + 4 and
                router.counter_queries() >= since_queries + 4)
    e2e.wait_until(polled, 60, "the program to poll the agent and the gateway", interval=0.5)


def main():
    with e2e.Scenario("routers", time_limit_s=420) as scenario:
        for tool in ("snmpd", "snmpget", "/usr/sbin/miniupnpd"):
            if subprocess.run(["sh", "-c", f"command -v {tool}"], stdout=subprocess.DEVNULL).returncode != 0:
                raise SystemExit(f"routers: {tool} is missing: tools/install-deps installs it")
        net, _traffic, wine = scenario.private_network("rtr", prime=False, ipv6=False)
        router = Router(scenario, net)
        router.create()
        router.start_sink()
        router.start_agent()
        udn = router.start_gateway()
        log(f"router up: snmpd and miniupnpd in {net.far}, WAN link {router.wan_link}, gateway device {udn}")

        # A first run makes the database; the router sources go in while the program is not running.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        check(program.wait_exit(30) == 0, f"the first run failed: {program.output()}")
        clear_row = snmp_row(router.wan_link)
        upnp_row = f'{{"udn":"{udn}","name":"{GATEWAY_NAME}"}}'
        snmp_id, upnp_id = store_sources(wine.db_path, [(clear_row, 1, "Router (SNMP)"),
                                                        (upnp_row, 2, "Router (UPnP)")])

        # Counters that are not zero when the program first reads them: none of what came before may count.
        e2e.Traffic.finish(*router.start_traffic(1, rate=1_000_000))
        base = router.wait_quiet(quiet_s=CACHE_S)
        answers, queries = router.answers_to(e2e.NEAR_V4), router.counter_queries()
        program = wine.start(scenario.exe)
        wait_polls(router, answers, queries)
        time.sleep(2)
        check(router.counters() == base, "the WAN link was not quiet while the program took its first readings")
        log(f"both sources polled {time.monotonic() - program.started:.1f} s after the start; WAN rx/tx {base}")

        senders = router.start_traffic(BEFORE_OUTAGE_S + OUTAGE_S + AFTER_OUTAGE_S)
        time.sleep(BEFORE_OUTAGE_S)
        router.kill_agent()
        killed = time.monotonic()
        log(f"snmpd killed with the traffic flowing, WAN rx/tx {router.counters()}")
        time.sleep(OUTAGE_S)
        router.start_agent()
        answers = router.answers_to(e2e.NEAR_V4)
        log(f"snmpd back {time.monotonic() - killed:.1f} s later, WAN rx/tx {router.counters()}")
        e2e.Traffic.finish(*senders)
        final = router.wait_quiet(quiet_s=CACHE_S)
        # The program reads the agent again: its engine was made again, so the client learns its clock.
        wait_polls(router, answers, router.counter_queries())
        time.sleep(2)
        wine.close_politely()
        code = program.wait_exit(30)
        check(router.counters() == final, "the WAN link was not quiet while the program ended")

        expected = (final[0] - base[0], final[1] - base[1])
        adapters = {row["id"]: row for row in e2e.read_adapters(wine.db_path)}
        failures = []
        for adapter_id, what in ((snmp_id, "SNMPv3 authPriv"), (upnp_id, "UPnP gateway")):
            usage = usage_of(wine.db_path, adapter_id)
            log(f"{what}: the WAN link's rise in/out {expected}; USAGE in/out {usage}")
            if usage != expected:
                failures.append(f"{what}: USAGE in/out {usage}, the WAN counters rose by {expected} "
                                f"({expected[0] - usage[0]} / {expected[1] - usage[1]} bytes missing)")
        sealed = adapters[snmp_id]["name"]
        log(f"SNMP row stored as {sealed}")
        if AGENT_USER[1] in sealed or AGENT_USER[2] in sealed or '"authpass":"enc1:' not in sealed:
            failures.append(f"the SNMP row's passwords were not sealed: {sealed}")
        if adapters[upnp_id]["name"] != upnp_row:
            failures.append(f"the UPnP row was renamed to {adapters[upnp_id]['name']}")
        check(code == 0, f"kovalix.exe ended with exit code {code}: {program.output()}")
        check(not failures, "; ".join(failures))


if __name__ == "__main__":
    main()
