#!/usr/bin/env python3
"""Network selection: with NetSelection 1, kovalix.exe records only while its gateway is a network the
user enabled, and learns the networks it meets.

The program's adapter sits on one wire with two gateways, each with a hardware address of its own: A
(192.0.2.2, the far end of the link) and B (203.0.113.1, a second interface on the far end). With
NetSelection 1 stored and no network known, a start on A stores A disabled and records nothing; the
test then enables A. On A the program records. Then the adapter moves: its
address and default route change to B's subnet. B answers no ARP at first, so the neighbour entry the
kernel makes for it stays incomplete (wine shows it as a zero address in state Stale): no network is
current, monitoring pauses, the program greys its tray icon, and no GATEWAY row "000000000000" appears.
Wine's tray window repaints an icon only at times after its picture changed (it was seen to keep the
coloured one for good), so the scenario has it painted again before it reads the icon's pixels.
Once B answers and traffic has filled the neighbour cache, B is stored: disabled, unnamed, seen today.
Traffic on B over a minute flush records nothing. Back on A, the icon is in colour again and monitoring
records again.
USAGE ends as the kernel's count on the link while on A, to the byte, less what was pending (unflushed)
when the move paused monitoring, which is dropped as designed: the link is quiet at each moment the
program's reading must equal a known kernel count (its first reading, the resume, the exit).

Wine 8 cannot ask for ARP (ResolveIpNetEntry2 is not exported, SendARP answers 50), so the program
reads GetIpNetTable2's cache, which shows the kernel's neighbour table of the namespace.

    tests/e2e/net_selection.py [--build build/win64]
"""
import contextlib
import datetime
import os
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log, run

GW_B, NEAR_B = "203.0.113.1", "203.0.113.20"
# Back on A, the watcher's pass (once a second) and the next tick have surely resumed monitoring after this.
RESUME_S = 5.0


def gateway_rows(db_path):
    """{HWADDR: (ENABLED, LAST_SEEN, NAME)}, read-only; {} while the file is being written."""
    try:
        with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)) as con:
            rows = con.execute("SELECT HWADDR, ENABLED, LAST_SEEN, NAME FROM GATEWAY").fetchall()
    except sqlite3.Error:
        return {}
    return {row[0]: row[1:] for row in rows}


def hex_mac(text):
    return text.replace(":", "").upper()


def icon_share(wine, window_texts):
    """The coloured share of the program's tray icon, once wine's tray window was painted again: wine
    repaints an icon only at times after a change of its picture, and its tray was seen to keep showing
    the coloured icon the program had long replaced with a grey one."""
    wine.tool(window_texts, "--redraw", e2e.WINE_TRAY_TITLE)
    icons = wine.tray_icons()
    return icons[0] if icons and len(icons) == 1 else None


def wait_icon(wine, window_texts, grey, what):
    test = e2e.icon_is_grey if grey else e2e.icon_is_coloured
    try:
        return e2e.wait_until(lambda: (lambda s: s is not None and test(s))(icon_share(wine, window_texts)), 30, what,
                              interval=0.5)
    except e2e.Failure as error:
        raise e2e.Failure(f"{error}; the tray showed {wine.tray_icons()} (coloured share of each icon)") from None


def usage(db_path, link):
    """(DATA_IN, DATA_OUT) of the link in USAGE."""
    return e2e.usage_totals(db_path, link)[:2]


def delta(later, earlier):
    return later[0] - earlier[0], later[1] - earlier[1]


def plus(first, second):
    return first[0] + second[0], first[1] + second[1]


def wait_usage(db_path, link, expected, timeout, what):
    """Waits for the link's USAGE to equal expected; the failure says by how much it differs."""
    deadline = time.monotonic() + timeout * e2e.PATIENCE
    while True:
        try:
            now = usage(db_path, link)
        except sqlite3.Error:
            now = None  # caught mid-write
        if now == expected:
            return
        if time.monotonic() > deadline:
            raise e2e.Failure(f"{what}: USAGE in/out {now}, expected {expected}")
        time.sleep(0.2)


