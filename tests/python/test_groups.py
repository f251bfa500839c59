"""Names of service groups' instances: those that make no instance's name are refused."""
import pytest

import tandrel


@pytest.mark.parametrize("make,message", [
    (lambda: tandrel.Service("shop#1", join_group=True), "neither may hold '#'"),
    (lambda: tandrel.Service("shop", instance="1#2"), "neither may hold '#'"),
    (lambda: tandrel.Service("shop", instance=""), "instance is empty"),
    (lambda: tandrel.Service("shop#"), "'shop#' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Service("#1"), "'#1' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Service("shop#1#2"), "'shop#1#2' is not an instance's name GROUP#INSTANCE"),
    (lambda: tandrel.Client(name="caller#"), "'caller#' is not an instance's name GROUP#INSTANCE"),
])
def test_names_that_make_no_instance_are_refused(make, message):
    with pytest.raises(ValueError, match=message):
        make()
