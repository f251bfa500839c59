"""Calls functions of services through a router."""
import asyncio
import heapq
import itertools
import os
import secrets
import sys
import threading
import time

from . import errors, values, wire
from .link import CONNECTION_FAILURES, Link, LimitedLog, Member, State, log
from .settings import Settings

# How soon a call that met a full queue is tried again.
_FULL_QUEUE_RETRY = 0.001


def _default_name():
    program = os.path.splitext(os.path.basename(sys.argv[0] if sys.argv and sys.argv[0] else ""))[0]
    return f"{program or 'python'}-{secrets.token_hex(4)}"


class _Call:
    __slots__ = ("id", "target", "answer_kind", "text", "deadline", "wait", "sent", "went_out", "waiting_for",
                 "retry_at", "done", "results", "failure", "callback", "owner")

    def __init__(self, target, answer_kind, deadline, wait):
        self.target = target
        self.answer_kind = answer_kind
        self.deadline = deadline
        self.wait = wait
        self.sent = self.went_out = self.done = False
        self.waiting_for = ""
        self.retry_at = None
        self.id = self.text = self.results = self.failure = self.callback = self.owner = None


class Client(Member):
    """A member of the router that calls others' functions.

    ``router`` is the router's endpoint; ``name`` the member name (default: the program's name and a
    random tag, or the first name of the certificate); ``curve_secret`` the path of this peer's secret
    certificate and ``router_key`` the router's public certificate (its path) or key (40 characters of
    Z85), both or neither. Each falls back to TANDREL_ROUTER, TANDREL_NAME, TANDREL_CURVE_SECRET and
    TANDREL_ROUTER_KEY, then to the defaults (tcp://127.0.0.1:7410). The other keywords are Settings'.

    Safe to use from several threads at once, and from asyncio (``call_async``). A thread of its own
    keeps the check-ins and the connection while no call waits. ``close()`` (or ``with``) ends it.
    """

    def __init__(self, router=None, name=None, curve_secret=None, router_key=None, *, max_calls_in_flight=10000,
                 **settings):
        settings = Settings(router, name, curve_secret, router_key, **settings)
        if max_calls_in_flight < 1:
            raise ValueError("max_calls_in_flight is 0, expected at least 1")
        self._max_calls = max_calls_in_flight
        self._pending = {}
        self._deadlines = []
        self._retries = []
        self._order = itertools.count()
        self._callers_polling = 0
        self._async_calls = 0
        self._closing = False
        self._ready = threading.Condition(threading.Lock())
        self._stray_log = LimitedLog()
        self.late_answers = 0
        self.stray_answers = 0
        self._link = Link(settings, settings.name or _default_name(), self._on_task, self._on_state)
        self._thread = threading.Thread(target=self._loop, name=f"tandrel client {self._link.name}", daemon=True)
        self._thread.start()

    def close(self):
        """Ends the client's thread and its connection; calls still waiting end with NotConnected."""
        with self._link.lock:
            if self._closing:
                return
            self._closing = True
        self._link.wake()
        self._thread.join()
        with self._link.lock:
            for call in list(self._pending.values()):
                self._complete(call, failure=errors.NotConnected("the client was closed"))
            self._link.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def wait_until_ready(self, timeout):
        """Whether the router took this client's Hello within timeout seconds."""
        with self._ready:
            return self._ready.wait_for(lambda: self._link.state == State.READY, timeout)

    def call(self, target, function, *arguments, timeout=3.0, wait_for_ready=True):
        """Calls function on the member target with arguments (int, float, bool, str) and returns its
        result: None for none, the value for one, a tuple for several. Raises ErrorAnswer for an error
        answer, DeadlinePassed when none came within timeout seconds, and another CallFailed for the
        other outcomes. Waiting for ready (the default), a call that cannot go yet waits for the
        connection, the Hello and the target within its timeout, and is sent again after a lost
        connection (the service runs it once); otherwise it ends at once with the link's trouble."""
        return _single(self._wait(self._request(target, function, arguments), timeout, wait_for_ready))

    async def call_async(self, target, function, *arguments, timeout=3.0, wait_for_ready=True):
        """``call`` for asyncio: awaits the outcome without blocking the event loop."""
        return _single(await self._submit(self._request(target, function, arguments), timeout, wait_for_ready))

    def members(self, timeout=3.0, wait_for_ready=True):
        """The names of the router's members, as a list."""
        text = lambda task_id: wire.write(wire.REQUEST_MEMBERS, self._link.name, self._link.settings.router_name,
                                          task_id, self._link.settings.version)
        return self._wait((self._link.settings.router_name, wire.REQUEST_MEMBERS, text), timeout, wait_for_ready)

    def list_functions(self, target, timeout=3.0, wait_for_ready=True):
        """The target's functions, as texts "NAME(PARAMETER TYPES)->(RESULT TYPES)"."""
        return self._wait(self._request(target, wire.LIST_FUNCTIONS, ()), timeout, wait_for_ready)

    def _request(self, target, function, arguments):
        types = [values.type_name(argument) for argument in arguments]
        texts = [values.format_value(argument) for argument in arguments]
        call = wire.function(function, types, texts)
        link = self._link
        text = lambda task_id: wire.write(wire.QUERY_RESULT, link.name, target, task_id, link.settings.version,
                                          task_key_query_result_needed=True, task_key_target_function=call)
        return target, wire.QUERY_RESULT, text

    def _wait(self, request, timeout, wait_for_ready):
        target, answer_kind, text = request
        link = self._link
        with link.lock:
            call = self._add(target, answer_kind, text, timeout, wait_for_ready)
            call.owner = threading.get_ident()
            while not call.done:
                now = time.monotonic()
                self._fire_retries(now)
                self._expire(now)
                if call.done:
                    break
                until = min(call.deadline, self._retries[0][0]) if self._retries else call.deadline
                self._callers_polling += 1
                try:
                    link.poll(until)
                finally:
                    self._callers_polling -= 1
            # The client's thread takes the others' answers in from now, and may not watch the socket yet.
            if self._callers_polling == 0 and self._pending:
                link.wake()
        return self._outcome(call)

    async def _submit(self, request, timeout, wait_for_ready):
        target, answer_kind, text = request
        loop = asyncio.get_running_loop()
        future = loop.create_future()

        def settle(call):
            def set_outcome():
                if not future.done():
                    future.set_result(call)
            try:
                loop.call_soon_threadsafe(set_outcome)
            except RuntimeError:
                pass  # the loop was closed meanwhile: nobody waits for the outcome

        with self._link.lock:
            self._add(target, answer_kind, text, timeout, wait_for_ready, settle)
        # The client's thread watches the socket and the deadline for it.
        self._link.wake()
        return self._outcome(await future)

    def _outcome(self, call):
        if call.failure is not None:
            raise call.failure
        return call.results

    # The rest runs with the link's lock held.

    def _add(self, target, answer_kind, text, timeout, wait_for_ready, callback=None):
        call = _Call(target, answer_kind, time.monotonic() + timeout, wait_for_ready)
        call.callback = callback
        if self._closing:
            self._complete(call, failure=errors.NotConnected("the client was closed"))
            return call
        if len(self._pending) >= self._max_calls:
            self._complete(call, failure=errors.TooManyCalls(
                f"this client has max_calls_in_flight ({self._max_calls}) calls in flight; wait for some to "
                "end, or raise the setting"))
            return call
        if callback is not None:
            self._async_calls += 1
        call.id = self._link.next_id()
        call.text = text(call.id)
        self._pending[call.id] = call
        heapq.heappush(self._deadlines, (call.deadline, next(self._order), call))
        self._dispatch(call)
        return call

    def _dispatch(self, call):
        link = self._link
        state = link.state
        if state == State.READY:
            # Marked first: the send takes in what came, and a call that went out may be answered then.
            went_out = call.went_out
            call.sent = call.went_out = True
            sent = link.send(call.text)
            if sent == "queued" or call.done:
                return
            call.sent, call.went_out = False, went_out
            if sent == "full":
                return self._retry(call, time.monotonic() + _FULL_QUEUE_RETRY)
        if state in (State.READY, State.DOWN):
            if not call.wait:
                return self._complete(call, failure=errors.NotConnected("no connection to the router is up"))
            call.waiting_for = "a connection to the router"
        elif state == State.CONNECTING:
            call.waiting_for = "the router's answer to the Hello"
        elif state in (State.VERSIONS_REFUSED, State.NAME_NOT_ALLOWED):
            self._complete(call, failure=self._refusal(state))
        elif state in (State.NAME_IN_USE, State.TOO_MANY_MEMBERS):
            if not call.wait:
                return self._complete(call, failure=self._refusal(state))
            call.waiting_for = f"a Hello the router takes ({state.value})"
        elif state in CONNECTION_FAILURES:
            if not call.wait:
                return self._complete(call, failure=_connection_failure(state, link.failure_reason))
            call.waiting_for = "a connection to the router"

    def _refusal(self, state):
        name = self._link.name
        if state == State.NAME_IN_USE:
            return errors.NameInUse(f"another live connection holds the name '{name}'", wire.NAME_IN_USE)
        if state == State.TOO_MANY_MEMBERS:
            return errors.TooManyMembers("the router takes no more members", wire.TOO_MANY_MEMBERS)
        if state == State.NAME_NOT_ALLOWED:
            return errors.NameNotAllowed(f"this client's key may not register the name '{name}'",
                                         wire.NAME_NOT_ALLOWED)
        return errors.VersionsRefused("the router shares none of this client's versions",
                                      wire.ROUTER_VERSION_UNSUPPORTED, self._link.router_versions)

    def _retry(self, call, when):
        call.sent = False
        call.retry_at = when
        heapq.heappush(self._retries, (when, next(self._order), call))
        self._link.wake()

    def _complete(self, call, results=None, failure=None):
        call.done = True
        call.results, call.failure = results, failure
        self._pending.pop(call.id, None)
        if call.callback is not None:
            if call.id is not None:
                self._async_calls -= 1
            call.callback(call)
        elif call.owner is not None and call.owner != threading.get_ident():
            self._link.wake()

    def _fire_retries(self, now):
        while self._retries and self._retries[0][0] <= now:
            when, _, call = heapq.heappop(self._retries)
            if not call.done and call.retry_at == when:
                call.retry_at = None
                self._dispatch(call)

    def _expire(self, now):
        while self._deadlines and (self._deadlines[0][2].done or self._deadlines[0][0] <= now):
            _, _, call = heapq.heappop(self._deadlines)
            if call.done:
                continue
            state = self._link.state
            # What kept a call that never went out back is the likelier cause than the deadline.
            if state in CONNECTION_FAILURES and not call.went_out:
                self._complete(call, failure=_connection_failure(
                    state, self._link.failure_reason + "; the call waited for a connection until its deadline"))
            elif not call.sent and call.waiting_for:
                self._complete(call, failure=errors.DeadlinePassed(f"still waiting for {call.waiting_for} at "
                                                                   "the deadline"))
            else:
                self._complete(call, failure=errors.DeadlinePassed(f"no answer from {call.target} before the "
                                                                   "deadline"))

    def _loop(self):
        link = self._link
        with link.lock:
            while not self._closing:
                now = time.monotonic()
                self._fire_retries(now)
                self._expire(now)
                until = now + link.settings.check_interval
                if self._deadlines:
                    until = min(until, self._deadlines[0][0])
                if self._retries:
                    until = min(until, self._retries[0][0])
                # While a call's thread waits, it takes the input in. Otherwise this thread watches the
                # socket while a Hello or an asynchronous call waits for an answer; the rest that comes
                # (the router's answers to check-ins and its probes) it takes in once an interval,
                # rather than wake for each answer that a call's thread takes in anyway.
                watch = self._callers_polling == 0 and (link.state != State.READY or self._async_calls > 0)
                if not watch and self._callers_polling == 0:
                    link.take_input()
                link.poll(until, watch_socket=watch)

    def _on_state(self, state):
        with self._ready:
            self._ready.notify_all()
        for call in list(self._pending.values()):
            if call.retry_at is not None or call.done:
                continue
            if state == State.DOWN and call.sent:
                # The call or its answer may be lost with the connection.
                if not call.wait:
                    self._complete(call, failure=errors.NotConnected(
                        "the connection to the router dropped while the call was in flight; it may have run"))
                    continue
                call.sent = False
            if not call.sent and state != State.CONNECTING:
                self._dispatch(call)

    def _on_task(self, answer):
        call = self._pending.get(answer.id)
        router_name = self._link.settings.router_name
        from_router = answer.sender == router_name
        if call is None:
            # The router's note that it did not know a ConnectionCheck's or a finished call's sender.
            if from_router and answer.kind == wire.ROUTER_ONLINE:
                return
            if self._link.issued(answer.id):
                self.late_answers += 1
                log.debug("%s dropped a late answer: %r", self.name, answer)
            else:
                self._stray(answer, "an answer that fits no call")
            return
        if from_router and answer.kind == wire.ROUTER_ONLINE:
            return self._unknown(call)
        if from_router and answer.sender != call.target:
            return self._router_error(call, answer)
        if not _answers_for(answer.sender, call.target) or answer.kind != call.answer_kind:
            return self._stray(answer, f"an answer to call {answer.id} for {call.target} from another member")
        if answer.kind == wire.REQUEST_MEMBERS and not answer.has_error:
            return self._complete(call, results=answer.members)
        if answer.has_error:
            # An instance of the group took the call and did not run it, so it may go again, to another
            # instance (a plain name's service stopping ends the call, as it always did).
            if answer.error_text == wire.SERVICE_STOPPING and call.wait and answer.sender != call.target:
                call.waiting_for = f"{call.target} to take the call (it answered {wire.SERVICE_STOPPING})"
                return self._retry(call, time.monotonic() + self._link.settings.reconnect_interval)
            reason = answer.values[0] if answer.types and answer.types[0] == "string" else ""
            return self._complete(call, failure=errors.ErrorAnswer(answer.error_text, reason))
        try:
            results = [values.parse(text, name) for text, name in zip(answer.values, answer.types)]
        except ValueError as error:
            return self._complete(call, failure=errors.MalformedAnswer(
                f"{call.target} answered with a value that does not read as its type: {error}"))
        self._complete(call, results=results)

    def _stray(self, answer, what):
        self.stray_answers += 1
        self._stray_log.warning("%s dropped %s: %r", self.name, what, answer)

    def _unknown(self, call):
        if not call.wait:
            return self._complete(call, failure=errors.NotConnected(
                "the router did not know this client (it restarted or dropped it); it says Hello again"))
        # The link has said Hello again; the call goes out again once the router takes it.
        call.sent = False
        call.waiting_for = "the router's answer to the Hello"

    def _router_error(self, call, answer):
        code = answer.error_text
        # Neither reached the target, so trying again cannot run the call twice.
        if code in (wire.TASK_NOT_FOUND, wire.SOCKET_SENDING_FAILED) and call.wait:
            call.waiting_for = f"{call.target} to be a member of the router"
            return self._retry(call, time.monotonic() + self._link.settings.reconnect_interval)
        reason = f"the router answered for {call.target}"
        if not answer.has_error:
            reason = f"the router sent a {wire.KIND_NAMES[answer.kind]} without an error in place of the answer"
        self._complete(call, failure=errors.ErrorAnswer(code, reason))


def _single(results):
    if not results:
        return None
    return results[0] if len(results) == 1 else tuple(results)


def _connection_failure(state, reason):
    kind = {State.UNREACHABLE: errors.Unreachable, State.HANDSHAKE_FAILED: errors.HandshakeFailed,
            State.KEY_REFUSED: errors.KeyRefused}[state]
    return kind(reason)


def _answers_for(sender, target):
    """Whether sender may answer a call for target: target itself, or an instance (target#...) of the
    group target."""
    return sender == target or ("#" not in target and sender.startswith(target + "#") and len(sender) > len(target) + 1)
