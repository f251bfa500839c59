"""A member of the router that serves typed functions."""
import collections
import inspect
import re
import signal
import threading
import time
import typing

from . import errors, values, wire
from .answer_cache import ANSWERED, NEW, AnswerCache
from .link import Link, LimitedLog, Member, State, log
from .settings import Settings, instance_name

_FULL_QUEUE_RETRY = 0.001
_SNAKE_CASE = re.compile(r"[a-z][a-z0-9]*(?:_[a-z0-9]+)*")
_MAX_CODE_SIZE = 64


class CallContext:
    """Who made a call: a handler whose first parameter is annotated CallContext receives it."""

    __slots__ = ("caller", "id")

    def __init__(self, caller, call_id):
        self.caller = caller
        self.id = call_id


class _ArgumentError(ValueError):
    pass


class _Function:
    """A handler with its wire signature, from its type hints."""

    def __init__(self, name, handler):
        hints = typing.get_type_hints(handler)
        parameters = list(inspect.signature(handler).parameters.values())
        self.takes_context = bool(parameters) and hints.get(parameters[0].name) is CallContext
        if self.takes_context:
            parameters = parameters[1:]
        self.name = name
        self.handler = handler
        self.parameters = []
        for parameter in parameters:
            kind = hints.get(parameter.name)
            if (parameter.kind not in (parameter.POSITIONAL_ONLY, parameter.POSITIONAL_OR_KEYWORD)
                    or kind not in values.TYPE_NAMES):
                raise TypeError(f"{name}: parameter '{parameter.name}' must be annotated int, float, bool or str "
                                "(after an optional first parameter annotated CallContext)")
            self.parameters.append(kind)
        if "return" not in hints:
            raise TypeError(f"{name}: annotate the result: int, float, bool, str, a tuple of them, or None")
        result = hints["return"]
        if result is type(None):
            self.results = []
        elif typing.get_origin(result) is tuple and all(kind in values.TYPE_NAMES for kind in typing.get_args(result)):
            self.results = list(typing.get_args(result))
        elif result in values.TYPE_NAMES:
            self.results = [result]
        else:
            raise TypeError(f"{name}: the result is annotated {result!r}; a function returns int, float, bool, str, "
                            "a tuple of them, or None")
        self.signature = "{}({})->({})".format(name, ",".join(values.TYPE_NAMES[k] for k in self.parameters),
                                               ",".join(values.TYPE_NAMES[k] for k in self.results))

    def run(self, context, types, texts):
        """The results' type names and texts; _ArgumentError for arguments that do not fit."""
        count = len(self.parameters)
        if len(types) != count or len(texts) != count:
            raise _ArgumentError(f"{self.name} takes {count} argument{'' if count == 1 else 's'} {self.signature}, "
                                 f"got {len(texts)}")
        arguments = [context] if self.takes_context else []
        for index, (kind, name, text) in enumerate(zip(self.parameters, types, texts)):
            expected = values.TYPE_NAMES[kind]
            if name != expected:
                raise _ArgumentError(f"{self.name}: argument {index + 1} is of type '{name}', expected {expected}")
            try:
                arguments.append(values.parse(text, expected))
            except ValueError as error:
                raise _ArgumentError(f"{self.name}: argument {index + 1}: {error}") from None
        returned = self.handler(*arguments)
        results = [] if not self.results else [returned] if len(self.results) == 1 else returned
        if not self.results and returned is not None:
            raise TypeError(f"{self.name} returned a {type(returned).__name__}, annotated to return None")
        if not isinstance(results, (tuple, list)) or len(results) != len(self.results):
            raise TypeError(f"{self.name} returned {returned!r}, annotated to return {len(self.results)} values")
        return [values.TYPE_NAMES[k] for k in self.results], [_result(self.name, k, v) for k, v in
                                                             zip(self.results, results)]


def _result(function, kind, value):
    if kind is float and isinstance(value, int) and not isinstance(value, bool):
        value = float(value)
    if type(value) is not kind and not (kind is int and isinstance(value, int) and not isinstance(value, bool)):
        raise TypeError(f"{function} returned a {type(value).__name__} where it is annotated {kind.__name__}")
    return values.format_value(value)


