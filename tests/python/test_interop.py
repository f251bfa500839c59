"""Python and C++ peers side by side: a Python client calls the C++ test service and a Python service
with the same functions, and must get the same answers from both, word for word; the C++ client
(`tandrel call`) calls the Python service and must print what it prints for the C++ service."""
import collections
import re
import subprocess

import pytest

import tandrel
from tandrel import wire
from conftest import CLI, TEST_SERVICE, mirror_service, raw_peer, running, wait_member

# (function, arguments, result, or the error code and reason the C++ service answers with).
CALLS = [
    ("Add", (2, 40), 42),
    ("Add", (-(1 << 63), (1 << 63) - 1), -1),
    ("Echo", ("héllo \"quoted\" \\ \n\t\u0001 ☃",), "héllo \"quoted\" \\ \n\t\u0001 ☃"),
    ("Echo", ("",), ""),
    ("Echo", ("x" * 100000,), "x" * 100000),
    ("Add", (2, "three"), ("invalid_arguments", "Add: argument 2 is of type 'string', expected int")),
    ("Add", (2,), ("invalid_arguments", "Add takes 2 arguments Add(int,int)->(int), got 1")),
    ("Add", (1, 2, 3), ("invalid_arguments", "Add takes 2 arguments Add(int,int)->(int), got 3")),
    ("Add", (1.5, 2), ("invalid_arguments", "Add: argument 1 is of type 'double', expected int")),
    ("Add", (True, 2), ("invalid_arguments", "Add: argument 1 is of type 'bool', expected int")),
    ("Echo", (7,), ("invalid_arguments", "Echo: argument 1 is of type 'int', expected string")),
    ("Missing", (), ("task_not_found", "{service} has no function Missing")),
]

# Texts that no Python value of the type would give, sent as the type names say.
RAW_CALLS = [
    (["int", "int"], ["+1", "2"], "Add: argument 1: '+1' is not an int"),
    (["int", "int"], [" 1", "2"], "Add: argument 1: ' 1' is not an int"),
    (["int", "int"], ["1", ""], "Add: argument 2: '' is not an int"),
    (["int", "int"], ["0x10", "2"], "Add: argument 1: '0x10' is not an int"),
    (["int", "int"], ["9223372036854775808", "2"],
     "Add: argument 1: '9223372036854775808' is out of range for int (64 bits)"),
    (["int", "int"], ["1" * 70, "2"], "Add: argument 1: '" + "1" * 64 + "...' (70 bytes) is out of range for int (64 bits)"),
    (["int", "int"], ["12x", "2"], "Add: argument 1: '12x' is not an int"),
]


@pytest.fixture
def services(router, processes):
    """The C++ test service "cxx" and the Python one "py", both on the router, and a Python client."""
    processes(TEST_SERVICE, router.endpoint, "cxx", "1000", stderr=subprocess.DEVNULL)
    with running(mirror_service(router.endpoint, "py")), tandrel.Client(router.endpoint, name="caller") as client:
        wait_member(client, "cxx")
        wait_member(client, "py")
        yield client


@pytest.mark.parametrize("function,arguments,expected", CALLS)
def test_python_client_gets_the_same_answers_from_both_services(services, function, arguments, expected):
    for service in ("cxx", "py"):
        if isinstance(expected, tuple):
            with pytest.raises(tandrel.ErrorAnswer) as answer:
                services.call(service, function, *arguments)
            assert (answer.value.code, answer.value.reason) == (expected[0], expected[1].format(service=service))
        else:
            assert services.call(service, function, *arguments) == expected


@pytest.mark.parametrize("types,texts,reason", RAW_CALLS)
def test_strict_conversions_refuse_as_the_cxx_service_does(services, types, texts, reason):
    # The client's own request path, with argument texts that no Python value would be written as.
    link = services._link
    call = wire.function("Add", types, texts)
    for service in ("cxx", "py"):
        def text(task_id, service=service):
            return wire.write(wire.QUERY_RESULT, link.name, service, task_id, link.settings.version,
                              task_key_query_result_needed=True, task_key_target_function=call)
        with pytest.raises(tandrel.ErrorAnswer) as answer:
            services._wait((service, wire.QUERY_RESULT, text), 3.0, True)
        assert (answer.value.code, answer.value.reason) == ("invalid_arguments", reason)


def test_bytes_that_are_not_utf8_come_back_unchanged(services, router):
    peer = raw_peer(router.endpoint)
    value = b"caf\xe9 \xff\xfe end"
    for service in ("cxx", "py"):
        peer.send(b'{"task_key_type":5,"task_key_sender":"raw","task_key_target":"' + service.encode() +
                  b'","task_key_id":"bytes","task_key_version":"1.0.0.0_tandrel","task_key_query_result_needed":true,'
                  b'"task_key_target_function":{"task_key_target_function_name":"Echo","task_key_param_types":'
                  b'[{"task_key_param_types":"string"}],"task_key_param_values":[{"task_key_param_values":"' + value +
                  b'"}]}}')
        answer = peer.recv()
        assert b'"task_key_param_values":"' + value + b'"' in answer, answer


def test_list_of_functions_is_the_same(services):
    assert services.list_functions("py") == services.list_functions("cxx") == [
        "Add(int,int)->(int)", "Echo(string)->(string)", "Sleep(int)->(int)"]


@pytest.mark.parametrize("arguments", [
    ["Add", "int=2", "int=40"],
    ["Add", "int=2", "string=x"],
    ["Echo", "string=héllo"],
    ["Missing"],
    ["--list"],
])
def test_tandrel_call_prints_the_same_for_both_services(services, router, arguments):
    def call(target):
        done = subprocess.run([CLI, "call", "--router", router.endpoint, "--target", target, *arguments],
                              capture_output=True, text=True, timeout=30)
        return done.returncode, done.stdout.replace(target, "SERVICE")
    assert call("py") == call("cxx")


def test_a_group_of_python_and_cxx_instances_shares_the_calls(router, processes):
    """Instances of one group, one C++ and two Python ones (one named GROUP#INSTANCE as given, one that
    joined the group with an instance part drawn at random), all answer calls for the group; the
    Python client takes answers from each instance."""
    processes(TEST_SERVICE, router.endpoint, "mixed#cxx", "1000", stderr=subprocess.DEVNULL)
    named, joined = mirror_service(router.endpoint, "mixed#py"), mirror_service(router.endpoint, "mixed", join_group=True)
    assert re.fullmatch(r"mixed#[0-9a-f]{8}", joined.name), joined.name
    served = collections.Counter()

    def count_adds(service):
        @service.function
        def Add(a: int, b: int) -> int:
            served[service.name] += 1
            return a + b

    count_adds(named)
    count_adds(joined)
    with running(named), running(joined), tandrel.Client(router.endpoint, name="caller") as client:
        for member in "mixed#cxx", named.name, joined.name:
            wait_member(client, member)
        assert [client.call("mixed", "Add", 2, 40) for _ in range(30)] == [42] * 30
        assert client.call("mixed#py", "Echo", "to the Python one") == "to the Python one"
        assert client.call(joined.name, "Echo", "to the one that joined") == "to the one that joined"
    # Sequential calls tie at no call held: each instance takes its turn, the C++ one the rest.
    assert served[named.name] > 0 and served[joined.name] > 0 and sum(served.values()) < 30, served
