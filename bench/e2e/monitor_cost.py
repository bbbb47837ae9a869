#!/usr/bin/env python3
"""What monitoring costs under wine, against what it costs at least.

Start-up: on one prefix, in turns, the time from launching a program to its icon in wine's tray, for
kovalix.exe (a normal start: its first run and the Welcome window come before) and for the idle tray
program (tests/e2e/idle_tray.cpp: one hidden window, one icon, a message loop).

Monitoring: kovalix.exe, the idle tray program and the smallest monitor of ours (tests/e2e/
counter_reader.cpp: the idle tray program plus one GetIfTable of every adapter's counters each
second) run at the same time for the same span, each in a prefix (so a wineserver and a tray) of its
own, in one network namespace whose adapter carries steady traffic. Shown: each one's CPU time and peak
working set; kovalix's CPU over the counter reader's (what a user would compare with: monitoring that
does nothing but read the counters) and its memory over the idle tray program's.

    bench/e2e/monitor_cost.py [--minutes 10] [--startup-rounds 5] [--build build/win64]
                              [--other-exe OLD/kovalix.exe]   (as root)

--other-exe times the start-up of a second build of kovalix.exe in the same turns on the same prefix,
and monitors with it beside the others in a prefix of its own (after its first run there), so a
change is measured before and after in one run; --minutes 0 measures only the start-up.

CPU time is that of the Windows process (the Linux process wine runs it in) over the monitoring span
only, after all have started: the scheduler's run time of its threads, and utime + stime for
comparison; peak memory is its VmHWM (peak resident set, the working set's Linux counterpart) at the
end, and kovalix's resident set is sampled through the span to show it stays flat. The wineserver's and
the tray's (explorer.exe) CPU time in each prefix are shown too: a program's requests to the server and
its icon updates cost there, not in the program.
"""
import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log  # noqa: E402

RATE_BYTES_S = 200_000  # each way


