"""CURVE both ways: a router that takes keyed peers only, with certificates from `tandrel keygen` and
from pyzmq's zmq.auth; a Python client calls the C++ service, the C++ client (`tandrel call`) calls
the Python service, and each way a connection can be refused ends as its own outcome."""
import os
import re
import shutil
import subprocess
import time

import pytest
import zmq.auth

import tandrel
from conftest import CLI, mirror_service, running, wait_member


def keygen(directory, name):
    subprocess.run([CLI, "keygen", name, "--dir", str(directory)], check=True, stdout=subprocess.DEVNULL)
    return str(directory / f"{name}.key")


@pytest.fixture
def curve(tmp_path, start_router, processes):
    """A CURVE router with the keys of "worker" (C++), "pyclient" and "caller" (`tandrel keygen`) and
    "pysvc" (zmq.auth) allowed; "stranger" has a key that is not."""
    allow = tmp_path / "allow"
    allow.mkdir()
    keys = tmp_path / "keys"
    keys.mkdir()
    router_public, router_secret = zmq.auth.create_certificates(str(tmp_path), "router")
    os.chmod(router_secret, 0o600)
    public = {name: keygen(keys, name) for name in ("worker", "pyclient", "caller", "stranger")}
    public["pysvc"], secret = zmq.auth.create_certificates(str(keys), "pysvc", metadata={"name": "pysvc"})
    # pyzmq writes the secret file with the umask's mode; a peer takes only its owner's.
    os.chmod(secret, 0o600)
    for name in ("worker", "pyclient", "caller"):
        shutil.copy(public[name], allow)
    # zmq.auth writes the metadata into the secret file only: the router's copy names what the key may register.
    key, _ = zmq.auth.load_certificate(public["pysvc"])
    (allow / "pysvc.key").write_text(f'metadata\n    name = "pysvc"\ncurve\n    public-key = "{key.decode()}"\n')
    router = start_router("--curve-secret", router_secret, "--allow", str(allow))
    processes(CLI, "serve", "--router", router.endpoint, "--name", "worker", "--curve-secret",
              public["worker"] + "_secret", "--router-key", router_public, stderr=subprocess.DEVNULL)
    router.key = router_public
    router.secret = {name: path + "_secret" for name, path in public.items()}
    return router


def test_python_client_calls_the_cxx_service(curve):
    with tandrel.Client(curve.endpoint, curve_secret=curve.secret["pyclient"], router_key=curve.key) as client:
        assert client.name == "pyclient"
        wait_member(client, "worker")
        assert client.call("worker", "Echo", "over CURVE") == "over CURVE"


@pytest.mark.parametrize("join_group,name", [(False, "pysvc"), (True, r"pysvc#[0-9a-f]{8}")])
def test_cxx_client_calls_the_python_service(curve, monkeypatch, join_group, name):
    """The certificate's name serves as it is, or as the group of an instance that the key may register."""
    # From the environment, as the C++ peers take it; the router's key as its 40 characters.
    monkeypatch.setenv("TANDREL_CURVE_SECRET", curve.secret["pysvc"])
    monkeypatch.setenv("TANDREL_ROUTER_KEY", tandrel.Certificate.read_public(curve.key).public_key)
    with running(mirror_service(curve.endpoint, None, join_group=join_group)) as service:
        assert re.fullmatch(name, service.name), service.name
        monkeypatch.delenv("TANDREL_CURVE_SECRET")
        monkeypatch.delenv("TANDREL_ROUTER_KEY")
        with tandrel.Client(curve.endpoint, curve_secret=curve.secret["pyclient"], router_key=curve.key) as client:
            wait_member(client, service.name)
        done = subprocess.run([CLI, "call", "--router", curve.endpoint, "--curve-secret", curve.secret["caller"],
                               "--router-key", curve.key, "--target", "pysvc", "Add", "int=2", "int=40"],
                              capture_output=True, text=True, timeout=30)
        assert (done.returncode, done.stdout.strip()) == (0, "int=42")


# (client settings, its state, exception, what its reason says).
REFUSED = [
    ({"secret": "pyclient", "name": "other"}, tandrel.State.NAME_NOT_ALLOWED, tandrel.NameNotAllowed,
     "may not register the name 'other'"),
    ({"secret": "stranger"}, tandrel.State.KEY_REFUSED, tandrel.KeyRefused, "not on the router's allow-list"),
    ({}, tandrel.State.HANDSHAKE_FAILED, tandrel.HandshakeFailed, "the router takes CURVE connections only"),
]


@pytest.mark.parametrize("settings,state,refusal,reason", REFUSED)
def test_refused_connections(curve, settings, state, refusal, reason):
    keyed = {"curve_secret": curve.secret[settings["secret"]], "router_key": curve.key} if "secret" in settings else {}
    with tandrel.Client(curve.endpoint, name=settings.get("name"), **keyed) as client:
        end = time.monotonic() + 5
        while client.state != state:
            assert time.monotonic() < end, f"the client is {client.state}, not {state}"
            time.sleep(0.01)
        with pytest.raises(refusal, match=reason) as raised:
            client.call("worker", "Echo", "x", wait_for_ready=False)
        assert raised.value.code == ("name_not_allowed" if refusal is tandrel.NameNotAllowed else "")


@pytest.mark.parametrize("mode,message", [(0o644, "chmod 600"), (None, "cannot open it")])
def test_unusable_certificates_are_refused_with_the_file_named(curve, tmp_path, mode, message):
    path = str(tmp_path / "copy.key_secret")
    if mode is not None:
        shutil.copy(curve.secret["pyclient"], path)
        os.chmod(path, mode)
    with pytest.raises(tandrel.CertificateError, match=f"{path}.*{message}"):
        tandrel.Client(curve.endpoint, curve_secret=path, router_key=curve.key)
