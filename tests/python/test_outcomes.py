"""Every way a call can end, each as the exception the client raises, and every error code that a
router or a service answers with, against real routers and services."""
import asyncio
import json
import os
import re
import subprocess
import threading
import time

import pytest

import tandrel
from conftest import SOURCE, TEST_SERVICE, free_endpoint, mirror_service, raw_peer, running, wait_member
from tandrel import wire


@pytest.fixture
def cxx(router, processes):
    """The C++ test service "cxx" on the router."""
    processes(TEST_SERVICE, router.endpoint, "cxx", "1000", stderr=subprocess.DEVNULL)
    with tandrel.Client(router.endpoint, name="waiter") as client:
        wait_member(client, "cxx")
    return router


def test_result_error_answer_and_deadline(cxx):
    with tandrel.Client(cxx.endpoint) as client:
        assert client.call("cxx", "Sleep", 1) == 1
        with pytest.raises(tandrel.DeadlinePassed, match="no answer from cxx before the deadline"):
            client.call("cxx", "Sleep", 1000, timeout=0.2)
        with pytest.raises(tandrel.DeadlinePassed, match="still waiting for nobody to be a member of the router"):
            client.call("nobody", "Echo", "x", timeout=0.3)
        with pytest.raises(tandrel.ErrorAnswer) as answer:
            client.call("nobody", "Echo", "x", wait_for_ready=False)
        assert (answer.value.code, answer.value.reason) == ("task_not_found", "the router answered for nobody")


def test_many_threads_share_one_client(cxx):
    results = {}

    def caller(number):
        results[number] = [client.call("cxx", "Add", number, i) for i in range(200)]

    with tandrel.Client(cxx.endpoint) as client:
        threads = [threading.Thread(target=caller, args=(number,)) for number in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=30)
    assert results == {number: [number + i for i in range(200)] for number in range(8)}


def test_async_calls_end_as_blocking_ones(cxx):
    async def calls(client):
        results = await asyncio.gather(*(client.call_async("cxx", "Add", i, i) for i in range(50)))
        with pytest.raises(tandrel.DeadlinePassed):
            await client.call_async("cxx", "Sleep", 1000, timeout=0.2)
        return results

    with tandrel.Client(cxx.endpoint) as client:
        assert asyncio.run(calls(client)) == [2 * i for i in range(50)]


def wait_state(client, state, timeout=5.0):
    end = time.monotonic() + timeout
    while client.state != state:
        assert time.monotonic() < end, f"the client is {client.state}, not {state}"
        time.sleep(0.01)


def test_an_async_call_outlives_a_blocking_one_beside_it(cxx):
    # The blocking call takes the input in while it waits; once it is done, the client's thread must.
    async def both(client):
        slow = asyncio.ensure_future(client.call_async("cxx", "Sleep", 300, timeout=0.9))
        await asyncio.sleep(0.02)
        quick = threading.Thread(target=lambda: client.call("cxx", "Sleep", 100))
        quick.start()
        result = await slow
        quick.join()
        return result

    with tandrel.Client(cxx.endpoint) as client:
        client.wait_until_ready(5)
        assert asyncio.run(both(client)) == 300


def test_without_a_router():
    endpoint = free_endpoint()
    with tandrel.Client(endpoint) as client:
        wait_state(client, tandrel.State.UNREACHABLE)
        with pytest.raises(tandrel.Unreachable, match="nothing listens there"):
            client.call("cxx", "Echo", "x", wait_for_ready=False)
        with pytest.raises(tandrel.Unreachable, match="the call waited for a connection until its deadline"):
            client.call("cxx", "Echo", "x", timeout=0.3)


def test_not_connected_when_the_connection_drops_in_flight(cxx):
    with tandrel.Client(cxx.endpoint) as client:
        assert client.call("cxx", "Echo", "x") == "x"
        killer = threading.Timer(0.2, cxx.kill)
        killer.start()
        with pytest.raises(tandrel.NotConnected, match="dropped while the call was in flight; it may have run"):
            client.call("cxx", "Sleep", 3000, timeout=5, wait_for_ready=False)
        killer.join()


