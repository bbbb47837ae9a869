#!/usr/bin/env python3
"""Crash safety: kovalix.exe killed (kill -9) again and again, at random moments and in the middle of
its writes, never leaves a damaged usage database, and the recorded usage never shrinks.

A kill ends the process, not the machine: what the program had written is in the file system, so this
checks the program's transactions (a kill inside one leaves a journal that the next opening rolls back
to the previous commit, or one whose header was never synced, which nothing reads), not the disk's
ordering of writes.

The moments, one kill each, with traffic flowing all the time so each flush has bytes to write:
- the very first start, as soon as the database's journal appears (the file is being created);
- random moments in the first seconds (opening, loading, the first readings);
- after WM_CLOSE, while the exit flush writes (as soon as its journal appears), or a few ms later;
- around the minute flush: as its journal appears, just after its commit, at random within its second.
After each kill the database (with its journal, as the next start would find it) must pass
PRAGMA integrity_check, and its USAGE total must be at least the previous one. A last, clean run must
start on what the kills left, write, end, and leave one ADAPTER row and a total that the kernel's
counters cover (nothing booked twice).
"""
import os
import time

import e2e_lib as e2e
from e2e_lib import check, log

RATE_BYTES_S = 40_000  # each way, for the whole scenario

# (what, how): the order matters only for the first, which must meet an empty data folder.
KILLS = [
    ("first start, while the database is being created", "journal"),
    ("start-up", "random:0.2:1.5"),
    ("first seconds", "random:1.5:6"),
    ("exit flush after WM_CLOSE, in its transaction", "close-journal"),
    ("minute flush, in its transaction", "minute-journal"),
    ("start-up", "random:0.1:3"),
    ("exit flush after WM_CLOSE, a few ms later", "close-random"),
    ("minute flush, just after its commit", "minute-commit"),
    ("first seconds", "random:2:8"),
    ("around the minute flush", "minute-random"),
]


def journal_state(db_path):
    """The journal's identity (inode, size, mtime), None when there is none."""
    try:
        st = os.stat(e2e.journal_path(db_path))
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_size, st.st_mtime_ns


def journal_is_hot(db_path):
    """A journal whose header carries SQLite's magic number: the next opening rolls it back. A journal
    with a zeroed header was never synced, so its transaction had not touched the database yet; it
    stays behind, harmless, until the next write transaction reuses it."""
    try:
        with open(e2e.journal_path(db_path), "rb") as f:
            return f.read(8) == bytes.fromhex("d9d505f920a163d7")
    except FileNotFoundError:
        return False


def wait_for_new_journal(db_path, deadline):
    """Spins until a write transaction starts: a journal appears, or a journal left behind by an
    earlier kill is taken up again (it changes). True when seen before the deadline."""
    before = journal_state(db_path)
    while time.monotonic() < deadline:
        now = journal_state(db_path)
        if now is not None and now != before:
            return True
        time.sleep(0.0002)
    return False


def wait_for_commit(db_path, deadline):
    """Spins until a write transaction has ended: a fresh journal appeared and then went. Returns how
    long the journal lived (seconds), None when no commit was seen before the deadline."""
    if not wait_for_new_journal(db_path, deadline):
        return None
    began = time.monotonic()
    while time.monotonic() < deadline:
        if journal_state(db_path) is None:
            return time.monotonic() - began
        time.sleep(0.0002)
    return None


def in_transaction(rng):
    """A flush under wine lasts from one to some hundred milliseconds (journal written and synced,
    pages written and synced, journal deleted), most of it in the syncs: the kill lands at a random
    point of it, from the journal's first bytes on. What it hit shows in what it left: a journal
    never synced, a hot one, or none (the commit was through)."""
    time.sleep(rng.choice((0.0, rng.uniform(0.0, 0.002), rng.uniform(0.0, 0.1))))


