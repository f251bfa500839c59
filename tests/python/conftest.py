"""What the tests of the Python package share: real `tandrel router` processes on free loopback ports,
the C++ test service and examples, and Python services run on a thread of the test's process.

The tests take the built programs from the environment that ctest sets (TANDREL_CLI,
TANDREL_TEST_SERVICE, TANDREL_EXAMPLES) and the package from the source tree.
"""
import contextlib
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

import pytest
import zmq

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "python"))

import tandrel  # noqa: E402
from tandrel import wire  # noqa: E402

CLI = os.environ.get("TANDREL_CLI", os.path.join(SOURCE, "build", "tools", "tandrel"))
TEST_SERVICE = os.environ.get("TANDREL_TEST_SERVICE", os.path.join(SOURCE, "build", "tests", "Peer",
                                                                   "peer_test_service"))
EXAMPLES = os.environ.get("TANDREL_EXAMPLES", os.path.join(SOURCE, "build", "examples"))
PYTHON_EXAMPLES = os.path.join(SOURCE, "examples", "python")


def free_endpoint():
    """A loopback endpoint on a port below the kernel's ephemeral range: a peer reconnecting to a
    stopped router there cannot connect to itself and take the router's port."""
    for _ in range(100):
        port = random.randint(20000, 32000)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        return f"tcp://127.0.0.1:{port}"
    raise RuntimeError("no free loopback port between 20000 and 32000")


def wait_listening(endpoint, deadline=10.0):
    host, port = endpoint[len("tcp://"):].rsplit(":", 1)
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with socket.socket() as probe:
            if probe.connect_ex((host, int(port))) == 0:
                return
        time.sleep(0.01)
    raise RuntimeError(f"nothing listens on {endpoint}")


class Router:
    """A `tandrel router` process; ``restart`` kills it (SIGKILL) and starts it again on its endpoint."""

    def __init__(self, directory, *options):
        self.endpoint = free_endpoint()
        self.options = list(options)
        self.log = os.path.join(directory, f"router-{self.endpoint.rsplit(':', 1)[1]}.log")
        self.process = None
        self.start()

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([CLI, "router", "--bind", self.endpoint, *self.options], stderr=log)
        wait_listening(self.endpoint)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def restart(self):
        self.kill()
        self.start()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


@pytest.fixture
def start_router(tmp_path):
    routers = []

    def start(*options):
        routers.append(Router(str(tmp_path), *options))
        return routers[-1]

    yield start
    for router in routers:
        router.stop()


@pytest.fixture
def router(start_router):
    return start_router()


@pytest.fixture
def processes():
    """Starts programs; each still running at the end is terminated."""
    started = []

    def start(*command, **options):
        started.append(subprocess.Popen(list(command), **options))
        return started[-1]

    yield start
    for process in started:
        if process.poll() is None:
            process.terminate()
            process.wait(timeout=10)


def python_command(*arguments):
    environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"))
    return [sys.executable, *arguments], environment


@contextlib.contextmanager
def running(service):
    """Runs a Python service on a thread for the block, then stops it and checks that run returned."""
    thread = threading.Thread(target=service.run)
    thread.start()
    try:
        yield service
    finally:
        service.stop()
        thread.join(timeout=10)
        assert not thread.is_alive(), "Service.run did not return after stop"


def mirror_service(endpoint, name="pyworker", **settings):
    """The C++ test service's functions (Echo, Add, Sleep) as a Python service."""
    service = tandrel.Service(name, endpoint, threads=2, **settings)

    @service.function
    def Echo(text: str) -> str:
        return text

    @service.function
    def Add(a: int, b: int) -> int:
        return a + b

    @service.function
    def Sleep(milliseconds: int) -> int:
        time.sleep(milliseconds / 1000)
        return milliseconds

    return service


def wait_member(client, name, timeout=10.0):
    end = time.monotonic() + timeout
    while name not in client.members(timeout=timeout):
        assert time.monotonic() < end, f"{name} never became a member"
        time.sleep(0.02)


def raw_peer(endpoint, name="raw", **options):
    """A DEALER registered as name, for the texts the library never sends; options are socket options
    by their pyzmq names."""
    peer = zmq.Context.instance().socket(zmq.DEALER)
    for option, value in options.items():
        peer.setsockopt(getattr(zmq, option), value)
    peer.setsockopt(zmq.LINGER, 0)
    peer.setsockopt(zmq.RCVTIMEO, 5000)
    peer.connect(endpoint)
    peer.send(wire.write(wire.HELLO, name, "router", "hello", wire.DEFAULT_VERSION,
                         task_key_supported_versions=wire.DEFAULT_VERSION))
    assert json.loads(peer.recv())[wire.TYPE] == wire.ROUTER_ONLINE
    return peer
