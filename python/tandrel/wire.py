"""Task texts: the keys and kinds of docs/PROTOCOL.md, a writer, and a reader that checks every
received text before anything acts on it, within a peer's limits."""
import json

CONNECTION_CHECK, HELLO, REQUEST_MEMBERS, ROUTER_ONLINE, QUERY_RESULT = 1, 2, 3, 4, 5
KIND_NAMES = {1: "ConnectionCheck", 2: "Hello", 3: "RequestMembers", 4: "RouterOnline", 5: "QueryResult"}

TYPE = "task_key_type"
SENDER = "task_key_sender"
TARGET = "task_key_target"
ID = "task_key_id"
VERSION = "task_key_version"
ERROR = "task_key_error"
ERROR_TEXT = "task_key_error_text"
QUERY_RESULT_NEEDED = "task_key_query_result_needed"
PEER_VERSIONS = "task_key_supported_versions"
ROUTER_VERSIONS = "task_key_router_versions"
MEMBERS = "task_key_request_members"
MEMBER = "task_key_member"
FUNCTION = "task_key_target_function"
FUNCTION_NAME = "task_key_target_function_name"
PARAM_TYPES = "task_key_param_types"
PARAM_VALUES = "task_key_param_values"

DEFAULT_VERSION = "1.0.0.0_tandrel"
LIST_FUNCTIONS = "tandrel.functions"
# The router's function that a stopping instance of a group calls to be given none of its calls.
LEAVE_GROUP = "tandrel.leave"

# The error codes of the library and the router; an application's ErrorAnswer takes none of them.
TASK_NOT_FOUND = "task_not_found"
VERSION_UNSUPPORTED_BY_TARGET = "version_unsupported_by_target"
SOCKET_SENDING_FAILED = "socket_sending_failed"
SENDER_MISMATCH = "sender_mismatch"
ROUTER_VERSION_UNSUPPORTED = "router_version_unsupported"
NAME_IN_USE = "name_in_use"
TOO_MANY_MEMBERS = "too_many_members"
NAME_NOT_ALLOWED = "name_not_allowed"
RATE_LIMITED = "rate_limited"
ANSWER_TOO_LARGE = "answer_too_large"
INVOCATION_FAILED = "invocation_failed"
INVALID_ARGUMENTS = "invalid_arguments"
SERVICE_STOPPING = "service_stopping"
TARGET_LOST = "target_lost"
LIBRARY_CODES = frozenset({
    TASK_NOT_FOUND, VERSION_UNSUPPORTED_BY_TARGET, SOCKET_SENDING_FAILED, SENDER_MISMATCH,
    ROUTER_VERSION_UNSUPPORTED, NAME_IN_USE, TOO_MANY_MEMBERS, NAME_NOT_ALLOWED, RATE_LIMITED,
    ANSWER_TOO_LARGE, INVOCATION_FAILED, INVALID_ARGUMENTS, SERVICE_STOPPING, TARGET_LOST})

# What a peer takes from the router and other members, as the C++ peers do: longer names and
# version lists are refused before they are kept.
MAX_NAME_SIZE = 65536
MAX_VERSIONS = 4096

_REQUIRED = ((TYPE, int), (SENDER, str), (TARGET, str), (ID, str), (VERSION, str))
_OPTIONAL = ((ERROR, bool), (ERROR_TEXT, str), (QUERY_RESULT_NEEDED, bool), (PEER_VERSIONS, str),
             (ROUTER_VERSIONS, str), (MEMBERS, list), (FUNCTION, dict))
_KINDS = dict(_REQUIRED + _OPTIONAL)
_REQUIRED_KEYS = frozenset(key for key, _ in _REQUIRED)
_JSON_NAMES = {int: "integer", str: "string", bool: "boolean", list: "array", dict: "object"}


class Received:
    """A checked task: its fields, with the call's types and values as lists of texts."""

    __slots__ = ("kind", "sender", "target", "id", "version", "has_error", "error_text",
                 "query_result_needed", "router_versions", "members", "function", "types", "values")

    def __repr__(self):
        return (f"<{KIND_NAMES[self.kind]} from {self.sender!r} to {self.target!r} id {self.id!r}"
                + (f" {self.function}{{{';'.join(self.values)}}}" if self.function is not None else "")
                + (f" [{self.error_text}]" if self.has_error else "") + ">")


def write(kind, sender, target, task_id, version, **fields):
    """The text of a task; fields go under their keys as given. Strings keep every byte that
    ``read`` took in (surrogate escapes)."""
    task = {TYPE: kind, SENDER: sender, TARGET: target, ID: task_id, VERSION: version}
    task.update(fields)
    try:
        return _ENCODER.encode(task).encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        # A lone surrogate that stands for no byte: written as its escape.
        return _ASCII_ENCODER.encode(task).encode("ascii")