class Bench(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--minutes", type=float, default=10.0, help="the span of monitoring measured")
        parser.add_argument("--startup-rounds", type=int, default=5,
                            help="starts of each program timed to its tray icon (0: none)")
        parser.add_argument("--other-exe", help="another build of kovalix.exe whose start-up is timed too")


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


class TrayMapWatch:
    """The moments wine's tray window is mapped, as they happen: xev on the screen's root reports the
    mapping of every top-level window. Wine's tray window stays unmapped while it holds no icon and
    is mapped with the first one, so its mapping is the moment an icon appears, without the tens of
    milliseconds that capturing the tray's pixels takes each time."""

    def __init__(self, wine, stack):
        info = wine.x("xwininfo", "-name", e2e.WINE_TRAY_TITLE).stdout
        found = re.search(r"Window id: (0x[0-9a-f]+)", info)
        check(found is not None, f"no tray window: {info}")
        self.window = int(found.group(1), 16)
        self.mapped = []  # monotonic times
        self.lock = threading.Lock()
        self.process = wine.net.popen(wine.net.near, ["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                      env=dict(os.environ, DISPLAY=wine.display), stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        stack.callback(self.process.kill)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # "MapNotify event, serial 29, synthetic NO, window 0x..," then "    event 0x.., window 0x.., override NO"
        in_map = False
        for line in self.process.stdout:
            now = time.monotonic()
            if line.startswith("MapNotify event"):
                in_map = True
                continue
            if in_map:
                in_map = False
                found = re.search(r"window (0x[0-9a-f]+)", line)
                if found and int(found.group(1), 16) == self.window:
                    with self.lock:
                        self.mapped.append(now)

    def first_after(self, moment):
        with self.lock:
            return next((t for t in self.mapped if t >= moment), None)


def time_to_icon(wine, watch, exe, image):
    """Seconds from launching exe until wine's tray shows an icon; the program is closed again."""
    e2e.wait_until(lambda: wine.tray_window() is None, 30, "an empty tray before the start")
    launched = time.monotonic()
    program = wine.start(exe)
    shown = e2e.wait_until(lambda: watch.first_after(launched), 60, f"the tray icon of {image}")
    wine.close_politely(image)
    program.wait_exit(30)
    return shown - launched


def measure_startup(wine, stack, exes, rounds):
    """{name: [seconds to the icon, ...]} over rounds starts of each of exes ({name: (path, image)}), in
    turns, on one prefix."""
    times = {name: [] for name in exes}
    if rounds <= 0:
        return times
    watch = TrayMapWatch(wine, stack)
    for _ in range(rounds):
        for name, (exe, image) in exes.items():
            times[name].append(time_to_icon(wine, watch, exe, image))
        log("to the tray icon: " + ", ".join(f"{name} {t[-1]:.3f} s" for name, t in times.items()))
    return times


def first_run(wine, net, exe):
    """The first run of exe on wine's prefix (Welcome window, the adapters added), so later starts are normal."""
    program = wine.start(exe)
    try:
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        e2e.wait_until(lambda: wine.tray_icons(), 30, "the tray icon of the first run")
        wine.close_politely()
        program.wait_exit(30)
    finally:
        if program.alive():
            program.kill()


def main():
    with Bench("monitor_cost", time_limit_s=int(3600 * 2)) as bench:
        tests = os.path.join(os.path.abspath(bench.args.build), "tests")
        idle_exe = os.path.join(tests, "idle_tray.exe")
        reader_exe = os.path.join(tests, "counter_reader.exe")
        for exe in (idle_exe, reader_exe):
            check(os.path.isfile(exe), f"no {exe}: build the win64 target {os.path.basename(exe)[:-4]} first")
        span_s = bench.args.minutes * 60
        net = e2e.NetworkPair("cost")
        bench.stack.callback(net.remove)
        net.create()
        traffic = e2e.Traffic(net, bench.stack)
        traffic.exchange(100, 100, 0.1)
        other = bench.args.other_exe and os.path.abspath(bench.args.other_exe)
        names = ("kovalix", "idle", "reader") + (("other",) if other else ())
        wines = {name: e2e.Wine(net, bench.folder, f"wine-{name}") for name in names}
        for wine in wines.values():
            wine.setup(bench.stack)
        for outbound in (True, False):
            traffic.send(outbound, RATE_BYTES_S * (span_s + 600), span_s + 600, size=1200, ipv6=outbound)

        first_run(wines["kovalix"], net, bench.exe)
        timed = {"idle": (idle_exe, "idle_tray.exe"), "kovalix": (bench.exe, "kovalix.exe")}
        if other:
            # Under the same image name, so closing it politely finds it; the first run is the newer
            # build's, whose file the other reads as a normal start (or upgrades on its first start).
            other_copy = os.path.join(bench.folder, "other", "kovalix.exe")
            os.makedirs(os.path.dirname(other_copy), exist_ok=True)
            shutil.copy(other, other_copy)
            timed["other"] = (other_copy, "kovalix.exe")
        startup = measure_startup(wines["kovalix"], bench.stack, timed, bench.args.startup_rounds)
        if span_s <= 0:
            print_startup(startup)
            return

        images = {"kovalix": bench.exe, "idle": idle_exe, "reader": reader_exe}
        if other:
            first_run(wines["other"], net, other_copy)
            images["other"] = other_copy
        programs = {name: wines[name].start(exe) for name, exe in images.items()}
        for program in programs.values():
            bench.stack.callback(lambda p=program: p.alive() and p.kill())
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
        peak = {name: e2e.process_cost(programs[name].pid)[1] for name in programs}
        data_in, data_out, _ = e2e.usage_totals(wines["kovalix"].db_path, net.near_link)

        for name, exe in images.items():
            wines[name].close_politely(os.path.basename(exe))
        for program in programs.values():
            program.wait_exit(30)

        print(f"\nMonitoring cost under wine over {elapsed / 60:.1f} minutes "
              f"(link traffic {RATE_BYTES_S // 1000} kB/s each way; kovalix recorded {data_in + data_out} bytes "
              f"before its exit flush)")
        print(f"{'':12} {'CPU s':>9} {'CPU %':>7} {'utime+stime s':>14} {'peak MiB':>9} {'wineserver CPU s':>17} "
              f"{'tray CPU s':>11}")
        cpu = {}
        for name in ("kovalix", "reader", "idle") + (("other",) if other else ()):
            used = {part: after[name][part] - before[name][part] for part in after[name]}
            cpu[name] = used["program"]
            print(f"{name:12} {used['program']:9.4f} {100 * used['program'] / elapsed:6.3f}% "
                  f"{after_ticks[name] - before_ticks[name]:14.2f} {peak[name] / 1024:9.1f} "
                  f"{used.get('wineserver', float('nan')):17.3f} {used.get('explorer.exe', float('nan')):11.3f}")
        if len(resident) >= 2:
            # The first sample comes after a minute of monitoring: growth is measured from there.
            first_sample, last_sample = resident[0], resident[-1]
            low = min(kib for _, kib in resident)
            high = max(kib for _, kib in resident)
            print(f"kovalix resident: {first_sample[1] / 1024:.1f} MiB after {first_sample[0] / 60:.0f} min, "
                  f"{last_sample[1] / 1024:.1f} MiB after {last_sample[0] / 60:.0f} min (range {low / 1024:.1f}-"
                  f"{high / 1024:.1f} MiB over {len(resident)} samples)")
        print(f"CPU kovalix / counter reader: {cpu['kovalix'] / cpu['reader']:.2f}x "
              f"({cpu['kovalix'] / bench.args.minutes:.3f} s and {cpu['reader'] / bench.args.minutes:.3f} s a minute)"
              if cpu["reader"] > 0 else "CPU kovalix / counter reader: the reader used no CPU in the span")
        if other and cpu["reader"] > 0:
            print(f"CPU the other kovalix.exe / counter reader: {cpu['other'] / cpu['reader']:.2f}x")
        print(f"peak memory kovalix / idle tray program: {peak['kovalix'] / peak['idle']:.2f}x")
        print_startup(startup)


def print_startup(startup):
    idle = statistics.median(startup["idle"]) if startup["idle"] else 0
    for name in ("kovalix", "other"):
        if not startup.get(name) or not idle:
            continue
        ours = statistics.median(startup[name])
        title = "kovalix" if name == "kovalix" else "the other kovalix.exe"
        print(f"start-up to the tray icon {title} / idle tray program: {ours / idle:.2f}x "
              f"(median of {len(startup[name])} starts each on one prefix: {ours:.3f} s and {idle:.3f} s; "
              f"best {min(startup[name]):.3f} s and {min(startup['idle']):.3f} s)")


if __name__ == "__main__":
    main()
