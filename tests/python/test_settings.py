"""Settings come as the C++ peers take them: what the program passes, then TANDREL_ROUTER,
TANDREL_NAME, TANDREL_CURVE_SECRET and TANDREL_ROUTER_KEY, then the defaults."""
import pytest

import tandrel


def test_the_environment_gives_what_the_program_does_not(router, monkeypatch):
    monkeypatch.setenv("TANDREL_ROUTER", router.endpoint)
    monkeypatch.setenv("TANDREL_NAME", "from-environment")
    with tandrel.Client() as client:
        assert client.name == "from-environment"
        assert client.members() == ["from-environment"]
    with tandrel.Client(name="given") as client:
        assert client.members() == ["given"]


@pytest.mark.parametrize("variable,message", [
    ("TANDREL_ROUTER", "TANDREL_ROUTER is set but empty"),
    ("TANDREL_CURVE_SECRET", "TANDREL_CURVE_SECRET is set but empty"),
])
def test_a_variable_set_but_empty_is_refused(monkeypatch, variable, message):
    monkeypatch.setenv(variable, "")
    with pytest.raises(ValueError, match=message):
        tandrel.Client()


def test_certificates_come_both_or_neither(monkeypatch, tmp_path):
    monkeypatch.setenv("TANDREL_ROUTER_KEY", str(tmp_path / "router.key"))
    with pytest.raises(ValueError, match="go together"):
        tandrel.Client()
