"""A peer's connection to its router, shared by Client and Service: one DEALER socket, its Hello and
check-ins, the healing after a lost connection or a router restart, and the intake of what comes.

Threading: ``lock`` guards the socket and everything here. Any thread may ``poll`` with the lock held;
the lock is released while the thread waits on the socket's descriptor, its own wake-up descriptor and
the monitor's, so that several threads may wait at once and any of them takes the input in. ``wake``
needs no lock (a signal handler may call it).
"""
import collections
import enum
import logging
import os
import secrets
import select
import threading
import time

import zmq
from zmq.utils.monitor import recv_monitor_message

from . import wire
from .settings import check_name

log = logging.getLogger("tandrel")

_IDS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"
_REMEMBERED_HELLOS = 8
_HELLO_RETRY = 0.005
_SILENT_INTERVALS = 3
# One round of intake: so many texts, for so long at most, so that a flood leaves time for deadlines.
_ROUND_TEXTS = 256
_ROUND_TIME = 0.002
_MINIMUM_INPUT_TEXTS = 64
# Plain ints: pyzmq's enum operations cost more than the socket calls they name.
_EVENTS = int(zmq.EVENTS)
_POLLIN = int(zmq.POLLIN)
_NOBLOCK = int(zmq.NOBLOCK)
_RCVMORE = int(zmq.RCVMORE)
_MECHANISM_MISMATCH = getattr(zmq, "PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH", 0x11000002)


class State(enum.Enum):
    """Where a link stands; the names are the C++ peers' LinkState."""
    DOWN = "down"
    CONNECTING = "connecting"
    READY = "ready"
    VERSIONS_REFUSED = "versions refused"
    NAME_IN_USE = "name in use"
    TOO_MANY_MEMBERS = "too many members"
    NAME_NOT_ALLOWED = "name not allowed"
    UNREACHABLE = "unreachable"
    HANDSHAKE_FAILED = "handshake failed"
    KEY_REFUSED = "key refused"


CONNECTION_FAILURES = (State.UNREACHABLE, State.HANDSHAKE_FAILED, State.KEY_REFUSED)


class LimitedLog:
    """Warnings of one kind: ten in a burst, then one a second, with a count of those held back."""

    def __init__(self):
        self._window = 0.0
        self._lines = 0
        self._held_back = 0

    def warning(self, message, *arguments):
        now = time.monotonic()
        if now - self._window >= 1.0:
            self._lines = 9 if self._lines >= 10 and now - self._window < 2.0 else 0
            self._window = now
        if self._lines >= 10:
            self._held_back += 1
            return
        self._lines += 1
        held, self._held_back = self._held_back, 0
        log.warning(message + (f"; {held} more held back since the last line" if held else ""), *arguments)


class _WakeDescriptor:
    """A thread's wake-up descriptor, closed when the thread's storage goes."""

    def __init__(self):
        self.fd = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)

    def __del__(self):
        os.close(self.fd)


_thread = threading.local()


def _wake_fd():
    descriptor = getattr(_thread, "wake", None)
    if descriptor is None:
        descriptor = _thread.wake = _WakeDescriptor()
    return descriptor.fd


class Member:
    """What Client and Service share: their member name and their link's State (READY once the
    router took the Hello)."""

    @property
    def name(self):
        return self._link.name

    @property
    def state(self):
        return self._link.state

    @property
    def malformed_texts(self):
        """The received texts dropped as malformed or out of bounds."""
        return self._link.malformed


