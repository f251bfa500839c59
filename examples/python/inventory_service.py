#!/usr/bin/python3
"""The service half of the Python example: an inventory that reserves stock, served as "inventory"
until SIGINT or SIGTERM. Run `tandrel router`, this, then shop_client.py (or the C++ shop_client);
restart the router while the client runs and both carry on, and no reservation is made twice.

    inventory_service.py [--router EP] [--name NAME] [--curve-secret FILE --router-key FILE]
"""
import argparse
import logging
import threading

import tandrel


def main():
    parser = argparse.ArgumentParser(description="Serve an inventory that reserves stock.")
    tandrel.add_peer_arguments(parser)
    arguments = parser.parse_args()
    logging.basicConfig(format="%(levelname)s %(message)s")

    lock = threading.Lock()
    stock = {"apple": 100000, "pear": 100000}

    def item(sku):
        if sku not in stock:
            raise tandrel.ErrorAnswer("unknown_sku", f"no item '{sku}'")
        return sku

    # Two handler threads: a call of one caller does not wait for another's.
    options = tandrel.peer_arguments(arguments)
    options["name"] = options["name"] or "inventory"
    service = tandrel.Service(threads=2, **options)

    @service.function
    def Reserve(sku: str, count: int) -> bool:
        with lock:
            sku = item(sku)
            if count < 1:
                raise tandrel.ErrorAnswer("bad_count", f"reserve at least 1, not {count}")
            if stock[sku] < count:
                raise tandrel.ErrorAnswer("out_of_stock", f"{stock[sku]} left")
            stock[sku] -= count
            return True

    @service.function
    def Stock(sku: str) -> int:
        with lock:
            return stock[item(sku)]

    service.run()


if __name__ == "__main__":
    main()
