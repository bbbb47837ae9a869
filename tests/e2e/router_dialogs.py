#!/usr/bin/env python3
"""Router dialogs: the SNMP settings, router and adapters dialogs against the real snmpd and miniupnpd,
driven by the window tests (RouterPeersTest in kovalix_ui_tests.exe) under wine in the program's
namespace, whose default route goes through the router.

    near (the tests in wine, 192.0.2.1) -- far: the router (192.0.2.2 and 192.0.2.3; snmpd on udp/161,
    miniupnpd on tcp/5000, its WAN link a veth to a namespace of its own)

The agent answers SNMPv2c for the community "marlin" only (a VACM group for v2c: the default v1 record
fails and the dialog retries with v2c), and three SNMPv3 users: noAuthNoPriv, authNoPriv (MD5, a view
without sysContact) and authPriv (SHA with AES). 192.0.2.9 answers nothing.

The other address is typed into the router dialog with xdotool (the keyboard on the private Xvfb),
and the list must reload once, one to two seconds after the last key.

First the tests that need no gateway run while none is up (none within 3 s gives the UPnP message),
then miniupnpd starts and the rest run. Last, 500 links join the router and the dialog's filling
of its interface list is timed beside snmpbulkwalk (loading no MIBs) over the same two columns.
"""
import os
import re
import subprocess
import sys
import threading
import time

import e2e_lib as e2e
from e2e_lib import check, log

ROUTER2, SILENT = "192.0.2.3", "192.0.2.9"
GATEWAY_NAME = "Kovalix dialog gateway"
AGENT_CONFIG = """com2sec v2reader default marlin
group v2readers v2c v2reader
view everything included .1
access v2readers "" v2c noauth exact everything none none
view nocontact included .1
view nocontact excluded .1.3.6.1.2.1.1.4
createUser plain
createUser md5user MD5 md5password1
createUser shaaes SHA shapassword2 AES aesprivpass1
rouser plain noauth
rouser md5user auth -V nocontact
rouser shaaes priv
sysName kovalix-router
sysContact lab@example.invalid
sysLocation Lab rack 2
"""
IF_DESCR, IF_OPER = "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.8"
BENCH_LINKS = 500


def natural_key(text):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]


def walk(net, *columns, repetitions=50):
    """The columns' values, one walk each: snmpbulkwalk walks one subtree per run."""
    lines = []
    for column in columns:
        lines += e2e.run(["ip", "netns", "exec", net.near, "snmpbulkwalk", "-v2c", "-c", "marlin", "-m", "", "-M",
                          "/dev/null", f"-Cr{repetitions}", "-On", "-Oq", "-t", "2", "-r", "1", e2e.FAR_V4, column],
                         timeout=120, env=dict(os.environ, MIBS="")).stdout.splitlines()
    return lines


def up_interfaces(net):
    rows = {}
    for line in walk(net, IF_DESCR, IF_OPER):
        oid, _, value = line.partition(" ")
        column, index = oid.lstrip(".").rsplit(".", 1)
        rows.setdefault(index, {})[column] = value.strip().strip('"')
    # The columns are walked one after the other: a link made between the walks has only one of them.
    names = [row[IF_DESCR] for row in rows.values() if IF_DESCR in row and row.get(IF_OPER) in ("1", "up")]
    return sorted(names, key=natural_key)


def type_when_ready(wine, signal_path):
    """Types the other router's address into the focused address field once the test waits for it."""
    e2e.wait_until(lambda: os.path.exists(signal_path), 60, "the router dialog to wait for typing", interval=0.1)
    window = wine.x("xdotool", "search", "--onlyvisible", "--name", "^Router$").stdout.split()[0]
    wine.x("xdotool", "windowfocus", "--sync", window, check_rc=True)
    wine.x("xdotool", "type", "--delay", "150", ROUTER2, check_rc=True)


