#!/usr/bin/env python3
"""Mail at exit: kovalix.exe is closed while its notification mail waits for an SMTP server that accepts
the connection and never says a word.

The program runs in its own namespace, prefix and Xvfb. A first run makes the database; then the test
stores an SMTP server on the namespace's loopback that never answers (smtp_peer.py --silent) and a
notification rule ("downloaded more than 200 KB in 10 seconds", action e-mail). The second start
receives a steady 40 KB a second until the rule fires and the mail's connection arrives at the server
(the rule's windows follow one another from the start, so a short burst can fall across the end of one
with neither part over the threshold; a steady stream passes it in every window it covers). Then
the program is closed politely, as a user's Exit or a setup program closes it: the process must be gone
within 10 seconds, under the send's time-outs (15 s to connect, 30 s for each reply) that would hold it
and beyond what a busy machine adds to a prompt end, its connection closed by the program before the
usage database is closed (the kernel's TCP table no longer shows it established when the file's close is
read), and nothing may open, read or write the database file after that close (inotify on the file,
from outside the prefix).

    tests/e2e/mail_at_exit.py [--build build/win64]
"""
import ctypes
import ctypes.util
import os
import select
import struct
import subprocess
import threading
import time

import e2e_lib as e2e
from e2e_lib import check, log

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "email", "smtp_peer.py")
OWNER = "owner@example.test"
IN_ACCESS, IN_MODIFY, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN = 0x1, 0x2, 0x8, 0x10, 0x20
IN_CLOSE = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE
TCP_ESTABLISHED = "01"
EXIT_LIMIT_S = 10.0  # under the 15-s connect and 30-s reply time-outs of a send that held the exit
# Twice the rule's 200 KB in each of its 10-second windows.
STREAM_BYTES_PER_S = 40_000


class FileWatch:
    """The opens, closes, reads and writes of one file as inotify reports them, each with its moment
    (time.monotonic()). inotify reports a close once the last descriptor of an open file is gone, so
    opens and closes pair up however wine passes the descriptor between its processes. At each close,
    probe() is asked at once and its answer kept: what else had happened by then."""

    def __init__(self, path, stack, probe):
        self.name = os.path.basename(path).encode()
        self.probe = probe
        self.events = []  # (moment, mask, what probe() said for a close)
        self.lock = threading.Lock()
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, f"inotify_init1 failed: {os.strerror(ctypes.get_errno())}")
        mask = IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN
        check(libc.inotify_add_watch(self.fd, os.path.dirname(path).encode(), mask) >= 0,
              f"inotify_add_watch failed: {os.strerror(ctypes.get_errno())}")
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        stack.callback(self.stop)

    def _read(self):
        while not self.stopped.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            data = os.read(self.fd, 1 << 16)
            moment = time.monotonic()
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if name == self.name:
                    seen = self.probe() if mask & IN_CLOSE else None
                    with self.lock:
                        self.events.append((moment, mask, seen))

    def stop(self):
        if not self.stopped.is_set():
            self.stopped.set()
            self.thread.join()
            os.close(self.fd)

    def closed_after(self, moment):
        """The first moment after `moment` at which nobody had the file open any more, what probe()
        said then, and the events that came after it."""
        with self.lock:
            events = list(self.events)
        opened = 0
        for index, (at, mask, seen) in enumerate(events):
            if mask & IN_OPEN:
                opened += 1
            if mask & IN_CLOSE:
                opened -= 1
                if opened == 0 and at > moment:
                    return at, seen, events[index + 1:]
        return None, None, []


def established(pid, port):
    """The TCP connections to or from port that the kernel holds established, in the network namespace
    of process pid: [(local, remote)] as /proc/net/tcp writes them. The kernel changes a connection's
    state at the close itself; a peer's own note of it waits until that peer is scheduled."""
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            for line in list(f)[1:]:
                local, remote, state = line.split()[1:4]
                ports = {int(local.rsplit(":", 1)[1], 16), int(remote.rsplit(":", 1)[1], 16)}
                if state == TCP_ESTABLISHED and port in ports:
                    found.append((local, remote))
    return found