def test_too_many_calls(cxx):
    async def calls(client):
        slow = asyncio.ensure_future(client.call_async("cxx", "Sleep", 300))
        await asyncio.sleep(0.05)
        with pytest.raises(tandrel.TooManyCalls, match="max_calls_in_flight"):
            client.call("cxx", "Echo", "x")
        return await slow

    with tandrel.Client(cxx.endpoint, max_calls_in_flight=1) as client:
        client.wait_until_ready(5)
        assert asyncio.run(calls(client)) == 300


# (client settings, router options, the client's state, exception, code): the Hello refusals.
REFUSALS = [
    ({"versions": ["9.0.0.0_other"], "version": "9.0.0.0_other"}, (), tandrel.State.VERSIONS_REFUSED,
     tandrel.VersionsRefused, "router_version_unsupported"),
    ({"name": "taken"}, (), tandrel.State.NAME_IN_USE, tandrel.NameInUse, "name_in_use"),
    ({}, ("--max-members", "1"), tandrel.State.TOO_MANY_MEMBERS, tandrel.TooManyMembers, "too_many_members"),
]


@pytest.mark.parametrize("settings,options,state,refusal,code", REFUSALS)
def test_hello_refusals(start_router, settings, options, state, refusal, code):
    router = start_router(*options)
    with tandrel.Client(router.endpoint, name="taken") as holder:
        holder.wait_until_ready(5)
        with tandrel.Client(router.endpoint, **settings) as client:
            wait_state(client, state)
            with pytest.raises(refusal) as raised:
                client.call("taken", "Echo", "x", wait_for_ready=False)
            assert raised.value.code == code
            if refusal is tandrel.VersionsRefused:
                assert raised.value.router_versions == [wire.DEFAULT_VERSION]


def test_version_unsupported_by_target(cxx):
    with tandrel.Client(cxx.endpoint, version="2.0.0.0_tandrel",
                        versions=[wire.DEFAULT_VERSION, "2.0.0.0_tandrel"]) as client:
        with pytest.raises(tandrel.ErrorAnswer) as answer:
            client.call("cxx", "Echo", "x")
        assert answer.value.code == "version_unsupported_by_target"


def test_router_codes_from_its_own_functions(start_router):
    # A router whose largest task is 512 bytes cannot list members whose names fill more.
    router = start_router("--max-task-size", "512")
    with tandrel.Client(router.endpoint, name="n" * 200) as one, tandrel.Client(router.endpoint, name="m" * 200) as two:
        assert one.wait_until_ready(5) and two.wait_until_ready(5)
        assert json.loads(one.call("router", "Status"))["members"] == 2
        with pytest.raises(tandrel.ErrorAnswer) as limited:
            one.call("router", "Status")
        assert limited.value.code == "rate_limited"
        assert "ask again in" in limited.value.reason
        with pytest.raises(tandrel.ErrorAnswer) as large:
            one.members()
        assert large.value.code == "answer_too_large"


def test_socket_sending_failed_for_a_member_that_reads_nothing(start_router):
    router = start_router("--peer-queue-bytes", "1024")
    # Small buffers on its side, so that what the router queues for it stays queued.
    stuck = raw_peer(router.endpoint, "stuck", RCVBUF=4096, RCVHWM=1)

    async def flood(client):
        # More than the kernel's buffers on the way take in.
        calls = [client.call_async("stuck", "Echo", "x" * 30000, timeout=0.5, wait_for_ready=False)
                 for _ in range(200)]
        return await asyncio.gather(*calls, return_exceptions=True)

    with tandrel.Client(router.endpoint) as client:
        client.wait_until_ready(5)
        codes = {getattr(outcome, "code", None) for outcome in asyncio.run(flood(client))}
    assert "socket_sending_failed" in codes
    stuck.close()


