"""Values as they travel: a type name beside a text, with conversions as strict as the C++ peers'.

| Python | type name | texts taken                                                        |
|--------|-----------|--------------------------------------------------------------------|
| int    | "int"     | decimal with an optional leading '-', within 64 bits               |
| float  | "double"  | decimal or exponent form, "inf", "-inf", "nan", "-nan"             |
| bool   | "bool"    | "true", "false"                                                    |
| str    | "string"  | any text                                                           |

Nothing else is taken: no '+', no white space, nothing after the number, no empty text. A text that
does not convert raises ValueError whose message is the C++ peers' word for word.
"""
import math
import re

TYPE_NAMES = {bool: "bool", int: "int", float: "double", str: "string"}

_INT64_MIN = -(1 << 63)
_INT64_MAX = (1 << 63) - 1
_INT = re.compile(r"-?[0-9]+")
_DOUBLE = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")
_DOUBLE_CHARS = re.compile(r"[0-9+\-.eE]*")
_DOUBLE_MAX = "1.7976931348623157e+308"


def quote(text):
    """The text in quotes, cut to 64 bytes as the C++ peers cut it."""
    data = text.encode("utf-8", "surrogateescape")
    if len(data) <= 64:
        return f"'{text}'"
    return f"'{data[:64].decode('utf-8', 'ignore')}...' ({len(data)} bytes)"


def type_name(value):
    """The type name of a Python value that travels; TypeError for any other."""
    name = TYPE_NAMES.get(type(value))
    if name is None:
        raise TypeError(f"a {type(value).__name__} does not travel: pass an int, float, bool or str")
    return name


def format_value(value):
    """The text of a value of one of the four types; ValueError for an int beyond 64 bits."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        if not _INT64_MIN <= value <= _INT64_MAX:
            raise ValueError(f"{value} is out of range for int (64 bits)")
        return str(value)
    if isinstance(value, float):
        return _format_double(value)
    return value


def parse(text, name):
    """The value of text for the type name: int, float, bool or str; other type names keep the text."""
    if name == "int":
        return parse_int(text)
    if name == "double":
        return parse_double(text)
    if name == "bool":
        return parse_bool(text)
    return text


def parse_int(text):
    if not _INT.fullmatch(text):
        raise ValueError(f"{quote(text)} is not an int")
    value = int(text)
    if not _INT64_MIN <= value <= _INT64_MAX:
        raise ValueError(f"{quote(text)} is out of range for int (64 bits)")
    return value


def parse_double(text):
    if text in ("inf", "-inf", "nan", "-nan"):
        return float(text)
    if not _DOUBLE_CHARS.fullmatch(text) or not _DOUBLE.fullmatch(text):
        raise ValueError(f"{quote(text)} is not a double")
    value = float(text)
    if math.isinf(value):
        raise ValueError(f"{quote(text)} is out of range for a double (-{_DOUBLE_MAX} to {_DOUBLE_MAX})")
    return value


def parse_bool(text):
    if text == "true":
        return True
    if text == "false":
        return False
    raise ValueError(f"{quote(text)} is not a bool (true or false)")


def _format_double(value):
    """The shortest text that reads back as value, fixed or exponent form, whichever is shorter."""
    if math.isnan(value):
        return "-nan" if math.copysign(1.0, value) < 0 else "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = repr(value)
    sign = "-" if text[0] == "-" else ""
    mantissa, _, exponent = text.lstrip("-").partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    if not digits:
        return sign + "0"
    # The power of ten of the first significant digit.
    if whole.strip("0"):
        power = len(whole.lstrip("0")) - 1
    else:
        power = -(len(fraction) - len(fraction.lstrip("0")) + 1)
    power += int(exponent or 0)
    digits = digits.rstrip("0")
    if power >= len(digits) - 1:
        fixed = digits + "0" * (power - len(digits) + 1)
    elif power >= 0:
        fixed = digits[:power + 1] + "." + digits[power + 1:]
    else:
        fixed = "0." + "0" * (-power - 1) + digits
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + \
        ("e-" if power < 0 else "e+") + f"{abs(power):02d}"
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)