class Link:
    def __init__(self, settings, name, on_task, on_state):
        if not name:
            raise ValueError("the peer's name is empty")
        check_name(name)
        self.settings = settings
        self.name = name
        self.lock = threading.Lock()
        self._on_task = on_task
        self._on_state = on_state
        self.state = State.DOWN
        self.failure_reason = ""
        self.router_versions = []
        self.malformed = 0
        self.closed = False
        self._id_prefix = "".join(secrets.choice(_IDS) for _ in range(10))
        self._id_counter = 0
        self._connected = False
        self._reached_listener = False
        self._connected_at = 0.0
        self._reconnect_wanted = False
        self._failures_logged = set()
        self._hello_ids = collections.deque()
        self._hello_sent = 0.0
        self._hello_wanted = False
        self._next_check = time.monotonic() + settings.check_interval
        self._taking_input = False
        self._input_left = False
        self._monitor_read = False
        self._waiting = set()
        self._pollers = threading.local()
        self._malformed_log = LimitedLog()
        self._multi_frame_log = LimitedLog()

        interval_ms = int(settings.check_interval * 1000)
        self._handshake_interval = _SILENT_INTERVALS * settings.check_interval
        socket = self._socket = zmq.Context.instance().socket(zmq.DEALER)
        socket.setsockopt(zmq.IMMEDIATE, 1)
        socket.setsockopt(zmq.LINGER, 0)
        socket.setsockopt(zmq.RECONNECT_IVL, max(1, int(settings.reconnect_interval * 1000)))
        # The kernel's keepalive probes close a connection to a router host that is gone.
        seconds = max(1, interval_ms // 1000)
        socket.setsockopt(zmq.TCP_KEEPALIVE, 1)
        socket.setsockopt(zmq.TCP_KEEPALIVE_IDLE, _SILENT_INTERVALS * seconds)
        socket.setsockopt(zmq.TCP_KEEPALIVE_INTVL, seconds)
        socket.setsockopt(zmq.TCP_KEEPALIVE_CNT, _SILENT_INTERVALS)
        socket.setsockopt(zmq.HANDSHAKE_IVL, _SILENT_INTERVALS * interval_ms)
        # Longer texts close the connection before they are buffered; a flood waits in the sender.
        socket.setsockopt(zmq.MAXMSGSIZE, settings.max_task_size)
        socket.setsockopt(zmq.RCVHWM, max(settings.input_bytes // settings.max_task_size, _MINIMUM_INPUT_TEXTS))
        if settings.router.startswith("tcp://["):
            socket.setsockopt(zmq.IPV6, 1)
        if settings.certificate is not None:
            socket.setsockopt_string(zmq.CURVE_SERVERKEY, settings.router_key)
            socket.setsockopt_string(zmq.CURVE_PUBLICKEY, settings.certificate.public_key)
            socket.setsockopt_string(zmq.CURVE_SECRETKEY, settings.certificate.secret_key)
        self._monitor = socket.get_monitor_socket(
            zmq.EVENT_HANDSHAKE_SUCCEEDED | zmq.EVENT_CONNECTED | zmq.EVENT_DISCONNECTED |
            zmq.EVENT_CONNECT_RETRIED | zmq.EVENT_HANDSHAKE_FAILED_AUTH | zmq.EVENT_HANDSHAKE_FAILED_PROTOCOL |
            zmq.EVENT_HANDSHAKE_FAILED_NO_DETAIL)
        try:
            socket.connect(settings.router)
        except zmq.ZMQError as error:
            self._monitor.close(linger=0)
            socket.close(linger=0)
            raise ValueError(f"cannot connect to '{settings.router}': {error}; a router's endpoint is "
                             "tcp://HOST:PORT or ipc://PATH") from None
        self._socket_fd = socket.getsockopt(zmq.FD)
        self._monitor_fd = self._monitor.getsockopt(zmq.FD)

    def close(self):
        """With the lock held. A thread that polls or sends later finds the link closed and returns."""
        self.closed = True
        try:
            self._socket.disable_monitor()
        except zmq.ZMQError:
            pass
        self._monitor.close(linger=0)
        self._socket.close(linger=0)

    def next_id(self):
        self._id_counter += 1
        number, digits = self._id_counter, []
        while number:
            digits.append(_IDS[number & 63])
            number >>= 6
        return self._id_prefix + "".join(reversed(digits))

    def issued(self, task_id):
        """Whether this link issued task_id (a late answer, not a stray one)."""
        counter = task_id[len(self._id_prefix):]
        return (task_id.startswith(self._id_prefix) and 0 < len(counter) <= 11 and counter[0] != "0" and
                all(digit in _IDS for digit in counter) and
                sum(_IDS.index(digit) << (6 * place) for place, digit in enumerate(reversed(counter)))
                <= self._id_counter)

    def task(self, kind, target, **fields):
        """The text of a new task of this peer's, and its id."""
        task_id = self.next_id()
        return wire.write(kind, self.name, target, task_id, self.settings.version, **fields), task_id

    def send(self, text):
        """'queued', 'full' (try again soon) or 'none' (no connection is up). Never waits."""
        if self.closed:
            return "none"
        try:
            self._socket.send(text, _NOBLOCK, copy=len(text) < 4096)
            sent = "queued"
        except zmq.Again:
            sent = "full" if self._connected else "none"
        except zmq.ZMQError as error:
            log.error("%s: could not send to %s: %s", self.name, self.settings.router_name, error)
            sent = "none"
        # A send may have taken the descriptor's signal of what came: what came is taken in now.
        self.take_input()
        return sent

    def wake(self):
        """Makes every thread that waits in poll look again. Safe from any thread and from a signal handler."""
        for fd in list(self._waiting):
            try:
                os.eventfd_write(fd, 1)
            except OSError:
                pass

    def poll(self, until, watch_socket=True):
        """With the lock held: waits until ``until`` (a time.monotonic() value) at the latest for input,
        a wake or a timer, and handles what came. Returns early after any of them."""
        if self.closed:
            return
        self._run_timers(time.monotonic())
        if not self._monitor_read:
            self._monitor_read = True
            self._read_monitor()
        # Every socket operation is followed by an intake, so only what a cut round left waits unsignalled.
        if watch_socket and self._input_left and self.take_input():
            return self._run_timers(time.monotonic())
        wake_at = min(until, self._next_check)
        if self._hello_wanted and self._connected:
            wake_at = min(wake_at, self._hello_sent + _HELLO_RETRY)
        fd = _wake_fd()
        poller = self._poller(fd, watch_socket)
        self._waiting.add(fd)
        self.lock.release()
        try:
            timeout = max(0.0, wake_at - time.monotonic())
            events = poller.poll(min(timeout, 3600.0) * 1000.0 + 0.999)
        finally:
            self.lock.acquire()
            self._waiting.discard(fd)
        if self.closed:
            return
        for ready, _ in events:
            if ready == fd:
                try:
                    os.eventfd_read(fd)
                except BlockingIOError:
                    pass
            elif ready == self._monitor_fd:
                self._read_monitor()
        if watch_socket:
            self.take_input()
        self._run_timers(time.monotonic())

    def _poller(self, fd, watch_socket):
        # One poll object per thread and kind, registered once.
        pollers = getattr(self._pollers, "by_kind", None)
        if pollers is None:
            pollers = self._pollers.by_kind = {}
        poller = pollers.get(watch_socket)
        if poller is None:
            poller = pollers[watch_socket] = select.poll()
            poller.register(fd, select.POLLIN)
            poller.register(self._monitor_fd, select.POLLIN)
            if watch_socket:
                poller.register(self._socket_fd, select.POLLIN)
        return poller

    def take_input(self):
        """With the lock held: takes in what waits, in a bounded round; the number of texts taken."""
        if self._taking_input:
            return 0
        self._taking_input = True
        self._input_left = False
        socket = self._socket
        count = 0
        try:
            round_end = time.monotonic() + _ROUND_TIME
            while socket.getsockopt(_EVENTS) & _POLLIN:
                if count >= _ROUND_TEXTS or (count and time.monotonic() >= round_end):
                    # The rest on the next poll; the other threads that wait are woken for it.
                    self._input_left = True
                    self.wake()
                    break
                text = socket.recv(_NOBLOCK)
                count += 1
                if not socket.getsockopt(_RCVMORE):
                    self._handle(text)
                    continue
                # A message's frames come together: the rest is there.
                frames, size = 1, len(text)
                while socket.getsockopt(_RCVMORE):
                    size += len(socket.recv(_NOBLOCK))
                    frames += 1
                self._multi_frame_log.warning("%s dropped a message of %d frames (%d bytes) from %s: a task is "
                                              "one frame, as the router sends it", self.name, frames, size,
                                              self.settings.router_name)
        except zmq.Again:
            pass
        finally:
            self._taking_input = False
        return count

    def _handle(self, text):
        try:
            task = wire.read(text)
        except ValueError as error:
            self.malformed += 1
            self._malformed_log.warning("%s dropped a task: %s", self.name, str(error)[:1024])
            return
        if task.sender == self.settings.router_name:
            if task.kind == wire.CONNECTION_CHECK:
                return
            if task.kind == wire.ROUTER_ONLINE:
                if task.id in self._hello_ids:
                    return self._hello_answered(task)
                # Not known to the router (it restarted, or dropped this peer): a Hello younger than an
                # interval will register it; an older one was lost.
                if (self.state != State.CONNECTING or
                        time.monotonic() - self._hello_sent > self.settings.check_interval):
                    self._set_state(State.CONNECTING)
                    self._say_hello()
        self._on_task(task)

    def _hello_answered(self, answer):
        self._hello_ids.remove(answer.id)
        if not answer.has_error:
            log.debug("%s is a member of %s", self.name, self.settings.router_name)
            self.router_versions = []
            return self._set_state(State.READY)
        code = answer.error_text
        self.router_versions = answer.router_versions
        refused = {wire.NAME_IN_USE: State.NAME_IN_USE, wire.TOO_MANY_MEMBERS: State.TOO_MANY_MEMBERS,
                   wire.NAME_NOT_ALLOWED: State.NAME_NOT_ALLOWED}.get(code, State.VERSIONS_REFUSED)
        if self.state != refused:
            log.error("%s: %s refused the Hello (%s), it supports %s; saying Hello again every check interval",
                      self.name, self.settings.router_name, code[:256], ";".join(self.router_versions)[:1024])
        self._set_state(refused)

    def _say_hello(self):
        text, hello_id = self.task(wire.HELLO, self.settings.router_name,
                                   task_key_supported_versions=";".join(self.settings.versions))
        self._hello_sent = time.monotonic()
        # Known before it goes: the send takes in what came, and a quick router's answer may be in it.
        self._hello_ids.append(hello_id)
        self._hello_wanted = self.send(text) != "queued"
        if self._hello_wanted:
            if hello_id in self._hello_ids:
                self._hello_ids.remove(hello_id)
            return
        while len(self._hello_ids) > _REMEMBERED_HELLOS:
            self._hello_ids.popleft()
        log.debug("%s says Hello to %s", self.name, self.settings.router_name)

    def _set_state(self, state):
        if self.state != state:
            self.state = state
            self._on_state(state)

    def _run_timers(self, now):
        if self._hello_wanted and self._connected and now >= self._hello_sent + _HELLO_RETRY:
            self._say_hello()
        if now < self._next_check:
            return
        self._next_check = now + self.settings.check_interval
        if self._reconnect_wanted:
            self._reconnect()
        if not self._connected:
            return
        if self.state == State.READY:
            self.send(self.task(wire.CONNECTION_CHECK, self.settings.router_name)[0])
        elif self.state != State.CONNECTING or now - self._hello_sent > self.settings.check_interval:
            self._say_hello()

    def _reconnect(self):
        self._reconnect_wanted = False
        self._reached_listener = False
        try:
            self._socket.disconnect(self.settings.router)
        except zmq.ZMQError:
            pass
        self._socket.connect(self.settings.router)

    def _read_monitor(self):
        endpoint = self.settings.router
        while self._monitor.getsockopt(_EVENTS) & _POLLIN:
            try:
                event = recv_monitor_message(self._monitor, zmq.NOBLOCK)
            except zmq.Again:
                break
            kind, value = event["event"], event["value"]
            if kind == zmq.EVENT_CONNECTED:
                self._reached_listener = True
                self._connected_at = time.monotonic()
            elif kind == zmq.EVENT_HANDSHAKE_FAILED_AUTH:
                self._fail(State.KEY_REFUSED, f"key refused by {endpoint}: " + (
                    "this peer's key is not on the router's allow-list; add its public certificate there"
                    if value == 400 else f"the router's authentication answered {value}"))
                self._reconnect_wanted = True
            elif kind in (zmq.EVENT_HANDSHAKE_FAILED_PROTOCOL, zmq.EVENT_HANDSHAKE_FAILED_NO_DETAIL):
                self._fail(State.HANDSHAKE_FAILED, self._handshake_failure(kind, value))
                self._reconnect_wanted = self._reconnect_wanted or kind == zmq.EVENT_HANDSHAKE_FAILED_PROTOCOL
            elif kind == zmq.EVENT_HANDSHAKE_SUCCEEDED:
                self.failure_reason = ""
                self._failures_logged.clear()
                self._reconnect_wanted = False
                log.debug("%s connected to %s", self.name, endpoint)
                self._connected = True
                self._set_state(State.CONNECTING)
                self._say_hello()
            elif kind == zmq.EVENT_CONNECT_RETRIED and not self._reached_listener:
                self._fail(State.UNREACHABLE, f"connection refused by {endpoint}: nothing listens there "
                                              "(is `tandrel router` running?)")
            elif kind in (zmq.EVENT_DISCONNECTED, zmq.EVENT_CONNECT_RETRIED):
                if self._connected:
                    log.warning("%s lost its connection to %s", self.name, endpoint)
                self._connected = False
                self._hello_wanted = False
                if not self.failure_reason:
                    self._set_state(State.DOWN)
            if kind == zmq.EVENT_CONNECT_RETRIED:
                self._reached_listener = False

    def _handshake_failure(self, kind, value):
        failed = f"handshake failed with {self.settings.router}"
        keyed = self.settings.certificate is not None
        if kind == zmq.EVENT_HANDSHAKE_FAILED_PROTOCOL and value == _MECHANISM_MISMATCH:
            return failed + (": the router takes plain connections only; pass neither curve_secret nor router_key"
                             if keyed else
                             ": the router takes CURVE connections only; pass curve_secret and router_key")
        if kind == zmq.EVENT_HANDSHAKE_FAILED_PROTOCOL:
            return failed + f": not a Tandrel router (ZeroMQ protocol error 0x{value:x})"
        if (time.monotonic() - self._connected_at) * 2 >= self._handshake_interval:
            return failed + (f": not a Tandrel router (no ZeroMQ handshake within "
                             f"{int(self._handshake_interval * 1000)} ms)")
        return failed + (": a wrong router key (router_key must be the public key of the router's certificate), "
                         "a router that takes plain connections only, or not a Tandrel router" if keyed else
                         ": the router takes CURVE connections only (pass curve_secret and router_key), or it is "
                         "not a Tandrel router")

    def _fail(self, state, reason):
        if state not in self._failures_logged:
            self._failures_logged.add(state)
            log.warning("%s: %s; trying again", self.name, reason)
        self.failure_reason = reason
        self._set_state(state)
