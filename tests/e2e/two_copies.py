#!/usr/bin/env python3
"""Two copies: a second kovalix.exe beside the first stays passive; when the first dies (kill -9, an
abandoned mutex) the second takes over; no byte is booked twice.

The traffic runs in windows between the first copy's minute flushes, and the link is silent around
each flush, so the kernel's counters at every flush are known exactly. What is asserted:

- the passive copy shows a grey tray icon beside the active copy's coloured one, and writes nothing:
  every commit to the database while both run is one of the first copy's flushes, a minute apart,
  and each flush adds exactly the kernel's counter difference since the previous flush;
- the first copy is killed after a traffic window that followed its last flush: those bytes, its
  unflushed minute, are lost with it, and nothing else is;
- the second copy turns its icon to colour (it took the mutex) and takes its own first reading while
  the link is silent; from then on it books everything, through its own minute flush and the end
  of the Windows session, which writes its pending minute;
- so at the end USAGE = the kernel's difference over the whole run minus the lost window, exactly.
"""
import time

import e2e_lib as e2e
from e2e_lib import check, log

WINDOW_OUT, WINDOW_IN = 30_000_000, 12_000_000


def delta(later, earlier):
    return later[0] - earlier[0], later[1] - earlier[1]


def main():
    with e2e.Scenario("two_copies", time_limit_s=720) as scenario:
        net, traffic, wine = scenario.private_network("two")
        base = net.wait_quiet()

        first = wine.start(scenario.exe)
        scenario.stack.callback(lambda: first.alive() and first.kill())
        watch = e2e.CommitWatch(wine.db_path, scenario.stack)
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        row_seen = time.monotonic()
        check(net.counters() == base, "the link was not quiet while the first copy took its first reading")
        e2e.wait_until(lambda: (lambda i: i and len(i) == 1 and e2e.icon_is_coloured(i[0]))(wine.tray_icons()),
                       20, "the first copy's coloured tray icon")

        second_started = time.monotonic()
        second = wine.start(scenario.exe)
        scenario.stack.callback(lambda: second.alive() and second.kill())
        icons = e2e.wait_until(lambda: (lambda i: i if i and len(i) == 2 else None)(wine.tray_icons()), 20,
                               "the second copy's tray icon")
        time.sleep(2)  # a copy shows grey until its first tick has asked the arbiter
        icons = wine.tray_icons()
        check(len(icons) == 2 and e2e.icon_is_coloured(icons[0]) and e2e.icon_is_grey(icons[1]),
              f"expected the first copy's icon in colour and the second's grey, saw shares {icons}")
        log(f"both copies run; icon colour shares {icons}")

        # Two minutes with both copies: traffic only well inside each minute.
        window_end = row_seen + 40
        traffic.exchange(WINDOW_OUT, WINDOW_IN, max(5.0, window_end - time.monotonic()))
        marks = [net.wait_quiet()]
        flushes = []
        for minute in (1, 2):
            # (The first run's own writes, the adapter and the settings, come right after its start.)
            flush = watch.wait_commit(after=(flushes[-1] if flushes else row_seen + 30), timeout=90,
                                      what=f"the first copy's flush {minute}")
            flushes.append(flush)
            check(net.counters() == marks[-1], f"the link was not quiet at flush {minute}")
            time.sleep(1)
            data_in, data_out, _ = e2e.usage_totals(wine.db_path, net.near_link)
            check((data_in, data_out) == delta(marks[-1], base),
                  f"after flush {minute} USAGE is ({data_in}, {data_out}), the kernel counted "
                  f"{delta(marks[-1], base)}: the passive copy booked bytes, or the active one lost some")
            log(f"flush {minute}: USAGE ({data_in}, {data_out}) equals the kernel's difference")
            window = flush + 5 + (23 if minute == 2 else 35)  # the last window leaves time before the kill
            time.sleep(max(0.0, flush + 5 - time.monotonic()))
            traffic.exchange(WINDOW_OUT, WINDOW_IN, window - time.monotonic())
            marks.append(net.wait_quiet())
        commits = [t for t, _ in watch.commits_after(second_started)]
        check(commits == flushes,
              f"while both copies ran the database was written at {[round(t - second_started, 1) for t in commits]} s "
              f"after the second copy's start, expected only the first copy's flushes "
              f"{[round(t - second_started, 1) for t in flushes]}")
        check(flushes[1] - flushes[0] > 55, f"the flushes were {flushes[1] - flushes[0]:.1f} s apart")

        # The first copy dies with the last window unflushed.
        lost = delta(marks[2], marks[1])
        killed = time.monotonic()
        check(killed < flushes[1] + 55, "the kill came too close to the first copy's next flush")
        first.kill()
        log(f"first copy killed {killed - flushes[1]:.1f} s after its last flush, {lost} bytes unflushed")
        check(second.alive(), "the second copy ended with the first")
        e2e.wait_until(lambda: (lambda i: i and not any(map(e2e.icon_is_grey, i)) and
                                any(map(e2e.icon_is_coloured, i)))(wine.tray_icons()), 20,
                       "the second copy's icon to turn coloured (takeover)")
        log(f"second copy active {time.monotonic() - killed:.1f} s after the kill; icons {wine.tray_icons()}")
        check(net.counters() == marks[2], "the link was not quiet while the second copy took over")

        # The second copy's own minute flush: nothing to add yet, the bytes stay as they were.
        own_flush = watch.wait_commit(after=killed, timeout=75, what="the second copy's first flush")
        check(net.counters() == marks[2], "the link was not quiet at the second copy's flush")
        time.sleep(1)
        after_takeover = e2e.usage_totals(wine.db_path, net.near_link)[:2]
        check(after_takeover == delta(marks[1], base),
              f"after the takeover USAGE is {after_takeover}, expected {delta(marks[1], base)} "
              f"(the first copy's flushed bytes only)")

        time.sleep(max(0.0, own_flush + 3 - time.monotonic()))
        traffic.exchange(WINDOW_OUT, WINDOW_IN, 20)
        marks.append(net.wait_quiet())
        wine.end_session()
        second.wait_exit(30)
        check(net.counters() == marks[3], "the link was not quiet while the session ended")

        data_in, data_out, rows = e2e.usage_totals(wine.db_path, net.near_link)
        whole = delta(marks[3], base)
        expected = (whole[0] - lost[0], whole[1] - lost[1])
        log(f"kernel difference {whole}, lost with the first copy {lost}; USAGE ({data_in}, {data_out})")
        check((data_in, data_out) == expected,
              f"USAGE ({data_in}, {data_out}) != kernel difference {whole} - lost {lost} = {expected}")
        adapters = e2e.read_adapters(wine.db_path)
        check([a["desc"] for a in adapters].count(net.near_link) == 1, f"ADAPTER rows: {adapters}")


if __name__ == "__main__":
    main()
