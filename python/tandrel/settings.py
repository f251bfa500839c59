"""How a peer reaches its router: the C++ peers' defaults, then the environment (TANDREL_ROUTER,
TANDREL_NAME, TANDREL_CURVE_SECRET, TANDREL_ROUTER_KEY), then what the program passes."""
import os
import secrets

from . import wire
from .certificate import Certificate, is_key

DEFAULT_ROUTER = "tcp://127.0.0.1:7410"


class Settings:
    """A peer's settings, checked. Times are in seconds."""

    def __init__(self, router=None, name=None, curve_secret=None, router_key=None, *, router_name="router",
                 version=wire.DEFAULT_VERSION, versions=None, check_interval=1.0, reconnect_interval=0.1,
                 max_task_size=1 << 20, input_bytes=64 << 20):
        router = _given(router, "router", "TANDREL_ROUTER") or DEFAULT_ROUTER
        name = _given(name, "name", "TANDREL_NAME")
        curve_secret = _given(curve_secret, "curve_secret", "TANDREL_CURVE_SECRET")
        router_key = _given(router_key, "router_key", "TANDREL_ROUTER_KEY")
        if (curve_secret is None) != (router_key is None):
            raise ValueError("curve_secret and router_key (or TANDREL_CURVE_SECRET and TANDREL_ROUTER_KEY) go "
                             "together: this peer's secret certificate and the router's public key or certificate")
        self.certificate = Certificate.read_secret(curve_secret) if curve_secret is not None else None
        if router_key is not None and not is_key(router_key):
            router_key = Certificate.read_public(router_key).public_key
        self.router_key = router_key
        if name is None and self.certificate is not None and self.certificate.names:
            name = self.certificate.names[0]
        self.router = router
        self.name = name
        self.router_name = router_name
        self.version = version
        self.versions = list(versions) if versions is not None else [version]
        self.check_interval = _seconds(check_interval, "check_interval")
        self.reconnect_interval = _seconds(reconnect_interval, "reconnect_interval")
        if not router_name:
            raise ValueError("router_name is empty")
        if not self.versions:
            raise ValueError("versions is empty: a Hello announces at least one version")
        if max_task_size < 256:
            raise ValueError(f"max_task_size is {max_task_size} bytes, expected at least 256")
        if input_bytes < max_task_size:
            raise ValueError(f"input_bytes is {input_bytes} bytes, expected at least max_task_size ({max_task_size})")
        self.max_task_size = max_task_size
        self.input_bytes = input_bytes


def check_name(name):
    """Refuses a name that holds '#' other than as an instance's name GROUP#INSTANCE."""
    group, mark, instance = name.partition("#")
    if mark and (not group or not instance or "#" in instance):
        raise ValueError(f"the name '{name}' is not an instance's name GROUP#INSTANCE: one '#' between two names "
                         "that are not empty")


def instance_name(name, join_group, instance):
    """The name a service registers: name itself, or with join_group or an instance given, the
    instance's name name#INSTANCE, its instance part drawn at random (8 hex digits) when not given."""
    if not join_group and instance is None:
        return name
    if instance == "":
        raise ValueError("instance is empty; give it a value, or None to draw one at random")
    if "#" in name or (instance is not None and "#" in instance):
        raise ValueError(f"the name '{name}' and the instance '{instance}' make an instance's name NAME#INSTANCE: "
                         "neither may hold '#'")
    return f"{name}#{instance if instance is not None else secrets.token_hex(4)}"


def _given(value, field, variable):
    if value is not None:
        if value == "":
            raise ValueError(f"{field} is empty; give it a value, or None to take {variable} or the default")
        return value
    from_environment = os.environ.get(variable)
    if from_environment == "":
        raise ValueError(f"{variable} is set but empty; unset it or give it a value")
    return from_environment


def _seconds(value, field):
    if not 0.001 <= value <= 3600:
        raise ValueError(f"{field} is {value} s, expected 0.001 to 3600")
    return float(value)


def add_peer_arguments(parser):
    """Adds the C++ peers' options to an argparse parser: --router, --name, --curve-secret and
    --router-key, each falling back on its environment variable when not given."""
    parser.add_argument("--router", metavar="EP", help="the router's endpoint, e.g. tcp://127.0.0.1:7410 "
                                                       "(TANDREL_ROUTER)")
    parser.add_argument("--name", metavar="NAME", help="the member name to register (TANDREL_NAME)")
    parser.add_argument("--curve-secret", metavar="FILE",
                        help="the path of this peer's secret certificate (TANDREL_CURVE_SECRET)")
    parser.add_argument("--router-key", metavar="FILE",
                        help="the path of the router's public certificate (TANDREL_ROUTER_KEY)")


def peer_arguments(arguments):
    """The keywords for Client or Service from what add_peer_arguments parsed."""
    return {"router": arguments.router, "name": arguments.name, "curve_secret": arguments.curve_secret,
            "router_key": arguments.router_key}
