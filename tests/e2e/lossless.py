#!/usr/bin/env python3
"""Lossless: kovalix.exe on an empty data folder books every byte that crosses each of its adapters, to
the byte and in both directions, through the moments where a counter reading is easiest to lose:

(a) link A has never carried a packet when the program starts: its first reading is a real zero, and
    the traffic after it counts from there;
(b) links appear while the program runs (a VPN or tethering link, one deleted and made again), each
    with a default route of its own (beside A's, at a higher metric), and each carries traffic before
    the program's first reading of it: the program is held (SIGSTOP, as a loaded machine may leave it
    unscheduled) while the link is made and its traffic starts, and its threads share two CPUs with
    busy loops throughout. Round by round a link is made, used and deleted, and the next round makes
    it again; in half of the rounds its route comes only after the program has read it without one.
    The counters of a link made after the start hold nothing but this run's traffic, so the program
    counts its first reading in full and records it from its first packet, gateway or not yet.
    Three rounds by default; --new-links 10 runs ten;
(c) link C is deleted and made again with the same name mid-run, with traffic before and after: what
    was counted before stays, and the link made again counts from its first packet. C's outbound
    counter is past 2^31 when it goes, so a program that took its fall to zero for a wrap of the 32-bit
    counter would book some 2 GB too many;
(d) the program's windows get a suspend and a resume (WM_POWERBROADCAST, as the system sends them) while
    link D carries traffic: the suspend commits the pending minute at once, and counting goes on.

What this relies on, as wine 8 does it (measured with a probe program in such namespaces):
- the kernel's byte counters reach the program unchanged (GetIfEntry reads /proc/net/dev), cut to 32
  bits; a link without IPv6 keeps them at zero until something is sent (with IPv6 the kernel sends MLD
  reports as the link comes up), and GetIfEntry reads that zero as a success;
- GetAdaptersAddresses lists a new link at its first call after the link is up, with the default
  gateway at its first call after the route exists; between those two moments (a few tens of ms) the
  link is listed without a gateway, as a real adapter is until DHCP or its VPN has answered;
- an adapter's name (the GUID text), index and hardware address are those of the interface index under
  which wine first saw it, and everything else is looked up by the interface's name. A deleted link is
  listed as not up (the program leaves it out); made again with the same name, under the new index the
  kernel gives it, it comes back under its old adapter name and index, with its gateway and its new,
  restarted counters. Wine also lists the new index as a second adapter of the same name, reading the
  same counters, but without a gateway: the program never activates it, so nothing is booked twice.

So the program sees C (and each link of (b) made again) come back as the same adapter, with counters
that restarted (the packet counter fell) after a reading that did not list it: they began after the
program started, so its first reading counts in full.

Every part has the same frame: the link is quiet whenever the program's reading must equal a known
kernel value (before its first reading, around each gap and suspend, before the end), and the
expected USAGE of each link is the kernel's counter difference between those readings. A link that
starts from zero first carries a small burst and falls quiet, then the bulk of its traffic: a program
that drops its first reading above zero then misses exactly that burst, and the message says so.
"""
import os
import time

import e2e_lib as e2e
from e2e_lib import check, log

# A one-second sampler has surely taken a reading after this long.
SETTLE_S = 2.5
# (outbound, inbound) payload bytes of each link's bulk traffic, and its length.
A_BYTES, A_S = (12_000_000, 24_000_000), 15
B_BYTES, B_S = (3_000_000, 5_000_000), 4
C_BYTES, C_S = (4_000_000, 8_000_000), 6
# C's traffic before its gap takes its outbound counter past 2^31 (in 60000-byte datagrams).
C_FIRST_BYTES, C_FIRST_S = (2_400_000_000, 8_000_000), 20
D_BYTES, D_S = (12_000_000, 24_000_000), 30
BURST_BYTES = 6000  # each way, in five datagrams


def delta(later, earlier):
    return later[0] - earlier[0], later[1] - earlier[1]


def plus(first, second):
    return first[0] + second[0], first[1] + second[1]


