#!/usr/bin/env python3
"""Ten thousand pyzmq members of a tandrel router all leave at once (their processes are killed) and
come back at once, twice: every one of them is a member again within seconds, an honest caller's checks
are answered throughout, and the router's peak resident memory (VmHWM) after each return is near what it was after
the first arrival (the connections' memory is given back, not piled up).

usage: mass_reconnect_peer.py TANDREL_COMMAND [--instrumented]
With --instrumented (a sanitizer's build) the honest caller's checks have three seconds, not one,
and the memory is not compared.
Exits with 77 (skipped) when the descriptor limit cannot hold the members' connections.
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import zmq

from pyzmq_peer import VERSION, check, run

MEMBERS = 10000
PROCESSES = 4
ROUNDS = 3
# A sweep (which gives freed memory back) runs once per interval; members need not check in meanwhile.
INTERVAL_MS = 4000
# Generous against the 2 s that the arrivals take here; with libzmq's listen backlog of 100 the kernel
# drops most of the connects and they retry for 30 s and more.
ARRIVAL_SECONDS = 15
# With the memory kept, one return took the router from 290 to 450 MiB, two to 550 and three to 600;
# given back, it stays at 1.15 to 1.36 times the first arrival, more on a loaded machine.
MEMORY_GROWTH = 1.5
# How long an honest caller's check may wait for its answer.
CHECK_MS = 1000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def hello(name, task_id):
    return json.dumps({"task_key_type": 2, "task_key_sender": name, "task_key_target": "router",
                       "task_key_id": task_id, "task_key_version": VERSION,
                       "task_key_supported_versions": VERSION}).encode()


def members_process(endpoint, first, count):
    """One connection per member, each registered by its Hello; prints the refusals and the missing
    answers, then stays until killed."""
    context = zmq.Context(io_threads=1)
    context.MAX_SOCKETS = count + 64
    sockets = {}
    for index in range(first, first + count):
        member = context.socket(zmq.DEALER)
        member.setsockopt(zmq.LINGER, 0)
        member.connect(endpoint)
        member.send(hello("m%d" % index, "h%d" % index))
        sockets[member] = index
    poller = zmq.Poller()
    for member in sockets:
        poller.register(member, zmq.POLLIN)
    refused, waiting = [], set(sockets)
    deadline = time.monotonic() + ARRIVAL_SECONDS
    while waiting and time.monotonic() < deadline:
        for member, _ in poller.poll(200):
            answer = json.loads(member.recv())
            if answer.get("task_key_error"):
                refused.append("m%d: %s" % (sockets[member], answer["task_key_error"]))
            waiting.discard(member)
            poller.unregister(member)
    print(json.dumps({"refused": refused, "unanswered": len(waiting)}), flush=True)
    signal.pause()


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class Observer:
    """An honest member that asks the router for its members and checks that it answers at once."""

    def __init__(self, context, endpoint):
        self.socket = context.socket(zmq.DEALER)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.setsockopt(zmq.RCVTIMEO, CHECK_MS)
        self.socket.connect(endpoint)
        self.asked = 0
        online = self.exchange(hello("observer", "o"))
        check(online["task_key_type"] == 4 and "task_key_error" not in online, "observer Hello: %s" % online)

    def exchange(self, text):
        self.socket.send(text)
        try:
            return json.loads(self.socket.recv())
        except zmq.Again:
            raise AssertionError("the router did not answer an honest member within %d ms" % CHECK_MS)

    def members(self):
        # Silent for longer than the router waits between rounds (a sanitizer's build is slow), the
        # observer says Hello again first.
        online = self.exchange(hello("observer", "o"))
        check("task_key_error" not in online, "observer Hello again: %s" % online)
        self.asked += 1
        answer = self.exchange(json.dumps({
            "task_key_type": 3, "task_key_sender": "observer", "task_key_target": "router",
            "task_key_id": "m%d" % self.asked, "task_key_version": VERSION}).encode())
        return len(answer["task_key_request_members"])


class HonestCaller(threading.Thread):
    """Checks in with the router every 50 ms on a connection of its own, and keeps the slowest answer."""

    def __init__(self, context, endpoint):
        super().__init__(daemon=True)
        self.socket = context.socket(zmq.DEALER)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.setsockopt(zmq.RCVTIMEO, CHECK_MS)
        self.socket.connect(endpoint)
        self.slowest = 0.0
        self.failure = None
        self.stopping = threading.Event()
        self.socket.send(hello("honest", "h"))
        self.socket.recv()

    def run(self):
        number = 0
        while not self.stopping.wait(0.05):
            number += 1
            sent = time.monotonic()
            self.socket.send(json.dumps({
                "task_key_type": 1, "task_key_sender": "honest", "task_key_target": "router",
                "task_key_id": "c%d" % number, "task_key_version": VERSION}).encode())
            try:
                answer = json.loads(self.socket.recv())
            except zmq.Again:
                self.failure = "check %d was not answered within %d ms" % (number, CHECK_MS)
                return
            if answer.get("task_key_id") != "c%d" % number:
                self.failure = "check %d answered by %s" % (number, answer)
                return
            self.slowest = max(self.slowest, time.monotonic() - sent)

    def finish(self):
        self.stopping.set()
        self.join()
        check(self.failure is None, str(self.failure))
        print("the honest caller's slowest check took %.0f ms" % (self.slowest * 1000))


def arrive(endpoint, command_line):
    """Starts the members' processes; returns them once each has printed its result."""
    processes = []
    share = MEMBERS // PROCESSES
    for number in range(PROCESSES):
        processes.append(subprocess.Popen(command_line + [endpoint, str(number * share), str(share)],
                                          stdout=subprocess.PIPE, text=True))
    for process in processes:
        result = json.loads(process.stdout.readline() or '{"refused": ["no result"], "unanswered": -1}')
        check(not result["refused"] and result["unanswered"] == 0,
              "members refused or unanswered: %s" % json.dumps(result)[:2000])
    return processes


