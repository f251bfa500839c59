"""The exceptions of a call's outcomes, one per way a call can end other than with a result.

They mirror the C++ peer library's Outcome statuses; every one carries ``reason``, a sentence saying
what happened and, where it can, what to do, and ``code``, the error code that travelled (empty when
none did).
"""


class CallFailed(Exception):
    """A call that ended without a result. The base of every outcome below."""

    def __init__(self, reason, code=""):
        super().__init__(f"{code}: {reason}" if code else reason)
        self.reason = reason
        self.code = code


class ErrorAnswer(CallFailed):
    """An error answer, from the target or from the router: ``code`` is its error code, ``reason``
    the explanation it carried. A handler raises ``ErrorAnswer(code, reason)`` to answer so; the code
    is then the application's own (lower snake case, at most 64 bytes, none of the library's)."""

    def __init__(self, code, reason=""):
        super().__init__(reason, code)

    def __str__(self):
        return f"error answer {self.code}: {self.reason}" if self.reason else f"error answer {self.code}"


class DeadlinePassed(CallFailed, TimeoutError):
    """No answer before the deadline; an answer that comes later is dropped."""


class NotConnected(CallFailed):
    """A call that did not wait for ready found no connection, or lost it while in flight."""


class VersionsRefused(CallFailed):
    """The router shares none of this peer's versions; ``router_versions`` lists the router's."""

    def __init__(self, reason, code="", router_versions=()):
        super().__init__(reason, code)
        self.router_versions = list(router_versions)


class NameInUse(CallFailed):
    """Another live connection holds this peer's name."""


class TooManyMembers(CallFailed):
    """The router takes no more members."""


class NameNotAllowed(CallFailed):
    """This peer's key may not register its name (a CURVE router)."""


class Unreachable(CallFailed):
    """Nothing accepted the connection to the router's endpoint."""


class HandshakeFailed(CallFailed):
    """The ZeroMQ handshake failed: plain against CURVE or the other way round, a wrong router key,
    or a listener that is no Tandrel router."""


class KeyRefused(CallFailed):
    """The router refused this peer's key: it is not on the router's allow-list."""


class MalformedAnswer(CallFailed):
    """The target answered with a value that does not read as the type it named (an int that is no
    int, say): a fault of the target's, which the C++ peers meet when they convert the result."""


class TooManyCalls(CallFailed):
    """The client had as many calls in flight as it takes; this one was never sent."""
