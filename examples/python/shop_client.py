#!/usr/bin/python3
"""The client half of the Python example: two threads reserve apples one at a time, each call with a
2 s deadline, for a while (or until SIGINT). Calls wait for ready, so a router restart in the middle
delays them instead of failing them, and a call sent again runs once: the stock it reads at the end is
down by exactly what it reserved. Exits with 0 when it is.

    shop_client.py [--router EP] [--curve-secret FILE --router-key FILE] [SECONDS]
"""
import argparse
import logging
import sys
import threading
import time

import tandrel


def main():
    parser = argparse.ArgumentParser(description="Reserve apples from the inventory for a while.")
    tandrel.add_peer_arguments(parser)
    parser.add_argument("seconds", nargs="?", type=float, default=10.0)
    arguments = parser.parse_args()
    logging.basicConfig(format="%(levelname)s %(message)s")

    # No name: the client calls itself "shop_client-" and a random tag (with a certificate, its name).
    with tandrel.Client(**tandrel.peer_arguments(arguments)) as client:
        before = client.call("inventory", "Stock", "apple", timeout=2.0)
        counts = {"reserved": 0, "failed": 0}
        lock = threading.Lock()

        def shop():
            end = time.monotonic() + arguments.seconds
            while time.monotonic() < end:
                try:
                    client.call("inventory", "Reserve", "apple", 1, timeout=2.0)
                    outcome = "reserved"
                except tandrel.ErrorAnswer as error:
                    if error.code == "out_of_stock":
                        return
                    print(error, file=sys.stderr)
                    outcome = "failed"
                except tandrel.CallFailed as error:
                    print(error, file=sys.stderr)
                    outcome = "failed"
                with lock:
                    counts[outcome] += 1
                time.sleep(0.01)

        shoppers = [threading.Thread(target=shop) for _ in range(2)]
        for shopper in shoppers:
            shopper.start()
        try:
            for shopper in shoppers:
                shopper.join()
        except KeyboardInterrupt:
            arguments.seconds = 0
            for shopper in shoppers:
                shopper.join()

        after = client.call("inventory", "Stock", "apple", timeout=2.0)
        # An application's own error is an outcome like any other, with its code.
        try:
            client.call("inventory", "Reserve", "plum", 1, timeout=2.0)
        except tandrel.ErrorAnswer as error:
            print(error)
        taken = before - after
        print(f"{counts['reserved']} reserved, {counts['failed']} failed, stock down by {taken}")
        return 0 if counts["failed"] == 0 and taken == counts["reserved"] else 1


if __name__ == "__main__":
    sys.exit(main())
