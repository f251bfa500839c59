#!/usr/bin/env python3
"""An independent pyzmq peer sends malformed and oversized input to a tandrel router, which must log
each malformed one with its reason, answer none of them, close the connection that sent a frame beyond
the size limit, and keep serving.

usage: bad_input_peer.py TANDREL_COMMAND
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

import zmq

from pyzmq_peer import VERSION, check, run, task


BAD_INPUT = [
    ([b"\xff\xfe\x00 not JSON"], "malformed JSON"),
    ([b"{"], "malformed JSON"),
    ([b"[" * 100000], "malformed JSON"),
    ([b'"just a string"'], "not a JSON object but string"),
    ([task(1, "x")[:-1] + b', "task_key_id": 5}'], "key task_key_id holds integer, expected string"),
    ([task(7, "k")], "unknown kind 7"),
    ([task(5, "f", target="worker", task_key_target_function={"task_key_param_types": "int"})], "malformed field"),
    ([task(1, "a"), task(1, "b")], "2 frames, expected one"),
    ([task(1, "n", task_key_sender="p" * 257)], "sender of 257 bytes, more than the limit of 256"),
]
OVERSIZED = [b"x" * (8 << 20), task(1, "big", padding="y" * (2 << 20))]


def exchange(socket, text):
    socket.send(text)
    return json.loads(socket.recv())


def main():
    command = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tandrel-py-") as directory:
        endpoint = "ipc://" + os.path.join(directory, "router")
        log_path = os.path.join(directory, "router.log")
        with open(log_path, "wb") as log:
            router = subprocess.Popen([command, "router", "--bind", endpoint], stderr=log)
        context = zmq.Context()
        peer = context.socket(zmq.DEALER)
        peer.setsockopt(zmq.LINGER, 0)
        peer.setsockopt(zmq.RCVTIMEO, 30000)
        peer.connect(endpoint)
        try:
            online = exchange(peer, task(2, "h", task_key_supported_versions=VERSION))
            check(online["task_key_type"] == 4 and online["task_key_id"] == "h", "Hello answered: %s" % online)

            for frames, _ in BAD_INPUT:
                peer.send_multipart(frames)
            # Still serving, and none of the bad input was answered: the first answer is this one.
            answer = exchange(peer, task(1, "c"))
            check(answer["task_key_type"] == 1 and answer["task_key_id"] == "c", "check answered: %s" % answer)
            members = exchange(peer, task(3, "m"))
            check(members["task_key_request_members"] == [{"task_key_member": "py"}], "members: %s" % members)

            # ZeroMQ closes the connection on a frame beyond the limit; the peer's socket reconnects
            # as a new connection, which the router does not know.
            for number, frame in enumerate(OVERSIZED):
                peer.send(frame)
                peer.setsockopt(zmq.RCVTIMEO, 200)
                for attempt in range(150):
                    peer.send(task(1, "o%d-%d" % (number, attempt)))
                    try:
                        answer = json.loads(peer.recv())
                        break
                    except zmq.Again:
                        continue
                else:
                    raise AssertionError("no answer after the oversized frame")
                check(answer["task_key_type"] == 4, "a new connection is a stranger: %s" % answer)
                peer.setsockopt(zmq.RCVTIMEO, 30000)
                online = exchange(peer, task(2, "h%d" % number, task_key_supported_versions=VERSION))
                check(online["task_key_type"] == 4 and "task_key_error" not in online, "Hello again: %s" % online)

            router.send_signal(signal.SIGTERM)
            check(router.wait(30) == 0, "the router exits with 0")
        finally:
            if router.poll() is None:
                router.kill()
            peer.close()
            context.term()

        with open(log_path, encoding="utf-8", errors="replace") as log:
            dropped = [line for line in log if "router dropped a" in line]
        check(len(dropped) == len(BAD_INPUT), "one log line per bad input:\n" + "".join(dropped))
        for line, (_, reason) in zip(dropped, BAD_INPUT):
            check(reason in line, "expected %r in: %s" % (reason, line))
    print("the router logged and dropped %d bad inputs and kept serving" % len(BAD_INPUT))


if __name__ == "__main__":
    run(main)
