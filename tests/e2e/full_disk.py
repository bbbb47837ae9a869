#!/usr/bin/env python3
"""Full disk: the data folder of kovalix.exe (a small file system of the scenario's own) fills up for
three minute flushes and is then freed, while traffic flows all the time. The flushes meanwhile fail
and keep what they held; the first flush after space returns stores all of it, and the exit the rest:
USAGE equals the kernel's counter difference between the program's first and last readings, to the byte.
"""
import errno
import os
import subprocess
import time

import e2e_lib as e2e
from e2e_lib import check, log

FS_BYTES = 8 * 1024 * 1024
RATE = 40_000  # bytes a second each way
FULL_S = 185  # three minute flushes


def fill(folder):
    """Writes a filler file until the file system refuses more; a short write takes the last bytes too."""
    path = os.path.join(folder, "filler")
    block = b"\0" * 65536
    with open(path, "wb", buffering=0) as f:
        while True:
            try:
                f.write(block)
            except OSError as error:
                check(error.errno == errno.ENOSPC, f"filling stopped with {error}")
                break
    return path


def main():
    with e2e.Scenario("full_disk", time_limit_s=900) as scenario:
        # Mounted before wine's server starts: it opens the program's files, in the mounts it was started with.
        folder = os.path.join(scenario.folder, "data")
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FS_BYTES}", "tmpfs", folder], check=True)
        scenario.stack.callback(lambda: subprocess.run(["umount", "-l", folder], check=False))
        net, traffic, wine = scenario.private_network("fdisk")
        os.makedirs(os.path.dirname(os.path.dirname(wine.db_path)), exist_ok=True)
        os.symlink(folder, os.path.dirname(wine.db_path))
        base = net.wait_quiet()

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        watch = e2e.CommitWatch(wine.db_path, scenario.stack)
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        check(net.counters() == base, "the link was not quiet while the program took its first reading")

        seconds = 60 + FULL_S + 130
        out_sender = traffic.send(True, RATE * seconds, seconds)
        in_sender = traffic.send(False, RATE * seconds, seconds)
        started = time.monotonic()
        watch.wait_commit(started, 180, "the first minute flush with traffic")
        filler = fill(folder)
        st = os.statvfs(folder)
        log(f"free after filling: {st.f_bavail * st.f_frsize} bytes")
        texts = os.path.join(os.path.dirname(scenario.exe), "tests", "window_texts.exe")
        seen = set()

        def boxes():
            for title in e2e.visible_titles(wine):
                lines = wine.tool(texts, title).stdout.strip()
                if (title, lines) not in seen:
                    seen.add((title, lines))
                    log(f"window {title!r}: {lines!r}")
        full_at = time.monotonic()
        log(f"data folder full at {full_at - started:.0f} s")
        while time.monotonic() < full_at + FULL_S:
            boxes()
            time.sleep(5)
        log(f"commits while full: {watch.commits_after(full_at + 1)}")
        check(any("full" in lines or "I/O" in lines for _, lines in seen), "no box told that the flushes failed")
        os.remove(filler)
        freed_at = time.monotonic()
        log(f"space freed at {freed_at - started:.0f} s")
        # The next minute flush comes within 60 s; the limit only ends a hang.
        while time.monotonic() < freed_at + 300 and not watch.commits_after(freed_at):
            boxes()
            time.sleep(5)
        check(watch.commits_after(freed_at), "no commit after space returned")
        log(f"committed again {time.monotonic() - freed_at:.0f} s after space returned")
        traffic.finish(out_sender, in_sender, timeout=seconds + 120)
        last = net.wait_quiet()
        delta = (last[0] - base[0], last[1] - base[1])

        wine.close_politely()
        code = program.wait_exit(120)
        data_in, data_out, rows = e2e.usage_totals(wine.db_path, net.near_link)
        log(f"kernel delta in/out {delta}; USAGE in/out ({data_in}, {data_out}) in {rows} rows")
        check((data_in, data_out) == delta,
              f"USAGE in/out ({data_in}, {data_out}) differ from the kernel's delta {delta} by "
              f"({data_in - delta[0]}, {data_out - delta[1]})")
        check(code == 0, f"kovalix.exe ended with exit code {code}: {program.output()}")


if __name__ == "__main__":
    main()