def kill_at(program, wine, how, rng):
    """Kills the program at the moment HOW names; returns a note on what was hit."""
    started = program.started
    kind, _, span = how.partition(":")
    note = ""
    closing = None  # taskkill's process, waited for after the kill
    if kind == "random":
        low, high = map(float, span.split(":"))
        time.sleep(max(0.0, started + rng.uniform(low, high) - time.monotonic()))
    elif kind == "journal":
        note = "journal seen" if wait_for_new_journal(wine.db_path, started + 20) else "no journal seen"
    elif kind.startswith("close"):
        # taskkill takes a moment to start under wine: the watch for the exit flush begins with it.
        time.sleep(max(0.0, started + rng.uniform(2.5, 4) - time.monotonic()))
        closing = wine.start_closing()
        if kind == "close-journal":
            note = "journal seen" if wait_for_new_journal(wine.db_path, time.monotonic() + 5) else "no journal seen"
            in_transaction(rng)
        else:
            delay = rng.uniform(0.02, 0.2)
            time.sleep(delay)
            note = f"{delay * 1000:.0f} ms after taskkill began"
    elif kind == "minute-journal":
        time.sleep(max(0.0, started + 50 - time.monotonic()))
        note = "journal seen" if wait_for_new_journal(wine.db_path, started + 80) else "no journal seen"
        in_transaction(rng)
    elif kind == "minute-commit":
        time.sleep(max(0.0, started + 50 - time.monotonic()))
        lived = wait_for_commit(wine.db_path, started + 80)
        note = "no commit seen" if lived is None else f"commit seen, its journal lived {lived * 1000:.1f} ms"
    elif kind == "minute-random":
        time.sleep(max(0.0, started + rng.uniform(59.5, 61.5) - time.monotonic()))
    else:
        raise ValueError(how)
    alive = program.alive()
    at = time.monotonic() - started
    program.kill()
    if closing:
        closing.wait(timeout=30 * e2e.PATIENCE)
    if journal_is_hot(wine.db_path):
        left = ", hot journal left"
    elif journal_state(wine.db_path):
        left = ", unsynced journal left"
    else:
        left = ""
    what = f"{at:.3f} s after the start" + (f", {note}" if note else "") + left
    if not alive:
        what += " (it had ended already)"
    return what


def main():
    with e2e.Scenario("crash_safety", time_limit_s=720) as scenario:
        rng = e2e.random_generator()
        net, traffic, wine = scenario.private_network("crash")
        base = net.wait_quiet()
        for outbound in (True, False):
            traffic.send(outbound, RATE_BYTES_S * 900, 900, size=1000, ipv6=outbound)

        scratch = os.path.join(scenario.folder, "check")
        previous = 0
        hot_journals = 0
        for number, (what, how) in enumerate(KILLS, 1):
            program = wine.start(scenario.exe)
            hit = kill_at(program, wine, how, rng)
            hot_journals += "hot journal" in hit
            result = e2e.check_after_crash(wine.db_path, scratch)
            if result is None:
                log(f"kill {number} ({what}): {hit}; no database file yet")
                continue
            verdict, (data_in, data_out, rows) = result
            total = data_in + data_out
            log(f"kill {number} ({what}): {hit}; integrity {verdict}; USAGE {total} bytes in {rows} rows")
            check(verdict == "ok", f"after kill {number} ({what}, {hit}) integrity_check says: {verdict}")
            check(total >= previous, f"after kill {number} the USAGE total fell from {previous} to {total}")
            previous = total
        check(previous > 0, "no kill left any usage behind: the minute flushes never ran")
        log(f"{hot_journals} kills left a hot journal behind")

        # A clean run on what the kills left: it must open it, record and end.
        program = wine.start(scenario.exe)
        time.sleep(5)
        wine.close_politely()
        code = program.wait_exit(30)
        check(code == 0, f"the run after the kills ended with exit code {code}: {program.output()}")
        check(not os.path.exists(e2e.journal_path(wine.db_path)), "a clean exit left a journal")
        traffic.stop()
        last = net.wait_quiet()
        verdict, (data_in, data_out, _) = e2e.check_after_crash(wine.db_path, scratch)
        check(verdict == "ok", f"after the clean run integrity_check says: {verdict}")
        check(data_in + data_out > previous, f"the clean run added nothing: {data_in + data_out} <= {previous}")
        counted = (last[0] - base[0], last[1] - base[1])
        check(data_in <= counted[0] and data_out <= counted[1],
              f"USAGE ({data_in}, {data_out}) exceeds what crossed the link {counted}: bytes were booked twice")
        adapters = [a for a in e2e.read_adapters(wine.db_path) if a["desc"] == net.near_link]
        check(len(adapters) == 1, f"ADAPTER rows for the link: {adapters}")


if __name__ == "__main__":
    main()