class LosslessScenario(e2e.Scenario):
    def __init__(self):
        super().__init__("lossless", time_limit_s=420)
        self.time_limit_s += 20 * max(self.args.new_links, 0)  # a round of (b) takes some 10 s

    def add_arguments(self, parser):
        parser.add_argument("--new-links", type=int, default=3, metavar="ROUNDS",
                            help="rounds of part (b), each a link made (or made again) under traffic (default 3)")


class Verdicts:
    """The parts' failures, collected so that one run reports every part, in their order."""

    def __init__(self):
        self.failures = {}

    def expect(self, part, condition, message):
        if not condition:
            log(f"part ({part}) FAILED: {message}")
            self.failures.setdefault(part, []).append(message)
        return condition

    def raise_any(self):
        check(not self.failures, "; ".join(f"({part}) {message}" for part in sorted(self.failures)
                                           for message in self.failures[part]))


class Links:
    """The scenario's links and the kernel's view of them."""

    def __init__(self, net, traffic):
        self.net = net
        self.traffic = traffic
        self.a = net.main
        self.c = net.veth("c", "203.0.113.1", "203.0.113.2", metric=200)
        self.d = net.veth("d", "198.18.0.1", "198.18.0.2", metric=300)

    def bulk(self, veth, sizes, seconds):
        """Starts both directions' senders of a link; returns them."""
        return [self.traffic.send(True, sizes[0], seconds, veth=veth),
                self.traffic.send(False, sizes[1], seconds, veth=veth)]

    def burst(self, veth):
        """A few datagrams each way over a link at zero, then quiet: returns the counters the program
        then reads, its first reading above zero."""
        self.traffic.exchange(BURST_BYTES, BURST_BYTES, 0.2, veth=veth)
        first = self.net.wait_quiet(veths=[veth])[0]
        check(first[0] > 0 and first[1] > 0, f"the burst did not reach the counters of {veth.near_link}: {first}")
        return first

    def index(self, veth):
        return self.net.links()[veth.near_link][0]


def compare(verdicts, part, what, usage, expected, first_burst=None):
    """USAGE against the kernel's difference, both directions, to the byte."""
    log(f"({part}) {what}: kernel delta in/out {expected}; USAGE in/out {usage}")
    if usage == expected:
        return
    missing = delta(expected, usage)
    sides = [f"{name} {'exact' if gap == 0 else f'{gap} bytes missing' if gap > 0 else f'{-gap} bytes too many'}"
             for name, gap in zip(("in", "out"), missing)]
    message = f"{what}: USAGE in/out {usage}, the kernel's delta {expected}: {', '.join(sides)}"
    if first_burst is not None and missing == first_burst:
        message += (", exactly the first traffic it read after a reading of zero counters: the first second of "
                    "traffic after a zero reading was lost")
    verdicts.expect(part, False, message)


def suspend_and_resume(verdicts, net, wine, watch, helper, d, base_d):
    """(d): the suspend and the resume, sent while D carries traffic."""
    d_seen = net.counters(d)
    time.sleep(SETTLE_S)  # the program has read at least d_seen when the suspend comes
    counter = e2e.change_counter(wine.db_path)
    sent = time.monotonic()
    result = wine.tool(helper, "suspend")
    returned = time.monotonic()
    # Written while the broadcast was handled: the file's change counter moved before the broadcast
    # returned (read now, whatever a busy machine did to the watcher's polling).
    written_at_once = e2e.change_counter(wine.db_path) != counter
    check(result.returncode == 0, f"power_broadcast suspend failed ({result.returncode}): {result.stderr}")
    log(f"(d) suspend sent to every top-level window, handled in {returned - sent:.2f} s")
    try:
        commit = watch.wait_commit(after=sent, timeout=returned - time.monotonic() + 5)
    except e2e.Failure:
        commit = None
    if verdicts.expect("d", commit is not None and written_at_once,
                       "no commit of the usage database after the suspend" if commit is None else
                       f"the first commit after the suspend came {commit - returned:.1f} s after it was handled: "
                       f"the pending minute was not written at once"):
        d_after = net.counters(d)  # at least what the program had read when it committed
        e2e.wait_until(lambda: not os.path.exists(e2e.journal_path(wine.db_path)), 10, "the journal to go")
        written = e2e.usage_totals(wine.db_path, d.near_link)[:2]
        low, high = delta(d_seen, base_d), delta(d_after, base_d)
        log(f"(d) the suspend's commit {commit - sent:.2f} s after it was sent: USAGE of {d.near_link} {written}, "
            f"the kernel counted {low} before and {high} after")
        verdicts.expect("d", low[0] <= written[0] <= high[0] and low[1] <= written[1] <= high[1],
                        f"the suspend's commit wrote USAGE in/out {written} for {d.near_link}, outside the kernel's "
                        f"{low}..{high} around it: the pending minute was not written")
    result = wine.tool(helper, "resume")
    check(result.returncode == 0, f"power_broadcast resume failed ({result.returncode}): {result.stderr}")
    log("(d) resume sent; the traffic goes on")