def peer_moments(out, kind):
    """The moments the silent server logged for kind ("CONNECT" or "CLOSED")."""
    path = os.path.join(out, "events.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [float(line.split()[1]) for line in f if line.startswith(kind + " ")]


def main():
    with e2e.Scenario("mail_at_exit", time_limit_s=420) as scenario:
        net, traffic, wine = scenario.private_network("exit")
        check(subprocess.run(["/usr/bin/python3", "-c", "import aiosmtpd"], capture_output=True).returncode == 0,
              "python3-aiosmtpd is not installed (tools/install-deps)")
        out = os.path.join(scenario.folder, "mail")
        peer = net.popen(net.near, ["/usr/bin/python3", PEER, "serve", "--out", out, "--silent"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        scenario.stack.callback(lambda: (peer.stdin.close(), peer.wait(10)))
        line = peer.stdout.readline()
        check(line.startswith("READY "), f"the silent SMTP server did not start: {line!r}")
        port = int(line.split()[1])

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.first_run_then_exit(wine, net, program)

        e2e.set_config(wine.db_path, SmtpAuto=0, SmtpHost=f"127.0.0.1:{port}", SmtpConn=0, SmtpAddr=OWNER,
                       NotificationEnabled=1, NotifyCondition=1, NotifyComparison=0, NotifyHours=2,
                       NotifyActions=16, NotifySizeValue=200, NotifySizeUnit=0, NotifyTimeValue=10,
                       NotifyTimeUnit=0)
        watch = FileWatch(wine.db_path, scenario.stack, lambda: established(peer.pid, port))
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon of the second start")
        # 300 KB in 3 s once lay across the end of a window, some 130 KB before it and 180 KB after, and
        # nothing fired: on a busy machine the traffic began late in the first window.
        limit_s = 60 * e2e.PATIENCE
        stream = traffic.send(False, STREAM_BYTES_PER_S * limit_s, limit_s)
        e2e.wait_until(lambda: peer_moments(out, "CONNECT"), 60, "the notification mail's connection")
        stream.kill()
        stream.wait()
        check(not peer_moments(out, "CLOSED"), "the mail's connection ended before the program was closed")
        check(established(peer.pid, port), "the kernel's TCP table does not show the mail's connection")

        asked = time.monotonic()
        wine.close_politely()
        posted = time.monotonic()
        deadline = posted + 60
        while program.alive() and time.monotonic() < deadline:
            time.sleep(0.02)
        gone = time.monotonic()
        check(not program.alive(), "the program did not end within a minute of being closed")
        program.wait_exit(30)
        log(f"the program ended {gone - posted:.2f} s after the close was posted ({gone - asked:.2f} s after "
            f"taskkill started)")
        check(gone - posted < EXIT_LIMIT_S, f"the program took {gone - posted:.1f} s to end, not under "
              f"{EXIT_LIMIT_S:.0f} s: the send under way held it")

        time.sleep(0.5)  # the last inotify events and the server's note of the close
        closed, still_open, after = watch.closed_after(asked)
        check(closed is not None, "the usage database was not closed after the program was asked to end")
        check(not after, f"the database file was used after its close: {[hex(mask) for _, mask, _ in after]}")
        ends = peer_moments(out, "CLOSED")
        check(ends, "the server never saw the mail's connection close")
        # Not the server's note against the watcher's: each comes when its thread is scheduled, and the
        # program closes the two a few milliseconds apart (a loaded machine once put the notes 4 ms the
        # wrong way round).
        check(not still_open, f"the mail's connection was still established when the database was closed: "
              f"{still_open}")
        log(f"the mail's connection closed before the database; the server noted its close "
            f"{ends[0] - posted:.2f} s after the close was posted, the database's close was read "
            f"{closed - posted:.2f} s after it")


if __name__ == "__main__":
    main()
