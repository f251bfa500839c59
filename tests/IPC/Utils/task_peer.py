#!/usr/bin/env python3
"""An independent peer for the interop tests: exchanges the JSON text of a task over ZeroMQ.

  task_peer.py send ENDPOINT       connect a DEALER to ENDPOINT and send PEER_TASK as JSON text
  task_peer.py expect ENDPOINT ID  bind a DEALER on ENDPOINT, receive one task and check it against
                                   LIBRARY_TASK with the given id; exit status 0 when it matches
"""
import json
import sys

import zmq

# The task this peer sends; the C++ side checks every field of it.
PEER_TASK = {
    "task_key_id": "py-7",
    "task_key_version": "3.0.1.2_router",
    "task_key_type": 2,
    "task_key_sender": "python-peer",
    "task_key_target": "Gr\u00fc\u00dfe \"router\"",
    "task_key_error": True,
    "task_key_error_text": "socket_sending_failed",
    "task_key_query_result_needed": True,
    "task_key_supported_versions": "1.0.0.0_files;3.0.1.2_router",
    "task_key_router_versions": "3.0.1.2_router",
    "task_key_target_function": {
        "task_key_target_function_name": "Resize",
        "task_key_param_types": [{"task_key_param_types": "int"}, {"task_key_param_types": "std::string"}],
        "task_key_param_values": [{"task_key_param_values": "640"}, {"task_key_param_values": "wide"}],
    },
    "task_key_request_members": [{"task_key_member": "alpha"}, {"task_key_member": "beta"}],
}

# The task the C++ side builds and sends, apart from its id.
LIBRARY_TASK = {
    "task_key_version": "2.1.0.7_files",
    "task_key_type": 5,
    "task_key_sender": "worker",
    "task_key_target": "router",
    "task_key_error": True,
    "task_key_error_text": "invocation_failed",
    "task_key_query_result_needed": True,
    "task_key_supported_versions": "1.0.0.0_files;2.1.0.7_files",
    "task_key_router_versions": "2.1.0.7_files",
    "task_key_target_function": {
        "task_key_target_function_name": "Resize",
        "task_key_param_types": [{"task_key_param_types": "int"}, {"task_key_param_types": "std::string"}],
        "task_key_param_values": [
            {"task_key_param_values": "640"},
            {"task_key_param_values": "wide \"quoted\" text; Gr\u00fc\u00dfe"},
        ],
    },
    "task_key_request_members": [{"task_key_member": "alpha"}, {"task_key_member": "beta"}],
}

TIMEOUT_MS = 10000


def differences(expected, actual, path="$"):
    """Every place where actual differs from expected, JSON types included (True is not 1)."""
    if type(expected) is not type(actual):
        return [f"{path}: expected {type(expected).__name__} {expected!r}, got {type(actual).__name__} {actual!r}"]
    if isinstance(expected, dict):
        found = []
        for key in sorted(expected.keys() | actual.keys()):
            if key not in actual:
                found.append(f"{path}.{key}: missing")
            elif key not in expected:
                found.append(f"{path}.{key}: unexpected {actual[key]!r}")
            else:
                found += differences(expected[key], actual[key], f"{path}.{key}")
        return found
    if isinstance(expected, list):
        if len(expected) != len(actual):
            return [f"{path}: expected {len(expected)} elements, got {len(actual)}: {actual!r}"]
        return [d for i, (e, a) in enumerate(zip(expected, actual)) for d in differences(e, a, f"{path}[{i}]")]
    return [] if expected == actual else [f"{path}: expected {expected!r}, got {actual!r}"]


def send(context, endpoint):
    socket = context.socket(zmq.DEALER)
    socket.setsockopt(zmq.LINGER, TIMEOUT_MS)
    socket.connect(endpoint)
    socket.send_string(json.dumps(PEER_TASK))
    socket.close()
    return 0


def expect(context, endpoint, task_id):
    socket = context.socket(zmq.DEALER)
    socket.setsockopt(zmq.LINGER, 0)
    socket.setsockopt(zmq.RCVTIMEO, TIMEOUT_MS)
    socket.bind(endpoint)
    try:
        frames = socket.recv_multipart()
    except zmq.Again:
        print(f"no task arrived within {TIMEOUT_MS} ms")
        return 1
    finally:
        socket.close()
    if len(frames) != 1:
        print(f"expected one frame, got {len(frames)}")
        return 1
    task = json.loads(frames[0].decode("utf-8"))
    found = differences(dict(LIBRARY_TASK, task_key_id=task_id), task)
    for difference in found:
        print(difference)
    return 1 if found else 0


def main(argv):
    context = zmq.Context()
    try:
        if len(argv) == 3 and argv[1] == "send":
            return send(context, argv[2])
        if len(argv) == 4 and argv[1] == "expect":
            return expect(context, argv[2], argv[3])
        print(__doc__)
        return 2
    finally:
        context.term()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