def function(name, types, values):
    """The value of FUNCTION for a call or an answer."""
    return {FUNCTION_NAME: name,
            PARAM_TYPES: [{PARAM_TYPES: t} for t in types],
            PARAM_VALUES: [{PARAM_VALUES: v} for v in values]}


def _refuse_constant(name):
    raise ValueError(f"{name} is no JSON value")


# Made once: json.dumps and json.loads make an encoder or decoder per call when given options.
_DECODER = json.JSONDecoder(parse_constant=_refuse_constant)
_ENCODER = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"))
_ASCII_ENCODER = json.JSONEncoder(separators=(",", ":"))


def _json_name(value):
    if isinstance(value, bool):
        return "boolean"
    if value is None:
        return "null"
    if isinstance(value, float):
        return "number"
    return _JSON_NAMES.get(type(value), "unknown")


def _entries(value, key, where):
    if not isinstance(value, list):
        raise ValueError(f"{where} holds {_json_name(value)}, expected array")
    texts = []
    for index, entry in enumerate(value):
        text = entry.get(key) if isinstance(entry, dict) else None
        if not isinstance(text, str):
            raise ValueError(f"entry {index + 1} of {where} is not an object with a string {key}")
        texts.append(text)
    return texts


def _check_versions(text, key):
    pieces = text.split(";")
    if len(pieces) > MAX_VERSIONS:
        raise ValueError(f"{len(pieces)} versions in {key}, more than the limit of {MAX_VERSIONS}")
    longest = max(len(piece.encode("utf-8", "surrogateescape")) for piece in pieces)
    if longest > MAX_NAME_SIZE:
        raise ValueError(f"a version of {longest} bytes in {key}, more than the limit of {MAX_NAME_SIZE}")
    return pieces


def read(data):
    """The task of a received text; ValueError saying what is wrong with it. The socket bounds the
    text's size; this bounds the names and lists kept from it."""
    try:
        task = _DECODER.decode(data.decode("utf-8", "surrogateescape"))
    except (ValueError, RecursionError) as error:
        raise ValueError(f"malformed JSON: {error}") from None
    if type(task) is not dict:
        raise ValueError(f"the text is not an object but {_json_name(task)}")
    if not _REQUIRED_KEYS <= task.keys():
        missing = next(key for key, _ in _REQUIRED if key not in task)
        raise ValueError(f"missing key {missing}")
    for key, value in task.items():
        kind = _KINDS.get(key)
        if kind is not None and type(value) is not kind:
            raise ValueError(f"key {key} holds {_json_name(value)}, expected {_JSON_NAMES[kind]}")
    received = Received()
    received.kind = task[TYPE]
    received.sender = task[SENDER]
    received.target = task[TARGET]
    received.id = task[ID]
    received.version = task[VERSION]
    for what, text in (("sender", received.sender), ("target", received.target), ("id", received.id),
                       ("version", received.version)):
        # A character is at most four bytes: only a long text is measured.
        if len(text) * 4 > MAX_NAME_SIZE and len(text.encode("utf-8", "surrogateescape")) > MAX_NAME_SIZE:
            raise ValueError(f"{what} of {len(text.encode('utf-8', 'surrogateescape'))} bytes, more than the "
                             f"limit of {MAX_NAME_SIZE}")
    if received.kind not in KIND_NAMES:
        raise ValueError(f"unknown kind {received.kind}")
    if received.kind == HELLO and PEER_VERSIONS not in task:
        raise ValueError(f"missing key {PEER_VERSIONS} in a Hello")
    if PEER_VERSIONS in task:
        _check_versions(task[PEER_VERSIONS], PEER_VERSIONS)
    received.router_versions = (_check_versions(task[ROUTER_VERSIONS], ROUTER_VERSIONS)
                                if ROUTER_VERSIONS in task else [])
    received.has_error = task.get(ERROR, False)
    received.error_text = task.get(ERROR_TEXT, "")
    received.query_result_needed = task.get(QUERY_RESULT_NEEDED, False)
    received.members = _entries(task[MEMBERS], MEMBER, MEMBERS) if MEMBERS in task else []
    received.function = None
    received.types = received.values = []
    call = task.get(FUNCTION)
    if call is not None:
        name = call.get(FUNCTION_NAME, "")
        if not isinstance(name, str):
            raise ValueError(f"key {FUNCTION_NAME} holds {_json_name(name)}, expected string")
        types = _entries(call.get(PARAM_TYPES, []), PARAM_TYPES, PARAM_TYPES)
        values = _entries(call.get(PARAM_VALUES, []), PARAM_VALUES, PARAM_VALUES)
        # A call with fewer values than types has the parameters that have both.
        count = min(len(types), len(values))
        received.function, received.types, received.values = name, types[:count], values[:count]
    return received
