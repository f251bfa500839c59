#!/usr/bin/python3
"""The Python client's call latency against a raw pyzmq DEALER making the same call through the same
router to the same C++ service (`tandrel serve`'s Add), in interleaved rounds, so that both meet the
same machine state. Prints each side's median and p99 and the ratio of the medians; exits 1 when the
library takes more than 1.3 times the raw latency.

    taskset -c 11-14 /usr/bin/python3 bench/python/call_latency.py [--tandrel build/tools/tandrel]
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time

import zmq

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "python"))
import tandrel  # noqa: E402

VERSION = "1.0.0.0_tandrel"


def free_port():
    """A free port below the ephemeral range: a peer that connects before the router listens there
    cannot connect to itself."""
    for port in range(27400, 28400):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) != 0:
                return port
    raise RuntimeError("no free port between 27400 and 28400")


def wait_listening(port):
    for _ in range(1000):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.01)
    raise RuntimeError(f"the router does not listen on port {port}")


class RawPeer:
    """What a peer written by hand from docs/PROTOCOL.md does for one call: a fresh id, the call's JSON
    text, a blocking receive, and the answer told by its id and sender."""

    def __init__(self, endpoint):
        self.socket = zmq.Context.instance().socket(zmq.DEALER)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.connect(endpoint)
        self.next = 0
        self.socket.send(json.dumps({"task_key_type": 2, "task_key_sender": "raw", "task_key_target": "router",
                                     "task_key_id": "hello", "task_key_version": VERSION,
                                     "task_key_supported_versions": VERSION}).encode())
        self.socket.recv()

    def add(self, a, b):
        self.next += 1
        call_id = str(self.next)
        self.socket.send(json.dumps({
            "task_key_type": 5, "task_key_sender": "raw", "task_key_target": "worker", "task_key_id": call_id,
            "task_key_version": VERSION, "task_key_query_result_needed": True,
            "task_key_target_function": {
                "task_key_target_function_name": "Add",
                "task_key_param_types": [{"task_key_param_types": "int"}, {"task_key_param_types": "int"}],
                "task_key_param_values": [{"task_key_param_values": str(a)}, {"task_key_param_values": str(b)}]}
        }).encode())
        # The router's own tasks (a ConnectionCheck that probes the connection) are passed over.
        while True:
            answer = json.loads(self.socket.recv())
            if answer["task_key_id"] == call_id and answer["task_key_sender"] == "worker":
                break
        return int(answer["task_key_target_function"]["task_key_param_values"][0]["task_key_param_values"])


def measure(call, count):
    latencies = []
    for i in range(count):
        start = time.perf_counter()
        assert call(i, 1) == i + 1
        latencies.append(time.perf_counter() - start)
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tandrel", default=os.path.join(SOURCE, "build", "tools", "tandrel"))
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--calls", type=int, default=2000, help="calls per side and round")
    arguments = parser.parse_args()

    port = free_port()
    endpoint = f"tcp://127.0.0.1:{port}"
    router = subprocess.Popen([arguments.tandrel, "router", "--bind", endpoint], stderr=subprocess.DEVNULL)
    wait_listening(port)
    service = subprocess.Popen([arguments.tandrel, "serve", "--router", endpoint, "--name", "worker"],
                               stderr=subprocess.DEVNULL)
    try:
        with tandrel.Client(endpoint, name="library") as client:
            raw = RawPeer(endpoint)
            library = lambda a, b: client.call("worker", "Add", a, b)
            library(0, 0)
            sides = {"raw pyzmq DEALER": (raw.add, []), "tandrel.Client": (library, [])}
            for _ in range(arguments.rounds):
                for call, latencies in sides.values():
                    latencies.extend(measure(call, arguments.calls))
    finally:
        service.terminate()
        router.terminate()
        service.wait()
        router.wait()

    figures = {}
    for name, (_, latencies) in sides.items():
        latencies.sort()
        figures[name] = (statistics.median(latencies), latencies[int(len(latencies) * 0.99)])
        print(f"{name:18} median {figures[name][0] * 1e6:7.1f} us   p99 {figures[name][1] * 1e6:7.1f} us")
    raw_median, library_median = figures["raw pyzmq DEALER"][0], figures["tandrel.Client"][0]
    ratio = library_median / raw_median
    print(f"tandrel.Client / raw: {ratio:.2f} at the median, "
          f"{figures['tandrel.Client'][1] / figures['raw pyzmq DEALER'][1]:.2f} at p99 (bound 1.30 at the median)")
    return 0 if ratio <= 1.3 else 1


if __name__ == "__main__":
    sys.exit(main())