def leave(processes):
    for process in processes:
        process.kill()
    for process in processes:
        process.wait()


def main():
    command = sys.argv[1]
    global CHECK_MS
    memory_checked = "--instrumented" not in sys.argv[2:]
    if not memory_checked:
        CHECK_MS *= 3
    # The router holds a descriptor per member, and each members' process two per member (the
    # connection and the socket's mailbox).
    needed = MEMBERS + 512
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        print("skipped: the descriptor limit %d cannot hold %d connections" % (hard, MEMBERS))
        sys.exit(77)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * needed)), hard))

    endpoint = "tcp://127.0.0.1:%d" % free_port()
    member_command = [sys.executable, os.path.abspath(__file__), "--members"]
    with tempfile.TemporaryDirectory(prefix="tandrel-py-") as directory:
        log_path = os.path.join(directory, "router.log")
        with open(log_path, "wb") as log:
            router = subprocess.Popen([command, "router", "--bind", endpoint, "--interval", str(INTERVAL_MS),
                                       "--max-members", str(MEMBERS + 2)], stderr=log)
        context = zmq.Context()
        processes = []
        honest = None
        try:
            observer = Observer(context, endpoint)
            honest = HonestCaller(context, endpoint)
            honest.start()
            started = time.monotonic()
            processes = arrive(endpoint, member_command)
            print("%d members arrived in %.1f s" % (MEMBERS, time.monotonic() - started))
            check(honest.failure is None, str(honest.failure))
            listed = observer.members()
            check(listed == MEMBERS + 2, "every member is listed: %d of %d" % (listed, MEMBERS + 2))
            # A sweep passes, as it does after every return.
            time.sleep(INTERVAL_MS / 1000 * 1.5)
            first = status_kib(router.pid, "VmRSS")
            for round_number in range(1, ROUNDS):
                leave(processes)
                started = time.monotonic()
                processes = arrive(endpoint, member_command)
                print("round %d: %d members back in %.1f s" % (round_number, MEMBERS, time.monotonic() - started))
                check(honest.failure is None, str(honest.failure))
                listed = observer.members()
                check(listed == MEMBERS + 2, "every member is listed again: %d of %d" % (listed, MEMBERS + 2))
                time.sleep(INTERVAL_MS / 1000 * 1.5)
                resident = status_kib(router.pid, "VmRSS")
                peak = status_kib(router.pid, "VmHWM")
                print("resident memory: %d KiB after the first arrival, %d KiB now, %d KiB at most" %
                      (first, resident, peak))
                check(not memory_checked or peak <= first * MEMORY_GROWTH,
                      "the router's memory grew from %d to %d KiB with the members' return" % (first, peak))
            leave(processes)
            processes = []
            honest.finish()
            router.send_signal(signal.SIGTERM)
            check(router.wait(30) == 0, "the router exits with 0")
        finally:
            if honest is not None and honest.is_alive():
                honest.stopping.set()
            leave(processes)
            if router.poll() is None:
                router.kill()
                router.wait()
            context.destroy(linger=0)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--members":
        members_process(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        run(main)
