"""What keeps calls whole when the router or a peer misbehaves: a router restart in the middle of a
stream of calls (no call lost, none run twice) both ways between Python and C++, at most once per
call id, check-ins while handlers run, and a service that takes only well-formed, bounded input."""
import json
import os
import signal
import subprocess
import threading
import time

import pytest
import zmq

import tandrel
from conftest import EXAMPLES, PYTHON_EXAMPLES, mirror_service, python_command, raw_peer, running, wait_member
from tandrel import wire

SHOP_SECONDS = "2.5"


def python_example(name, *arguments):
    return python_command(os.path.join(PYTHON_EXAMPLES, name), *arguments)


@pytest.mark.parametrize("service_language,client_language", [("C++", "Python"), ("Python", "C++")])
def test_router_restart_loses_no_call_and_runs_none_twice(router, processes, service_language, client_language):
    route = ["--router", router.endpoint]
    if service_language == "C++":
        processes(os.path.join(EXAMPLES, "inventory_service"), *route, stderr=subprocess.DEVNULL)
    else:
        command, environment = python_example("inventory_service.py", *route)
        processes(*command, env=environment, stderr=subprocess.DEVNULL)
    with tandrel.Client(router.endpoint) as client:
        wait_member(client, "inventory")
    if client_language == "C++":
        shop = processes(os.path.join(EXAMPLES, "shop_client"), *route, SHOP_SECONDS, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    else:
        command, environment = python_example("shop_client.py", *route, SHOP_SECONDS)
        shop = processes(*command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.8)
    router.restart()
    output, errors = shop.communicate(timeout=30)
    assert shop.returncode == 0, output + errors
    assert " reserved, 0 failed, stock down by " in output
    assert "unknown_sku: no item 'plum'" in output


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_a_service_stops_on_a_signal(router, processes, number):
    command, environment = python_example("inventory_service.py", "--router", router.endpoint)
    service = processes(*command, env=environment, stderr=subprocess.DEVNULL)
    with tandrel.Client(router.endpoint) as client:
        wait_member(client, "inventory")
        service.send_signal(number)
        assert service.wait(timeout=10) == 0
        # Its name is free again once its connection closed.
        end = time.monotonic() + 5
        while "inventory" in client.members():
            assert time.monotonic() < end, "the stopped service is still a member"
            time.sleep(0.02)


def test_a_call_sent_again_runs_once(router):
    service = mirror_service(router.endpoint, "py")
    runs = []

    @service.function
    def Count(milliseconds: int) -> int:
        runs.append(milliseconds)
        time.sleep(milliseconds / 1000)
        return len(runs)

    call = wire.write(wire.QUERY_RESULT, "raw", "py", "same-id", wire.DEFAULT_VERSION,
                      task_key_query_result_needed=True,
                      task_key_target_function=wire.function("Count", ["int"], ["200"]))
    with running(service), tandrel.Client(router.endpoint) as client:
        wait_member(client, "py")
        peer = raw_peer(router.endpoint)
        peer.send(call)
        time.sleep(0.05)
        peer.send(call)  # while it runs: no second run, one answer
        first = peer.recv()
        peer.send(call)  # once answered: the same answer again
        assert peer.recv() == first
        assert json.loads(first)[wire.FUNCTION][wire.PARAM_VALUES] == [{wire.PARAM_VALUES: "1"}]
        assert runs == [200]
        assert (service.repeated_calls, service.resent_answers) == (2, 1)


def test_check_ins_go_on_while_handlers_run(start_router):
    router = start_router("--interval", "100")
    service = mirror_service(router.endpoint, "py", check_interval=0.1)
    with running(service), tandrel.Client(router.endpoint, check_interval=0.1) as client:
        wait_member(client, "py")
        sleeping = threading.Thread(target=lambda: client.call("py", "Sleep", 1000, timeout=5))
        sleeping.start()
        # Ten intervals of the router's in one handler: silent for three, the service would be dropped.
        time.sleep(0.8)
        assert "py" in client.members()
        sleeping.join()
        assert client.call("py", "Echo", "still here", wait_for_ready=False) == "still here"
    with open(router.log) as log:
        assert "dropped py: silent" not in log.read()


# Texts a router that is no longer trusted might send; the service drops each and serves on.
BAD_TEXTS = [
    b"not json",
    b"[1,2]",
    b'{"task_key_type":5}',
    wire.write(wire.QUERY_RESULT, "router", "py", "1", wire.DEFAULT_VERSION)[:-1] + b',"task_key_error":"yes"}',
    wire.write(9, "caller", "py", "2", wire.DEFAULT_VERSION),
    wire.write(wire.QUERY_RESULT, "c" * 70000, "py", "3", wire.DEFAULT_VERSION),
    wire.write(wire.HELLO, "caller", "py", "4", wire.DEFAULT_VERSION),
    wire.write(wire.QUERY_RESULT, "caller", "py", "5", wire.DEFAULT_VERSION,
               task_key_target_function={"task_key_target_function_name": "Add", "task_key_param_types": [1]}),
    b'{"task_key_type":5,"task_key_sender":"caller","task_key_target":"py","task_key_id":"6",'
    b'"task_key_version":"1.0.0.0_tandrel","task_key_query_result_needed":NaN}',
    b"[" * 100000 + b"]" * 100000,
]


def test_a_service_drops_bad_input_and_serves_on(tmp_path):
    endpoint = "ipc://" + str(tmp_path / "fake-router")
    fake = zmq.Context.instance().socket(zmq.ROUTER)
    fake.setsockopt(zmq.LINGER, 0)
    fake.setsockopt(zmq.RCVTIMEO, 5000)
    fake.bind(endpoint)
    service = mirror_service(endpoint, "py", max_task_size=1 << 18, input_bytes=1 << 22)
    with running(service):
        connection, hello = fake.recv_multipart()
        hello = json.loads(hello)
        fake.send_multipart([connection, wire.write(wire.ROUTER_ONLINE, "router", "py", hello[wire.ID],
                                                    wire.DEFAULT_VERSION, task_key_router_versions=wire.DEFAULT_VERSION)])
        for text in BAD_TEXTS:
            fake.send_multipart([connection, text])
        fake.send_multipart([connection, b"two", b"frames"])
        fake.send_multipart([connection, wire.write(
            wire.QUERY_RESULT, "caller", "py", "good", wire.DEFAULT_VERSION, task_key_query_result_needed=True,
            task_key_target_function=wire.function("Add", ["int", "int"], ["2", "40"]))])
        while True:
            answer = json.loads(fake.recv_multipart()[1])
            if answer[wire.TYPE] == wire.QUERY_RESULT:
                break
        assert (answer[wire.ID], answer[wire.FUNCTION][wire.PARAM_VALUES]) == ("good", [{wire.PARAM_VALUES: "42"}])
        assert service.malformed_texts == len(BAD_TEXTS)
    fake.close()