def new_link_rounds(net, links, program, rounds):
    """(b): returns {link: (its veth, the kernel's (rx, tx) summed over the rounds that made it, what
    the program's first readings held at least)}. Round i makes link i // 2: every link is made, then
    made again, and has its route at once or only after the program has read it (i % 4 in 1, 2)."""
    made = {}
    rng = e2e.random_generator()
    with e2e.CpuLoad(program):
        for i in range(rounds):
            index, again = i // 2, i % 2 == 1
            veth = made[index][0] if again else links.net.veth(f"b{index}", f"198.19.{index}.1",
                                                                f"198.19.{index}.2", metric=100 + index)
            gateway_later = i % 4 in (1, 2)
            with program.held():
                net.add_link(veth, route=not gateway_later)
                senders = links.bulk(veth, B_BYTES, B_S)
                e2e.wait_until(lambda: min(net.counters(veth)) > 0, 10, f"traffic over {veth.near_link}")
                time.sleep(rng.uniform(0, 0.6))  # from a few datagrams to some 600 KB
                first = net.counters(veth)  # the program's first reading holds at least this
            if gateway_later:
                time.sleep(SETTLE_S)  # read without a gateway, under traffic
                net.add_route(veth)
            e2e.Traffic.finish(*senders)
            final = net.wait_quiet(veths=[veth])[0]
            time.sleep(1)  # read once more, quiet
            net.delete_link(veth)
            # The program may read a table without the link before it is made again, or not.
            time.sleep(rng.uniform(0, SETTLE_S))
            log(f"(b) round {i + 1}: {veth.near_link} {'made again' if again else 'made'}"
                f"{', its route later' if gateway_later else ''}; traffic began before the program's first "
                f"reading, which held at least {first}; the link carried {final}")
            _, total, firsts = made.get(index, (veth, (0, 0), (0, 0)))
            made[index] = (veth, plus(total, final), plus(firsts, first))
    return {veth.near_link: (veth, total, firsts) for veth, total, firsts in made.values()}


def delete_and_make_again(net, links, c, base_c):
    """(c): C deleted once quiet, made again, read at zero; returns (its counters before the gap, the
    first burst after it)."""
    before = net.wait_quiet(veths=[c])[0]  # the program's last reading before the gap
    # Only the packet counter tells the restart from a wrap of the 32-bit byte counter, which is what a
    # fall from 2^31 or more to a small value would otherwise be taken for.
    check(before[1] % (1 << 32) >= 1 << 31, f"the outbound counter of {c.near_link} is below 2^31: {before}")
    index = links.index(c)
    net.delete_link(c)
    log(f"(c) {c.near_link} (kernel index {index}) deleted after {delta(before, base_c)}")
    time.sleep(SETTLE_S)  # the program reads the table without it
    net.add_link(c)
    log(f"(c) {c.near_link} made again, kernel index {links.index(c)}")
    time.sleep(SETTLE_S)  # the program's first reading of the new link: zero, with fewer packets
    check(net.counters(c) == (0, 0), f"the link made again was not silent: {net.counters(c)}")
    return before, links.burst(c)


