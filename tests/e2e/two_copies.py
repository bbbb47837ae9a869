#!/usr/bin/env python3
"""Two copies: a second kovalix.exe beside the first stays passive; when the first dies (kill -9, an
abandoned mutex) the second takes over; no byte is booked twice.

The traffic runs while the first copy is held (SIGSTOP, as a busy machine may leave it unscheduled), and
the link is silent whenever it runs, so each of its flushes books a known difference of the kernel's
counters however late a loaded machine runs the traffic, the flushes or this scenario. What is asserted:

- the passive copy shows a grey tray icon beside the active copy's coloured one, and writes nothing:
  every commit to the database while both run is one of the first copy's flushes, a minute apart,
  and each flush after a traffic window adds exactly the kernel's counter difference since the previous
  one;
- the first copy is killed after a traffic window that followed its last flush, before its next one:
  those bytes, its unflushed minute, are lost with it, and nothing else is;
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


def icons_of(wine, count):
    """The tray icons' colour shares once there are count of them, else None."""
    icons = wine.tray_icons()
    return icons if icons and len(icons) == count else None


def main():
    with e2e.Scenario("two_copies", time_limit_s=720) as scenario:
        net, traffic, wine = scenario.private_network("two")
        base = net.wait_quiet()

        first = wine.start(scenario.exe)
        scenario.stack.callback(lambda: first.alive() and first.kill())
        watch = e2e.CommitWatch(wine.db_path, scenario.stack)
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        check(net.counters() == base, "the link was not quiet while the first copy took its first reading")
        e2e.wait_until(lambda: (lambda i: i and e2e.icon_is_coloured(i[0]))(icons_of(wine, 1)), 120,
                       "the first copy's coloured tray icon")

        second_started = time.monotonic()
        second = wine.start(scenario.exe)
        scenario.stack.callback(lambda: second.alive() and second.kill())
        e2e.wait_until(lambda: icons_of(wine, 2), 120, "the second copy's tray icon")

        def one_active_one_passive(when):
            icons = e2e.wait_until(lambda: icons_of(wine, 2), 60, f"both tray icons {when}")
            check(e2e.icon_is_coloured(icons[0]) and e2e.icon_is_grey(icons[1]),
                  f"{when}: expected the first copy's icon in colour and the second's grey, saw shares {icons}")
            log(f"{when}: icon colour shares {icons}")

        time.sleep(2)  # a copy shows grey until its first tick has asked the arbiter
        one_active_one_passive("both copies run")

        # Three traffic windows while the first copy is held: the first two are each booked by the next
        # flush, the third is lost with the copy.
        marks, flushes = [base], []
        for window in range(3):
            with first.held():
                traffic.exchange(WINDOW_OUT, WINDOW_IN, 10)
                marks.append(net.wait_quiet())
            if window == 2:
                break
            resumed = time.monotonic()
            flush = watch.wait_commit(after=resumed, timeout=180, what=f"the first copy's flush {window + 1}")
            flushes.append(flush)
            check(net.counters() == marks[-1], f"the link was not quiet at flush {window + 1}")
            time.sleep(1)
            data_in, data_out, _ = e2e.usage_totals(wine.db_path, net.near_link)
            check((data_in, data_out) == delta(marks[-1], base),
                  f"after flush {window + 1} USAGE is ({data_in}, {data_out}), the kernel counted "
                  f"{delta(marks[-1], base)}: the passive copy booked bytes, or the active one lost some")
            log(f"flush {window + 1}: USAGE ({data_in}, {data_out}) equals the kernel's difference")
        # The held copy runs its ticks again and takes the last window into its unflushed minute.
        time.sleep(3)
        one_active_one_passive("before the kill")
        commits = [t for t, _ in watch.commits_after(second_started)]
        check(commits[-2:] == flushes and all(b - a > 55 for a, b in zip(commits, commits[1:])),
              f"while both copies ran the database was written at {[round(t - second_started, 1) for t in commits]} s "
              f"after the second copy's start, expected only the first copy's flushes, a minute apart, the last "
              f"two at {[round(t - second_started, 1) for t in flushes]}")

        # The first copy dies with the last window unflushed.
        lost = delta(marks[3], marks[2])
        killed = time.monotonic()
        first.kill()
        check(watch.commits_after(flushes[1]) == [] or watch.commits_after(flushes[1])[0][0] > killed,
              "the first copy flushed the last window before the kill")
        log(f"first copy killed {killed - flushes[1]:.1f} s after its last flush, {lost} bytes unflushed")
        check(second.alive(), "the second copy ended with the first")
        e2e.wait_until(lambda: (lambda i: i and not any(map(e2e.icon_is_grey, i)) and
                                any(map(e2e.icon_is_coloured, i)))(wine.tray_icons()), 120,
                       "the second copy's icon to turn coloured (takeover)")
        log(f"second copy active {time.monotonic() - killed:.1f} s after the kill; icons {wine.tray_icons()}")
        check(net.counters() == marks[3], "the link was not quiet while the second copy took over")

        # The second copy's own minute flush: nothing to add yet, the bytes stay as they were.
        own_flush = watch.wait_commit(after=killed, timeout=180, what="the second copy's first flush")
        check(net.counters() == marks[3], "the link was not quiet at the second copy's flush")
        time.sleep(1)
        after_takeover = e2e.usage_totals(wine.db_path, net.near_link)[:2]
        check(after_takeover == delta(marks[2], base),
              f"after the takeover USAGE is {after_takeover}, expected {delta(marks[2], base)} "
              f"(the first copy's flushed bytes only)")

        time.sleep(max(0.0, own_flush + 3 - time.monotonic()))
        traffic.exchange(WINDOW_OUT, WINDOW_IN, 20)
        marks.append(net.wait_quiet())
        wine.end_session()
        second.wait_exit(120)
        check(net.counters() == marks[4], "the link was not quiet while the session ended")

        data_in, data_out, rows = e2e.usage_totals(wine.db_path, net.near_link)
        whole = delta(marks[4], base)
        expected = (whole[0] - lost[0], whole[1] - lost[1])
        log(f"kernel difference {whole}, lost with the first copy {lost}; USAGE ({data_in}, {data_out})")
        check((data_in, data_out) == expected,
              f"USAGE ({data_in}, {data_out}) != kernel difference {whole} - lost {lost} = {expected}")
        adapters = e2e.read_adapters(wine.db_path)
        check([a["desc"] for a in adapters].count(net.near_link) == 1, f"ADAPTER rows: {adapters}")

if __name__ == "__main__":
    main()
