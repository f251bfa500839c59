"""Tandrel peers for Python: a Client that calls functions of services through a Tandrel router, and a
Service that serves typed functions, over pyzmq. The wire is docs/PROTOCOL.md's."""
from .certificate import Certificate, CertificateError
from .client import Client
from .errors import (CallFailed, DeadlinePassed, ErrorAnswer, HandshakeFailed, KeyRefused, MalformedAnswer,
                     NameInUse, NameNotAllowed, NotConnected, TooManyCalls, TooManyMembers, Unreachable,
                     VersionsRefused)
from .link import State
from .service import CallContext, Service
from .settings import add_peer_arguments, peer_arguments

__all__ = ["Certificate", "CertificateError", "Client", "CallContext", "CallFailed", "DeadlinePassed", "ErrorAnswer",
           "HandshakeFailed", "KeyRefused", "MalformedAnswer", "NameInUse", "NameNotAllowed", "NotConnected",
           "Service", "State", "add_peer_arguments", "peer_arguments", "TooManyCalls", "TooManyMembers", "Unreachable", "VersionsRefused"]
