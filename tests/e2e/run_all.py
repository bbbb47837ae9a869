#!/usr/bin/env python3
"""Runs the end-to-end scenarios side by side (each has its own namespaces, prefix and Xvfb), prints
each one's log when it ends, and writes a GoogleTest-shaped report that tools/test-summary counts.

At most two scenarios a CPU run at once (four at least), the longest first: each holds a wine session of
half a dozen processes, and two dozen of them on two cores left a wine tool a minute to start.

    tests/e2e/run_all.py [--build build/win64] [--results DIR] [--serial | --jobs N] [SCENARIO ...]
"""
import argparse
import os
import signal
import subprocess
import sys
import time

import e2e_lib as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = ["recording", "two_copies", "crash_safety", "lossless", "graph_window", "routers", "first_run",
             "notifications", "background_mail", "mail_at_exit", "connection_monitor", "quota",
             "router_dialogs", "lan_sharing", "net_selection", "netstat", "applications_view",
             "taskbar_meter", "speed_test", "update_check", "settings_dialog", "report_failure", "full_disk"]
# The order they start in: the longest first, so the last to start are short.
LONGEST_FIRST = ["speed_test", "lan_sharing", "graph_window", "settings_dialog", "connection_monitor",
                 "taskbar_meter", "crash_safety", "recording", "net_selection", "mail_at_exit", "router_dialogs",
                 "applications_view", "full_disk", "update_check", "quota", "netstat", "background_mail",
                 "lossless", "two_copies", "first_run", "routers", "report_failure", "notifications"]
SKIPPED = 77


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(e2e.REPO, "build", "win64"))
    parser.add_argument("--results", help="folder for the XML report and the scenarios' logs")
    parser.add_argument("--serial", action="store_true", help="one scenario after the other")
    parser.add_argument("--jobs", type=int, default=max(4, 2 * len(os.sched_getaffinity(0))),
                        help="scenarios at once (default: two a CPU, four at least)")
    parser.add_argument("scenarios", nargs="*", help=f"some of {', '.join(SCENARIOS)} (default: all)")
    args = parser.parse_args()
    unknown = set(args.scenarios) - set(SCENARIOS)
    if unknown:
        parser.error(f"unknown scenarios: {', '.join(sorted(unknown))}")
    results = args.results or os.path.join(os.path.abspath(args.build), "e2e-results")
    os.makedirs(results, exist_ok=True)

    running, cases = [], []

    def stop(number, _frame):
        # The scenarios clean up on SIGTERM: pass it on and let them finish that.
        for entry in running:
            if entry[1].poll() is None:
                entry[1].terminate()
        for entry in running:
            entry[1].wait()
        sys.exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    names = sorted(args.scenarios or SCENARIOS, key=LONGEST_FIRST.index)
    jobs = 1 if args.serial else max(1, args.jobs)
    for name in names:
        while len(running) >= jobs:
            ended = [entry for entry in running if entry[1].poll() is not None]
            if not ended:
                time.sleep(0.5)
            for entry in ended:
                running.remove(entry)
                finish(entry, cases)
        log_path = os.path.join(results, f"{name}.log")
        log_file = open(log_path, "w")
        process = subprocess.Popen([sys.executable, os.path.join(HERE, f"{name}.py"), "--build", args.build],
                                   stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        running.append((name, process, log_file, log_path, time.monotonic()))
    while running:
        finish(running.pop(0), cases)
    e2e.write_junit(os.path.join(results, "e2e.xml"), "e2e", cases)
    passed = sum(1 for case in cases if case[2] is None)
    failed = sum(1 for case in cases if case[2] not in (None, "skipped"))
    skipped = len(cases) - passed - failed
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


def finish(entry, cases):
    name, process, log_file, log_path, started = entry
    code = process.wait()
    log_file.close()
    seconds = time.monotonic() - started
    with open(log_path, errors="replace") as f:
        text = f.read()
    print(f"== {name} ({seconds:.0f} s)")
    print(text, end="" if text.endswith("\n") else "\n", flush=True)
    if code == 0:
        cases.append((name, seconds, None))
    elif code == SKIPPED:
        cases.append((name, seconds, "skipped"))
    else:
        last = [line for line in text.splitlines() if line.strip()][-1:] or [f"exit code {code}"]
        cases.append((name, seconds, f"exit code {code}: {last[0]}"))


if __name__ == "__main__":
    sys.exit(main())