def test_sender_mismatch_and_a_malformed_answer(router):
    peer = raw_peer(router.endpoint, "fake")
    peer.send(wire.write(wire.CONNECTION_CHECK, "somebody", "router", "1", wire.DEFAULT_VERSION))
    refusal = json.loads(peer.recv())
    assert (refusal[wire.ERROR], refusal[wire.ERROR_TEXT]) == (True, "sender_mismatch")
    with tandrel.Client(router.endpoint) as client:
        client.wait_until_ready(5)
        answered = asyncio.new_event_loop()
        call = answered.create_task(client.call_async("fake", "Count"))
        answered.run_until_complete(asyncio.sleep(0.1))
        request = json.loads(peer.recv())
        peer.send(wire.write(wire.QUERY_RESULT, "fake", client.name, request[wire.ID], wire.DEFAULT_VERSION,
                             task_key_target_function=wire.function("Count", ["int"], ["many"])))
        with pytest.raises(tandrel.MalformedAnswer, match="'many' is not an int"):
            answered.run_until_complete(call)
        answered.close()


def test_service_codes_and_the_drain(router):
    service = mirror_service(router.endpoint, "py", drain_time=0.3)

    @service.function
    def Fail() -> None:
        raise RuntimeError("Fail always fails")

    @service.function
    def Refuse(code: str) -> None:
        raise tandrel.ErrorAnswer(code, "refused")

    async def during_stop(client):
        running_call = asyncio.ensure_future(client.call_async("py", "Sleep", 2000, timeout=5))
        waiting = [asyncio.ensure_future(client.call_async("py", "Echo", "x", timeout=5)) for _ in range(3)]
        await asyncio.sleep(0.2)
        service.stop()
        return await asyncio.gather(running_call, *waiting, return_exceptions=True)

    with tandrel.Client(router.endpoint) as client:
        with running(service):
            wait_member(client, "py")
            for code, reason in [("unknown_sku", "refused"),
                                 ("task_not_found", "ErrorAnswer: error code 'task_not_found' is one of the "
                                                    "library's own codes: an application's error answer needs "
                                                    "a code of its own"),
                                 ("Bad Code", "ErrorAnswer: error code 'Bad Code' is not lower snake case: a "
                                              "lowercase letter, then lowercase letters and digits with single "
                                              "underscores between them, such as out_of_stock")]:
                with pytest.raises(tandrel.ErrorAnswer) as answer:
                    client.call("py", "Refuse", code)
                assert (answer.value.code, answer.value.reason) == (
                    code if reason == "refused" else "invocation_failed", reason)
            with pytest.raises(tandrel.ErrorAnswer) as failed:
                client.call("py", "Fail")
            assert (failed.value.code, failed.value.reason) == ("invocation_failed", "Fail always fails")
            outcomes = asyncio.run(during_stop(client))
    # Two handler threads: one runs past the drain time, one more Echo may run beside it, the rest
    # are refused; none is lost.
    running_call, *waiting = outcomes
    assert isinstance(running_call, tandrel.ErrorAnswer)
    assert (running_call.code, running_call.reason) == (
        "invocation_failed", "py stopped while Sleep ran (past the drain time); it may have had its effect")
    for outcome in waiting:
        assert outcome == "x" or (outcome.code, outcome.reason) == ("service_stopping",
                                                                    "py is stopping; the call did not run")
    assert service.overdue_calls == 1


def test_the_library_codes_are_the_cxx_peers():
    """A code the C++ peers add is one an application's ErrorAnswer may not take in Python either."""
    with open(os.path.join(SOURCE, "Protocol", "ErrorCodes.h")) as header:
        text = header.read()
    codes = set(re.findall(r'std::string_view \w+ = "([a-z_]+)";', text))
    # The core library's five are named there as Task's own constants, defined in Task.cpp.
    with open(os.path.join(SOURCE, "IPC", "Task", "Task.cpp")) as source:
        task = dict(re.findall(r'const std::string Task::(s_\w+Error) = "([a-z_]+)";', source.read()))
    named = re.findall(r'std::string & \w+ = Task::(s_\w+Error);', text)
    assert len(named) == 5
    codes |= {task[constant] for constant in named}
    assert codes == wire.LIBRARY_CODES