def main():
    with LosslessScenario() as scenario:
        rounds = scenario.args.new_links
        check(rounds >= 1, "--new-links takes one round at least")
        helper = os.path.join(os.path.abspath(scenario.args.build), "tests", "power_broadcast.exe")
        if not os.path.isfile(helper):
            raise SystemExit(f"lossless: no {helper}: build the win64 target power_broadcast first")
        verdicts = Verdicts()
        net, traffic, wine = scenario.private_network("los", prime=False, ipv6=False)
        links = Links(net, traffic)
        a, c, d = links.a, links.c, links.d
        net.add_link(c)
        net.add_link(d)
        # C and D start from counters that are not zero, so their parts do not hang on how a zero is read.
        for veth in (c, d):
            traffic.exchange(100, 100, 0.1, veth=veth)
        base_a, base_c, base_d = net.wait_quiet(veths=[a, c, d])
        check(base_a == (0, 0), f"link A carried {base_a} bytes before the start; it must start at zero")

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        watch = e2e.CommitWatch(wine.db_path, scenario.stack)
        rows = {veth.near_link: e2e.wait_adapter_row(wine.db_path, veth.near_link) for veth in (a, c, d)}
        e2e.pass_welcome(wine)
        rows_seen = time.monotonic()
        check([net.counters(veth) for veth in (a, c, d)] == [base_a, base_c, base_d],
              "the links were not quiet while the program took its first reading")
        check(all(row["active"] == 1 for row in rows.values()), f"adapters with a default gateway inactive: {rows}")
        log(f"first run stored {list(rows.values())} {rows_seen - program.started:.1f} s after the start")

        senders = links.bulk(d, D_BYTES, D_S)
        c_senders = [traffic.send(True, C_FIRST_BYTES[0], C_FIRST_S, size=60000, veth=c),
                     traffic.send(False, C_FIRST_BYTES[1], C_FIRST_S, veth=c)]

        # (a) From the zero reading on.
        a_first = links.burst(a)
        senders += links.bulk(a, A_BYTES, A_S)
        log(f"(a) {a.near_link}: first burst {a_first}, then the bulk")

        check(time.monotonic() < rows_seen + 45, "the suspend comes too close to the first minute flush")
        suspend_and_resume(verdicts, net, wine, watch, helper, d, base_d)

        e2e.Traffic.finish(*c_senders)
        c_before, c_first = delete_and_make_again(net, links, c, base_c)
        senders += links.bulk(c, C_BYTES, C_S)
        e2e.Traffic.finish(*senders)
        net.wait_quiet(veths=[a, c, d])

        # (b) On a quiet main link, after the other parts: the load and the holds must not shift them.
        new_links = new_link_rounds(net, links, program, rounds)

        last = net.wait_quiet(veths=[a, c, d])
        wine.close_politely()
        code = program.wait_exit(30)
        check([net.counters(veth) for veth in (a, c, d)] == last, "the links were not quiet while the program ended")
        final = dict(zip("acd", last))

        def usage(veth):
            return e2e.usage_totals(wine.db_path, veth.near_link)[:2]

        log(f"(c) {c.near_link} carried {delta(c_before, base_c)} before the gap, {final['c']} after it")
        compare(verdicts, "a", f"{a.near_link}, counted from a first reading of zero", usage(a), final["a"], a_first)
        for name, (veth, total, firsts) in new_links.items():
            compare(verdicts, "b", f"{name}, made while the program ran, under traffic (its first readings held "
                    f"at least {firsts})", usage(veth), total)
        compare(verdicts, "c", f"{c.near_link}, deleted and made again", usage(c),
                plus(delta(c_before, base_c), final["c"]), c_first)
        compare(verdicts, "d", f"{d.near_link}, through the suspend and the resume", usage(d),
                delta(final["d"], base_d))

        adapters = e2e.read_adapters(wine.db_path)
        for part, veth in [("a", a), ("c", c), ("d", d)] + [("b", veth) for veth, _, _ in new_links.values()]:
            active = [row for row in adapters if row["desc"] == veth.near_link and row["active"] == 1]
            verdicts.expect(part, len(active) == 1,
                            f"{len(active)} active ADAPTER rows for {veth.near_link}: {adapters}")
        came_back = [row["name"] for row in adapters if row["desc"] == c.near_link and row["active"] == 1]
        verdicts.expect("c", came_back == [rows[c.near_link]["name"]],
                        f"{c.near_link} came back as {came_back}, not as its first adapter {rows[c.near_link]['name']}")
        check(code == 0, f"kovalix.exe ended with exit code {code} ({code & 0xff:#x}): {program.output()}")
        verdicts.raise_any()


if __name__ == "__main__":
    main()
