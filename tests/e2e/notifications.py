#!/usr/bin/env python3
"""Traffic notifications: kovalix.exe with a stored rule tells the user when traffic passes it.

The program runs in its own namespace, prefix and Xvfb. The rule, stored in CONFIG as the settings
dialog would store it, is "more than 2 MB downloaded within 1 minute" with the message and graph
actions. While the link is quiet nothing shows; 3 MB arriving over three seconds bring up the timed
message and the adapter's graph window within seconds.

    tests/e2e/notifications.py [--build build/win64]
"""
import time

import e2e_lib as e2e
from e2e_lib import check, log

MESSAGE_TITLE = "Kovalix Notification"


def main():
    with e2e.Scenario("notifications", time_limit_s=600) as scenario:
        net, traffic, wine = scenario.private_network("notify")

        # The first run stores the adapter and every setting.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)

        e2e.set_config(wine.db_path, NotificationEnabled=1, NotifyHours=2, NotifyComparison=0, NotifyCondition=1,
                       NotifySizeValue=2, NotifySizeUnit=1, NotifyTimeValue=1, NotifyTimeUnit=1, NotifyActions=1 | 8)
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        time.sleep(5)
        check(e2e.find_window(wine, MESSAGE_TITLE) is None, "a notification showed on a quiet link")

        traffic.finish(traffic.send(False, 3_000_000, 3))
        message = e2e.wait_until(lambda: e2e.find_window(wine, MESSAGE_TITLE), 20, "the notification message")
        log(f"the notification message shows at {message}")
        e2e.wait_until(lambda: e2e.find_window(wine, row["desc"]), 20, "the adapter's graph window")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