def _checked_code(code):
    if not isinstance(code, str) or len(code.encode()) > _MAX_CODE_SIZE:
        return f"ErrorAnswer: error code '{str(code)[:_MAX_CODE_SIZE]}' is longer than {_MAX_CODE_SIZE} bytes"
    if not _SNAKE_CASE.fullmatch(code):
        return (f"ErrorAnswer: error code '{code}' is not lower snake case: a lowercase letter, then lowercase "
                "letters and digits with single underscores between them, such as out_of_stock")
    if code in wire.LIBRARY_CODES:
        return (f"ErrorAnswer: error code '{code}' is one of the library's own codes: an application's error "
                "answer needs a code of its own")
    return None


class _Call:
    __slots__ = ("context", "version", "answer_wanted", "function", "types", "texts", "entry", "answered")

    def __init__(self, task, entry):
        self.context = CallContext(task.sender, task.id)
        self.version = task.version
        self.answer_wanted = task.query_result_needed
        self.function, self.types, self.texts = task.function, task.types, task.values
        self.entry = entry
        self.answered = False


class Service(Member):
    """Serves the functions added with ``@service.function`` under the member name ``name``.

    Settings as for Client (``router``, ``curve_secret``, ``router_key``, the environment), plus
    ``threads`` (handlers that run at once, default 1), ``drain_time`` (how long ``stop`` lets running
    handlers finish, 1 s) and the answer cache's ``answer_keep_time`` (60 s), ``answer_cache_entries``
    and ``answer_cache_bytes``. Connects at once; ``run()`` serves until SIGINT, SIGTERM or ``stop()``.

    With ``join_group`` (or an ``instance`` given) the service is one instance of the group ``name``:
    it registers as NAME#INSTANCE, its instance part drawn at random (8 hex digits) unless given, and
    the router balances the calls for NAME among the group's instances. Neither part may hold '#'. A
    name given as GROUP#INSTANCE already is an instance's name as it stands.

    Handlers run on the service's handler threads, never more than ``threads`` at once, while the
    thread in ``run`` keeps the check-ins and takes calls in. A call runs at most once per caller and
    id. A handler raises ``ErrorAnswer(code, reason)`` for an error of its own; any other exception is
    answered ``invocation_failed`` with its message.
    """

    def __init__(self, name=None, router=None, *, curve_secret=None, router_key=None, join_group=False,
                 instance=None, threads=1, drain_time=1.0, answer_keep_time=60.0, answer_cache_entries=100000,
                 answer_cache_bytes=64 << 20, **settings):
        settings = Settings(router, name, curve_secret, router_key, **settings)
        if not settings.name:
            raise ValueError("a service needs a name: pass name=, set TANDREL_NAME, or give a certificate with names")
        member_name = instance_name(settings.name, join_group, instance)
        if threads < 1:
            raise ValueError("a service needs at least one handler thread")
        if not 0 <= drain_time <= 3600:
            raise ValueError(f"drain_time is {drain_time} s, expected 0 to 3600")
        if answer_cache_bytes < settings.max_task_size:
            raise ValueError(f"answer_cache_bytes is {answer_cache_bytes}, expected at least max_task_size "
                             f"({settings.max_task_size}), so that an answer of any size is kept")
        self._threads_wanted = threads
        self._drain_time = drain_time
        self._taken = AnswerCache(answer_cache_entries, answer_cache_bytes, answer_keep_time)
        self._functions = {}
        self._calls = collections.deque()
        self._running = []
        self._unsent = collections.deque()
        self._threads = []
        self._stopping = False
        self._closing = False
        self._ignored_log = LimitedLog()
        # The id of the instance's call to leave its group, once sent, and whether the router answered it.
        self._leave_id = None
        self._left = False
        self.repeated_calls = self.resent_answers = self.refused_calls = self.overdue_calls = 0
        self._link = Link(settings, member_name, self._on_task, lambda state: None)
        self._work = threading.Condition(self._link.lock)

    def function(self, handler=None, *, name=None):
        """Decorator: serves handler under its own name (or ``name``), its parameters and result typed by
        their annotations: int ("int"), float ("double"), bool ("bool"), str ("string"); the result may
        also be a tuple of them, or None."""
        def add(handler):
            function_name = name or handler.__name__
            if not function_name or function_name == wire.LIST_FUNCTIONS:
                raise ValueError(f"'{function_name}' cannot name a function")
            if self._threads:
                raise RuntimeError(f"{function_name}: functions are added before the service runs")
            self._functions[function_name] = _Function(function_name, handler)
            return handler
        return add(handler) if handler is not None else add

    def stop(self):
        """Makes ``run`` drain and return. Safe from any thread and from a signal handler."""
        self._stopping = True
        self._link.wake()

    def run(self):
        """Serves until SIGINT, SIGTERM (when called on the main thread) or ``stop()``, then drains:
        calls not started are answered service_stopping, running ones may finish for drain_time."""
        watched = threading.current_thread() is threading.main_thread()
        previous = {}
        if watched:
            for number in (signal.SIGINT, signal.SIGTERM):
                previous[number] = signal.signal(number, lambda *_: self.stop())
        try:
            self._serve()
        finally:
            for number, handler in previous.items():
                signal.signal(number, handler)

    def _serve(self):
        link = self._link
        with link.lock:
            for index in range(self._threads_wanted):
                thread = threading.Thread(target=self._handle_calls, name=f"tandrel {self.name} {index}", daemon=True)
                thread.start()
                self._threads.append(thread)
            while not self._stopping:
                link.poll(time.monotonic() + (_FULL_QUEUE_RETRY if self._send_unsent() else 3600))
            self._drain()
            self._closing = True
            self._work.notify_all()
        # A handler still running past the drain time is left to finish on its own.
        for thread in self._threads:
            thread.join(timeout=0.1)
        with link.lock:
            link.close()

    # The rest runs with the link's lock held, but where it says otherwise.

    def _handle_calls(self):
        with self._link.lock:
            while not self._closing:
                if not self._calls or self._stopping or len(self._running) >= self._threads_wanted:
                    self._work.wait()
                    continue
                call = self._calls.popleft()
                self._running.append(call)
                self._link.lock.release()
                try:
                    code, types, texts = self._invoke(call)
                    text = self._answer_text(call, code, types, texts)
                finally:
                    self._link.lock.acquire()
                if not call.answered:
                    self._finish(call, text)
                self._running.remove(call)
                if self._stopping:
                    self._link.wake()

    def _drain(self):
        deadline = time.monotonic() + self._drain_time
        while self._calls:
            self._refuse(self._calls.popleft())
        self._work.notify_all()
        # An instance of a group asks the router to give it no more of the group's calls, and drains
        # until the router has said so: every call forwarded before then has come, and is answered, so
        # that none is lost with the connection (the router would answer it target_lost).
        if self._leave_id is None and "#" in self.name and self._link.state == State.READY:
            self._leave_id = self._link.next_id()
            self._send(wire.write(wire.QUERY_RESULT, self.name, self._link.settings.router_name, self._leave_id,
                                  self._link.settings.version, task_key_query_result_needed=True,
                                  task_key_target_function=wire.function(wire.LEAVE_GROUP, [], [])))
        while ((any(not call.answered for call in self._running) or (self._leave_id is not None and not self._left))
               and time.monotonic() < deadline):
            self._link.poll(min(deadline, time.monotonic() + _FULL_QUEUE_RETRY) if self._send_unsent() else deadline)
        for call in self._running:
            if call.answered:
                continue
            self.overdue_calls += 1
            function = call.function
            log.warning("%s: %s ran past the drain time of %d ms; its caller is told so", self.name, function[:256],
                        int(self._drain_time * 1000))
            self._finish(call, self._answer_text(call, wire.INVOCATION_FAILED, ["string"], [
                f"{self.name} stopped while {function} ran (past the drain time); it may have had its effect"]))
        self._send_unsent()

    def _refuse(self, call):
        self.refused_calls += 1
        self._finish(call, self._answer_text(call, wire.SERVICE_STOPPING, ["string"],
                                             [f"{self.name} is stopping; the call did not run"]))

    def _on_task(self, task):
        if task.sender == self._link.settings.router_name:
            if self._leave_id is not None and task.id == self._leave_id:
                self._left = True
                return
            if task.has_error:
                log.warning("%s: the answer to call %s was not delivered: %s", self.name, task.id[:256],
                            task.error_text[:256])
            return
        if task.kind != wire.QUERY_RESULT or task.has_error:
            return self._ignored_log.warning("%s ignored a task that is no call: %r", self.name, task)
        if not task.function:
            return self._ignored_log.warning("%s ignored a task without a function: %r", self.name, task)
        if task.function == wire.LIST_FUNCTIONS:
            call = _Call(task, None)
            names = [self._functions[name].signature for name in sorted(self._functions)]
            if call.answer_wanted:
                self._send(self._answer_text(call, "", ["string"] * len(names), names))
            return
        seen, entry = self._taken.take(task.sender, task.id, time.monotonic())
        if seen != NEW:
            # Sent again (after a lost connection): it runs, or ran, once.
            self.repeated_calls += 1
            if seen == ANSWERED and entry.answer:
                self.resent_answers += 1
                self._send(entry.answer)
            return
        call = _Call(task, entry)
        if self._stopping:
            return self._refuse(call)
        self._calls.append(call)
        self._work.notify()

    def _invoke(self, call):
        """Without the lock: the answer's error code (empty for none), types and texts."""
        function = self._functions.get(call.function)
        if function is None:
            return wire.TASK_NOT_FOUND, ["string"], [f"{self.name} has no function {call.function}"]
        try:
            types, texts = function.run(call.context, call.types, call.texts)
            return "", types, texts
        except _ArgumentError as error:
            return wire.INVALID_ARGUMENTS, ["string"], [str(error)]
        except errors.ErrorAnswer as error:
            refused = _checked_code(error.code)
            if refused is not None:
                return wire.INVOCATION_FAILED, ["string"], [refused]
            return error.code, ["string"], [str(error.reason)]
        except Exception as error:  # a handler's failure is its caller's answer, whatever it is
            return wire.INVOCATION_FAILED, ["string"], [str(error) or type(error).__name__]

    def _answer_text(self, call, code, types, texts):
        """Without the lock: the answer's text, or None for a call that asked for none."""
        if not call.answer_wanted:
            if code:
                log.warning("%s: %s failed (%s: %s), no answer was asked for", self.name, call.function[:256], code,
                            texts[0][:1024])
            return None
        fields = {wire.FUNCTION: wire.function(call.function, types, texts)}
        if code:
            fields[wire.ERROR] = True
            fields[wire.ERROR_TEXT] = code
        # The call's version: the one its caller announced, which the router forwards to it.
        return wire.write(wire.QUERY_RESULT, self.name, call.context.caller, call.context.id, call.version, **fields)

    def _finish(self, call, text):
        """Keeps the call's answer for a resend, then sends it. Kept first: the send takes input in, which
        may hold this very call once more."""
        call.answered = True
        self._taken.answered(call.context.caller, call.context.id, call.entry, text or b"", time.monotonic())
        if text is not None:
            self._send(text)

    def _send(self, text):
        if self._unsent:
            return self._unsent.append(text)
        sent = self._link.send(text)
        if sent == "none":
            log.warning("%s dropped an answer: no connection to the router is up", self.name)
        elif sent == "full":
            self._unsent.append(text)
            self._link.wake()

    def _send_unsent(self):
        """Whether answers are left that met a full queue."""
        while self._unsent:
            sent = self._link.send(self._unsent[0])
            if sent == "full":
                return True
            if sent == "none":
                log.warning("%s dropped an answer: no connection to the router is up", self.name)
            self._unsent.popleft()
        return False
