#!/usr/bin/env python3
"""An independent pyzmq peer with CURVE keys registers on a tandrel router that takes keyed peers only,
calls the demonstration service and gets its answer. The certificates cross between the two tools both
ways: the router's pair is written by pyzmq's zmq.auth and read by the router and the service, the
peer's pair is written by `tandrel keygen` and read by zmq.auth.load_certificate.

usage: curve_peer.py TANDREL_COMMAND
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

import zmq
import zmq.auth

from pyzmq_peer import VERSION, check, run, task


def keygen(command, name, directory):
    os.makedirs(directory, exist_ok=True)
    subprocess.run([command, "keygen", name, "--dir", directory], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(directory, name + ".key")


def main():
    command = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tandrel-curve-py-") as directory:
        allow = os.path.join(directory, "allow")
        os.makedirs(allow)
        router_public, router_secret = zmq.auth.create_certificates(directory, "router")
        # pyzmq writes the secret file with the umask's mode; the router takes only its owner's.
        os.chmod(router_secret, 0o600)
        for name in ("py", "worker"):
            public = keygen(command, name, os.path.join(directory, name))
            with open(public, "rb") as source, open(os.path.join(allow, name + ".key"), "wb") as copy:
                copy.write(source.read())

        endpoint = "ipc://" + os.path.join(directory, "router")
        with open(os.path.join(directory, "router.log"), "wb") as log:
            router = subprocess.Popen(
                [command, "router", "--bind", endpoint, "--curve-secret", router_secret, "--allow", allow],
                stderr=log)
        worker_secret = os.path.join(directory, "worker", "worker.key_secret")
        with open(os.path.join(directory, "worker.log"), "wb") as log:
            worker = subprocess.Popen(
                [command, "serve", "--router", endpoint, "--name", "worker", "--curve-secret", worker_secret,
                 "--router-key", router_public], stderr=log)

        public_key, secret_key = zmq.auth.load_certificate(os.path.join(directory, "py", "py.key_secret"))
        check(secret_key is not None, "pyzmq reads the secret key of a tandrel certificate")
        check(zmq.auth.load_certificate(os.path.join(allow, "py.key")) == (public_key, None),
              "pyzmq reads the public certificate")
        server_key, _ = zmq.auth.load_certificate(router_public)

        context = zmq.Context()
        peer = context.socket(zmq.DEALER)
        peer.setsockopt(zmq.LINGER, 0)
        peer.curve_publickey = public_key
        peer.curve_secretkey = secret_key
        peer.curve_serverkey = server_key
        peer.connect(endpoint)
        try:
            peer.setsockopt(zmq.RCVTIMEO, 30000)
            peer.send(task(2, "h", task_key_supported_versions=VERSION))
            online = json.loads(peer.recv())
            check(online["task_key_type"] == 4 and "task_key_error" not in online, "Hello answered: %s" % online)

            # The worker's Hello may still be on its way: until then the router answers task_not_found.
            peer.setsockopt(zmq.RCVTIMEO, 200)
            function = {"task_key_target_function_name": "Echo",
                        "task_key_param_types": [{"task_key_param_types": "string"}],
                        "task_key_param_values": [{"task_key_param_values": "from pyzmq"}]}
            for attempt in range(150):
                peer.send(task(5, "c%d" % attempt, target="worker", task_key_target_function=function,
                               task_key_query_result_needed=True))
                try:
                    answer = json.loads(peer.recv())
                except zmq.Again:
                    continue
                if answer.get("task_key_sender") == "worker":
                    break
            else:
                raise AssertionError("the worker never answered")
            values = answer["task_key_target_function"]["task_key_param_values"]
            check(values == [{"task_key_param_values": "from pyzmq"}], "the worker's answer: %s" % answer)

            for process in (worker, router):
                process.send_signal(signal.SIGTERM)
                check(process.wait(30) == 0, "%s exits with 0" % process.args[1])
        finally:
            for process in (worker, router):
                if process.poll() is None:
                    process.kill()
            peer.close()
            context.term()
    print("a pyzmq peer with CURVE keys called the worker through the router")


if __name__ == "__main__":
    run(main)
