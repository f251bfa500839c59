"""What the pyzmq test peers share: the task texts they write by hand and their checks."""
import json
import sys

VERSION = "1.0.0.0_tandrel"


def task(kind, task_id, target="router", **extra):
    """The JSON text of a task from the peer "py"; extra keys are added as they are."""
    fields = {
        "task_key_type": kind,
        "task_key_sender": "py",
        "task_key_target": target,
        "task_key_id": task_id,
        "task_key_version": VERSION,
    }
    fields.update(extra)
    return json.dumps(fields).encode()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(main):
    """Runs a test's main: a failed check is one line on standard error and exit status 1."""
    try:
        main()
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)
