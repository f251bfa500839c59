"""Python instances of a service group: a lost instance's calls end target_lost at once rather than at
their deadlines, a stopping instance fails no call that waits for ready while another one serves, and
names that make no instance's name are refused."""
import concurrent.futures
import signal
import subprocess
import threading
import time

import pytest

import tandrel
from conftest import mirror_service, python_command, running, wait_member

# An instance in a process of its own, which says so on stdout each time a call starts.
SLEEPER = r"""
import os, sys, time, tandrel
service = tandrel.Service("sleeper", sys.argv[1], instance="doomed", threads=3)

@service.function
def Sleep(milliseconds: int) -> int:
    os.write(1, b"started\n")  # one write: the handler threads' lines do not mix
    time.sleep(milliseconds / 1000)
    return milliseconds

service.run()
"""


def test_a_killed_instances_calls_end_target_lost_at_once(router, processes):
    command, environment = python_command("-c", SLEEPER, router.endpoint)
    doomed = processes(*command, env=environment, stdout=subprocess.PIPE, text=True)
    with tandrel.Client(router.endpoint, name="caller") as client, \
            concurrent.futures.ThreadPoolExecutor(3) as callers:
        wait_member(client, "sleeper#doomed")
        held = [callers.submit(client.call, "sleeper", "Sleep", 60000, timeout=60) for _ in range(3)]
        for _ in held:
            assert doomed.stdout.readline() == "started\n"
        doomed.send_signal(signal.SIGKILL)
        for call in held:
            # Sent again, the call would wait for an instance until its deadline, a minute away.
            with pytest.raises(tandrel.ErrorAnswer) as lost:
                call.result(timeout=10)
            assert lost.value.code == "target_lost", lost.value


def wait_for(condition, timeout=20):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "the calls stopped being answered"
        time.sleep(0.01)


def test_a_stopping_instance_fails_no_call_that_waits_for_ready(router):
    """Instances stop one after another while another serves throughout: the calls they had not started
    are answered service_stopping and go again, and a call that came just before one stopped is not
    lost with its connection."""
    done = threading.Event()
    failures, answered = [], []

    def call_on(client):
        while not done.is_set():
            try:
                answered.append(client.call("pool", "Sleep", 20, timeout=20))
            except tandrel.CallFailed as failure:
                failures.append(failure)

    with running(mirror_service(router.endpoint, "pool", instance="staying")), \
            tandrel.Client(router.endpoint, name="caller") as client:
        callers = [threading.Thread(target=call_on, args=(client,)) for _ in range(8)]
        for round in range(3):
            stopping = mirror_service(router.endpoint, "pool", instance=f"stopping{round}")
            with running(stopping):
                wait_member(client, stopping.name)
                if round == 0:
                    for caller in callers:
                        caller.start()
                served_before = len(answered)
                wait_for(lambda: len(answered) >= served_before + 40 or failures)
            assert stopping.refused_calls > 0, "no call met the stopping instance: the test shows nothing"
        served_before = len(answered)
        wait_for(lambda: len(answered) >= served_before + 40 or failures)
        done.set()
        for caller in callers:
            caller.join(timeout=30)
    assert not failures, failures[:3]


@pytest.mark.parametrize("make,message", [
    (lambda: tandrel.Service("shop#1", join_group=True), "neither may hold '#'"),
    (lambda: tandrel.Service("shop", instance="1#2"), "neither may hold '#'"),
    (lambda: tandrel.Service("shop", instance=""), "instance is empty"),
    (lambda: tandrel.Service("shop#"), "'shop#' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Service("#1"), "'#1' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Service("shop#1#2"), "'shop#1#2' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Client(name="caller#"), "'caller#' is not an instance's name GROUP#INSTANCE"),
])
def test_names_that_make_no_instance_are_refused(make, message):
    with pytest.raises(ValueError, match=message):
        make()