def recorded(db_path, link):
    data_in, data_out, _ = e2e.usage_totals(db_path, link)
    return data_in + data_out


def move(net, near_v4, gateway, old_v4, old_gateway):
    run(["ip", "-n", net.near, "route", "del", "default", "via", old_gateway])
    run(["ip", "-n", net.near, "addr", "del", f"{old_v4}/24", "dev", net.near_link])
    run(["ip", "-n", net.near, "addr", "add", f"{near_v4}/24", "dev", net.near_link])
    run(["ip", "-n", net.near, "route", "add", "default", "via", gateway])


def main():
    with e2e.Scenario("net_selection", time_limit_s=900) as scenario:
        window_texts = os.path.join(os.path.abspath(scenario.args.build), "tests", "window_texts.exe")
        check(os.path.isfile(window_texts), f"no {window_texts}: build the win64 target window_texts first")
        net, traffic, wine = scenario.private_network("nsel", ipv6=False)
        # Gateway B: a second hardware address on the far end of the same wire, deaf to ARP for now.
        gwb = f"{net.far_link[:-1]}b"[-15:]
        run(["ip", "-n", net.far, "link", "add", gwb, "link", net.far_link, "type", "macvlan", "mode", "bridge"])
        run(["ip", "-n", net.far, "addr", "add", f"{GW_B}/24", "dev", gwb])
        run(["ip", "-n", net.far, "link", "set", gwb, "arp", "off"])
        # Only the interface that holds an address answers ARP for it: the far end of the wire must not
        # answer for B with A's hardware address.
        run(["ip", "netns", "exec", net.far, "sysctl", "-q", "-w", "net.ipv4.conf.all.arp_ignore=1"])
        run(["ip", "-n", net.far, "link", "set", gwb, "up"])
        mac_a = hex_mac(net._address(net.far, net.far_link))
        mac_b = hex_mac(net._address(net.far, gwb))
        check(mac_a != mac_b, "the two gateways share a hardware address")
        log(f"gateway A {mac_a}, gateway B {mac_b}")

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.first_run_then_exit(wine, net, program)
        today = datetime.date.today().isoformat()
        # NetSelection 1 and no network enabled yet: A is met, stored disabled, and nothing records.
        e2e.set_config(wine.db_path, NetSelection=1)
        program = wine.start(scenario.exe)
        e2e.wait_until(lambda: mac_a in gateway_rows(wine.db_path), 30, "network A stored as it is met")
        wait_icon(wine, window_texts, True, "the grey icon on a network not enabled")
        wine.close_politely()
        program.wait_exit(30)
        check(gateway_rows(wine.db_path)[mac_a][0] == 0, f"A was stored enabled: {gateway_rows(wine.db_path)}")
        # The user enables and names A.
        with contextlib.closing(sqlite3.connect(wine.db_path)) as con, con:
            con.execute("UPDATE GATEWAY SET ENABLED = 1, NAME = 'A' WHERE HWADDR = ?", (mac_a,))

        # On A: monitoring from the program's first reading, taken while the link is quiet; a minute flush
        # after the traffic fell quiet books the kernel's count since that reading, to the byte.
        base = net.counters()
        program = wine.start(scenario.exe)
        wait_icon(wine, window_texts, False, "the icon in colour on network A")
        before = usage(wine.db_path, net.near_link)
        traffic.finish(traffic.send(True, 3_000_000, 5), traffic.send(False, 2_000_000, 5))
        quiet = net.wait_quiet()
        expected = plus(before, delta(quiet, base))
        wait_usage(wine.db_path, net.near_link, expected, 75, "the traffic on A in USAGE, exactly")
        log(f"on A: the kernel counted in/out {delta(quiet, base)}, USAGE booked the same")
        # Traffic after that flush is pending when the move pauses monitoring: dropped, as designed.
        traffic.exchange(200_000, 300_000, 1, veth=net.main)
        pending = net.wait_quiet()
        dropped = delta(pending, quiet)

        # To B, which answers no ARP: paused, grey, and never a zero network.
        move(net, NEAR_B, GW_B, e2e.NEAR_V4, e2e.FAR_V4)
        wait_icon(wine, window_texts, True, "the grey icon once the adapter moved to B")
        for _ in range(3):
            traffic.finish(traffic.send(True, 200_000, 2))  # the kernel asks for B and gets no answer
        time.sleep(3)
        rows = gateway_rows(wine.db_path)
        check("000000000000" not in rows and mac_b not in rows, f"an unresolved gateway was stored: {rows}")

        # B answers: the next traffic fills the neighbour cache and B is stored as a new network.
        run(["ip", "-n", net.far, "link", "set", gwb, "arp", "on"])
        paused_at = recorded(wine.db_path, net.near_link)
        deadline = time.monotonic() + 60 * e2e.PATIENCE
        while mac_b not in gateway_rows(wine.db_path):
            if time.monotonic() > deadline:
                neighbours = run(["ip", "-n", net.near, "neigh"]).stdout
                raise e2e.Failure(f"B was not stored in time: {gateway_rows(wine.db_path)}; neighbours:\n"
                                  f"{neighbours}")
            traffic.finish(traffic.send(True, 100_000, 1))
        enabled, last_seen, name = gateway_rows(wine.db_path)[mac_b]
        # The run may cross midnight: seen on a day from the start of this step to now.
        days = {today, datetime.date.today().isoformat()}
        check(enabled == 0 and not name and str(last_seen)[:10] in days,
              f"B was stored as ({enabled}, {last_seen}, {name!r}), not disabled, unnamed and seen today")
        log(f"B stored: ({enabled}, {last_seen}, {name!r})")
        # Traffic on B across a minute flush: nothing recorded.
        traffic.finish(traffic.send(True, 6_000_000, 65))
        on_b = recorded(wine.db_path, net.near_link)
        check(on_b == paused_at, f"{on_b - paused_at} bytes were recorded on network B")

        # Back on A. Leaving A's subnet flushed the neighbour table; A's entry is made permanent again at
        # once, so the program resolves A without a packet on the wire and resumes on a quiet link: it
        # counts from there, and its exit writes the last minute.
        move(net, e2e.NEAR_V4, e2e.FAR_V4, NEAR_B, GW_B)
        run(["ip", "-n", net.near, "neigh", "replace", e2e.FAR_V4, "lladdr", net._address(net.far, net.far_link),
             "dev", net.near_link, "nud", "permanent"])
        wait_icon(wine, window_texts, False, "the icon in colour back on A")
        resumed = net.wait_quiet(quiet_s=RESUME_S)
        traffic.finish(traffic.send(True, 1_000_000, 3), traffic.send(False, 4_000_000, 3))
        final = net.wait_quiet()
        rows = gateway_rows(wine.db_path)
        check(rows.get(mac_a, (0,))[0] == 1 and rows.get(mac_a, (0, 0, ""))[2] == "A",
              f"network A lost its flag or name: {rows}")
        wine.close_politely()
        check(program.wait_exit(30) == 0, f"kovalix.exe did not end cleanly: {program.output()}")
        check(net.counters() == final, "the link was not quiet while the program ended")
        # The run's USAGE: the kernel's count on A, less the minute that was pending at the pause.
        on_a = delta(final, resumed)
        kernel_a = plus(delta(pending, base), on_a)
        booked = delta(usage(wine.db_path, net.near_link), before)
        log(f"on A the kernel counted in/out {kernel_a}, {dropped} of it pending at the pause; USAGE booked {booked}")
        check(booked == delta(kernel_a, dropped),
              f"USAGE booked in/out {booked} for the run, the kernel's count on A less the dropped minute is "
              f"{delta(kernel_a, dropped)} (back on A alone {on_a})")


if __name__ == "__main__":
    main()
