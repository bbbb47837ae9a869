#!/usr/bin/env python3
"""What monitoring costs under wine: kovalix.exe's CPU time and peak working set over a span of
monitoring, beside an idle program that only shows a tray icon (tests/e2e/idle_tray.cpp), both run at
the same time for the same span, each in a prefix (so a wineserver and a tray) of its own, in one
network namespace whose adapter carries steady traffic.

    bench/e2e/monitor_cost.py [--minutes 10] [--build build/win64]   (as root)

CPU time is that of the Windows process (the Linux process wine runs it in) over the monitoring span
only, after both have started: the scheduler's run time of its threads, and utime + stime for
comparison; peak memory is its VmHWM (peak resident set, the working set's Linux counterpart) at the
end. The wineserver's and the tray's (explorer.exe) CPU time in each prefix are shown too: a program's
requests to the server and its icon updates cost there, not in the program.
"""
import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log  # noqa: E402

RATE_BYTES_S = 200_000  # each way


class Bench(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--minutes", type=float, default=10.0, help="the span of monitoring measured")


def helper_pids(prefix):
    """The wineserver and explorer.exe of a prefix: the processes whose WINEPREFIX is it."""
    found = {}
    wanted = f"WINEPREFIX={prefix}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode(errors="replace")
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        for name in ("wineserver", "explorer.exe"):
            if name in command and e2e.pid_alive(int(entry)):
                found[name] = int(entry)
    return found


def cpu_of(pid):
    """CPU seconds of a process's threads, to the nanosecond (the scheduler's run time of each live
    thread): an idle program uses less than one clock tick in ten minutes, below what utime + stime
    can show. A thread that ended during the span takes its time with it; both programs keep theirs."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(FileNotFoundError, ProcessLookupError):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        return float("nan")
    return total / 1e9


def rss_of(pid):
    """The resident set now, in KiB (VmRSS): sampled through the span, it shows growth that the peak hides."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def ticks_of(pid):
    try:
        return e2e.process_cost(pid)[0]
    except (FileNotFoundError, ProcessLookupError):
        return float("nan")


def main():
    with Bench("monitor_cost", time_limit_s=int(3600 * 2)) as bench:
        idle_exe = os.path.join(os.path.abspath(bench.args.build), "tests", "idle_tray.exe")
        check(os.path.isfile(idle_exe), f"no {idle_exe}: build the win64 target idle_tray first")
        span_s = bench.args.minutes * 60
        net = e2e.NetworkPair("cost")
        bench.stack.callback(net.remove)
        net.create()
        traffic = e2e.Traffic(net, bench.stack)
        traffic.exchange(100, 100, 0.1)
        wines = {name: e2e.Wine(net, bench.folder, f"wine-{name}") for name in ("kovalix", "idle")}
        for wine in wines.values():
            wine.setup(bench.stack)
        for outbound in (True, False):
            traffic.send(outbound, RATE_BYTES_S * (span_s + 120), span_s + 120, size=1200, ipv6=outbound)

        programs = {"kovalix": wines["kovalix"].start(bench.exe), "idle": wines["idle"].start(idle_exe)}
        for program in programs.values():
            bench.stack.callback(lambda p=program: p.alive() and p.kill())
        e2e.wait_adapter_row(wines["kovalix"].db_path, net.near_link)
        e2e.pass_welcome(wines["kovalix"])
        for name, wine in wines.items():
            e2e.wait_until(lambda w=wine: w.tray_icons(), 30, f"the tray icon of {name}")
        time.sleep(5)  # start-up is not part of the span

        pids = {}
        for name, wine in wines.items():
            pids[name] = {"program": programs[name].pid, **helper_pids(wine.prefix)}
        before = {name: {part: cpu_of(pid) for part, pid in parts.items()} for name, parts in pids.items()}
        before_ticks = {name: ticks_of(programs[name].pid) for name in programs}
        started = time.monotonic()
        resident = []  # (seconds into the span, kovalix's resident KiB)
        log(f"measuring {span_s:.0f} s; processes {pids}")
        while time.monotonic() - started < span_s:
            time.sleep(min(60.0, span_s - (time.monotonic() - started)))
            elapsed = time.monotonic() - started
            resident.append((elapsed, rss_of(pids["kovalix"]["program"])))
            log(" ".join(f"{name} {cpu_of(pids[name]['program']) - before[name]['program']:.3f} s CPU "
                         f"{rss_of(pids[name]['program']) / 1024:.1f} MiB" for name in pids) + f" after {elapsed:.0f} s")
            for name, program in programs.items():
                check(program.alive(), f"{name} ended during the measurement: {program.output()}")
        elapsed = time.monotonic() - started
        after = {name: {part: cpu_of(pid) for part, pid in parts.items()} for name, parts in pids.items()}
        after_ticks = {name: ticks_of(programs[name].pid) for name in programs}
        lifetime = {name: cpu_of(programs[name].pid) for name in programs}  # start-up included
        peak = {name: e2e.process_cost(programs[name].pid)[1] for name in programs}
        data_in, data_out, _ = e2e.usage_totals(wines["kovalix"].db_path, net.near_link)

        wines["kovalix"].close_politely()
        wines["idle"].close_politely("idle_tray.exe")
        for program in programs.values():
            program.wait_exit(30)

        print(f"\nMonitoring cost under wine over {elapsed / 60:.1f} minutes "
              f"(link traffic {RATE_BYTES_S // 1000} kB/s each way; kovalix recorded {data_in + data_out} bytes "
              f"before its exit flush)")
        print(f"{'':12} {'CPU s':>9} {'CPU %':>7} {'utime+stime s':>14} {'peak MiB':>9} {'wineserver CPU s':>17} "
              f"{'tray CPU s':>11}")
        cpu = {}
        for name in ("kovalix", "idle"):
            used = {part: after[name][part] - before[name][part] for part in after[name]}
            cpu[name] = used["program"]
            print(f"{name:12} {used['program']:9.4f} {100 * used['program'] / elapsed:6.3f}% "
                  f"{after_ticks[name] - before_ticks[name]:14.2f} {peak[name] / 1024:9.1f} "
                  f"{used.get('wineserver', float('nan')):17.3f} {used.get('explorer.exe', float('nan')):11.3f}")
        if cpu["idle"] > 0:
            cpu_text = f"CPU {cpu['kovalix'] / cpu['idle']:.0f}x"
        else:  # blocked in GetMessage for the whole span: not one scheduler slice
            cpu_text = (f"CPU unbounded (idle used none in the span; kovalix "
                        f"{cpu['kovalix'] / bench.args.minutes:.3f} s a minute)")
        if len(resident) >= 2:
            # The first sample comes after a minute of monitoring: growth is measured from there.
            first, last = resident[0], resident[-1]
            low = min(kib for _, kib in resident)
            high = max(kib for _, kib in resident)
            print(f"kovalix resident: {first[1] / 1024:.1f} MiB after {first[0] / 60:.0f} min, {last[1] / 1024:.1f} MiB "
                  f"after {last[0] / 60:.0f} min (range {low / 1024:.1f}-{high / 1024:.1f} MiB over "
                  f"{len(resident)} samples)")
        print(f"ratio kovalix / idle: {cpu_text}, CPU since start {lifetime['kovalix'] / lifetime['idle']:.1f}x "
              f"({lifetime['kovalix']:.3f} s / {lifetime['idle']:.3f} s), "
              f"peak memory {peak['kovalix'] / peak['idle']:.2f}x")


if __name__ == "__main__":
    main()