def run_tests(scenario, wine, env, test_filter, timeout=300):
    exe = os.path.join(os.path.abspath(scenario.args.build), "tests", "kovalix_ui_tests.exe")
    result = e2e.run(["ip", "netns", "exec", wine.net.near, e2e.WINE_RUN, exe, f"--gtest_filter={test_filter}"],
                     timeout=timeout, check_rc=False, env=dict(wine.env, **env))
    output = result.stdout + result.stderr
    for line in output.splitlines():
        if line.startswith(("[       OK", "[  FAILED", "test as", "reload", "frozen", "the dialog", "fill-ms")) or \
                "Failure" in line or "Expected" in line or "Which is" in line:
            log(f"  {line}")
    check(result.returncode == 0, f"{test_filter} failed:\n{output[-4000:]}")
    return output


def main():
    with e2e.Scenario("router_dialogs", time_limit_s=600) as scenario:
        for tool in ("snmpd", "snmpbulkwalk", "/usr/sbin/miniupnpd"):
            if subprocess.run(["sh", "-c", f"command -v {tool}"], stdout=subprocess.DEVNULL).returncode != 0:
                raise SystemExit(f"router_dialogs: {tool} is missing: tools/install-deps installs it")
        if not os.path.isfile(os.path.join(os.path.abspath(scenario.args.build), "tests", "kovalix_ui_tests.exe")):
            raise SystemExit("router_dialogs: no tests/kovalix_ui_tests.exe: build the win64 tests first")
        net, _traffic, wine = scenario.private_network("rdl", prime=False, ipv6=False)
        folder = os.path.join(scenario.folder, "router")
        os.makedirs(folder)
        e2e.run(["ip", "-n", net.far, "addr", "add", f"{ROUTER2}/24", "dev", net.far_link])
        # The WAN link: a veth pair whose other end is in a namespace of its own (this kernel has no dummy links).
        wan_ns = f"kvx-e2e-{net.ident}-w"
        e2e.run(["ip", "netns", "del", wan_ns], check_rc=False)
        e2e.run(["ip", "netns", "add", wan_ns])
        scenario.stack.callback(lambda: e2e.run(["ip", "netns", "del", wan_ns], check_rc=False))
        e2e.run(["ip", "-n", net.far, "link", "add", "wan0", "type", "veth", "peer", "name", "wanpeer", "netns", wan_ns])
        e2e.run(["ip", "-n", net.far, "addr", "add", "198.51.100.1/24", "dev", "wan0"])
        e2e.run(["ip", "-n", net.far, "link", "set", "wan0", "up"])
        e2e.run(["ip", "-n", wan_ns, "link", "set", "wanpeer", "up"])

        config = os.path.join(folder, "snmpd.conf")
        with open(config, "w") as f:
            f.write(AGENT_CONFIG)
        agent_log = os.path.join(folder, "snmpd.log")
        agent = net.popen(net.far, ["snmpd", "-f", "-Lf", agent_log, "-C", "-c", config,
                                    f"udp:{e2e.FAR_V4}:161,udp:{ROUTER2}:161"],
                          env=dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(folder, "state"), MIBS=""),
                          stdout=subprocess.DEVNULL, stderr=open(agent_log + ".err", "w"))
        scenario.stack.callback(lambda: agent.poll() is None and (agent.terminate(), agent.wait()))

        def agent_answers():
            check(agent.poll() is None, f"snmpd ended: {open(agent_log + '.err').read()[-2000:]}")
            return e2e.run(["ip", "netns", "exec", net.near, "snmpget", "-v2c", "-c", "marlin", "-r", "0", "-t", "1",
                            "-On", e2e.FAR_V4, "1.3.6.1.2.1.1.5.0"], check_rc=False, timeout=10).returncode == 0
        e2e.wait_until(agent_answers, 20, "snmpd to answer", interval=0.2)
        interfaces = up_interfaces(net)
        log(f"agent up on {e2e.FAR_V4} and {ROUTER2}; up interfaces {interfaces}")
        env = {"KOVALIX_PEER_ROUTER": e2e.FAR_V4, "KOVALIX_PEER_ROUTER2": ROUTER2, "KOVALIX_PEER_SILENT": SILENT,
               "KOVALIX_PEER_IFS": ",".join(interfaces), "KOVALIX_PEER_GATEWAY": "none"}

        log("without a gateway:")
        run_tests(scenario, wine, env, "RouterPeersTest.*")

        gateway_config = os.path.join(folder, "miniupnpd.conf")
        with open(gateway_config, "w") as f:
            f.write(f"ext_ifname=wan0\nlistening_ip={net.far_link}\nport=5000\nenable_natpmp=no\nenable_upnp=yes\n"
                    f"secure_mode=yes\nsystem_uptime=yes\nuuid=7b8c9d0e-1f2a-4b3c-8d4e-5f6071829304\n"
                    f"force_igd_desc_v1=yes\nfriendly_name={GATEWAY_NAME}\n"
                    "allow 1024-65535 192.0.2.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
        gateway_log = os.path.join(folder, "miniupnpd.log")
        with open(gateway_log, "w") as log_file:
            gateway = net.popen(net.far, ["/usr/sbin/miniupnpd", "-d", "-f", gateway_config, "-P",
                                          os.path.join(folder, "miniupnpd.pid")],
                                stdout=log_file, stderr=subprocess.STDOUT)
        scenario.stack.callback(lambda: gateway.poll() is None and (gateway.terminate(), gateway.wait()))
        script = (f"import urllib.request; urllib.request.urlopen('http://{e2e.FAR_V4}:5000/rootDesc.xml', "
                  "timeout=2).read()")
        e2e.wait_until(lambda: e2e.run(["ip", "netns", "exec", net.near, sys.executable, "-c", script],
                                       check_rc=False).returncode == 0, 20, "miniupnpd's description", interval=0.2)
        log("with the gateway:")
        env["KOVALIX_PEER_GATEWAY"] = GATEWAY_NAME
        run_tests(scenario, wine, env, "RouterPeersTest.*-RouterPeersTest.TheTestShows*:RouterPeersTest.ASilent*")

        log("typing the other address with the keyboard:")
        signal_path = os.path.join(scenario.folder, "typing-ready")
        typing = threading.Thread(target=type_when_ready, args=(wine, signal_path), daemon=True)
        typing.start()
        run_tests(scenario, wine, dict(env, KOVALIX_PEER_TYPING="Z:" + signal_path.replace("/", "\\")),
                  "RouterPeersTest.TypingAnother*")
        typing.join(5)

        # The benchmark: 500 links more, up, seen by the agent (veth ends, their peers in the WAN namespace).
        batch, peers = os.path.join(folder, "links.batch"), os.path.join(folder, "peers.batch")
        with open(batch, "w") as f, open(peers, "w") as g:
            for index in range(BENCH_LINKS):
                f.write(f"link add bench{index} type veth peer name peer{index} netns {wan_ns}\n"
                        f"link set bench{index} up\n")
                g.write(f"link set peer{index} up\n")
        e2e.run(["ip", "-n", net.far, "-batch", batch], timeout=300)
        e2e.run(["ip", "-n", wan_ns, "-batch", peers], timeout=300)
        e2e.wait_until(lambda: len(up_interfaces(net)) >= BENCH_LINKS + len(interfaces), 60,
                       "the agent to list the new links", interval=1)
        theirs = []
        for _ in range(5):
            started = time.monotonic()
            lines = walk(net, IF_DESCR, IF_OPER)
            theirs.append((time.monotonic() - started) * 1000)
            check(len(lines) >= 2 * BENCH_LINKS, f"snmpbulkwalk listed {len(lines)} values")
        output = run_tests(scenario, wine, dict(env, KOVALIX_PEER_BENCH="1"), "RouterPeersTest.InterfaceListFillTime")
        ours = float(re.search(r"fill-ms ([0-9.]+)", output).group(1))
        log(f"interface list of {BENCH_LINKS + len(interfaces)} interfaces: ours {ours:.1f} ms, snmpbulkwalk "
            f"{min(theirs):.1f} ms (best of 5 each): {ours / min(theirs):.2f}x")
        # Reported, not checked: a loaded machine moves the ratio either way (a target is a benchmark's).


if __name__ == "__main__":
    main()
