"""Helpers that several test files share."""

import threading
import time


def wait_for(condition, limit=15.0, step=0.02):
    """Polls `condition` until it holds; False once `limit` seconds passed."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


def header(record, name):
    """A header of a request the service recorded, its name compared without case."""
    return next((v for k, v in record["headers"] if k.lower() == name.lower()), None)


def run_in_thread(body):
    """Runs `body` on a new thread: ("ok", result) or ("raised", exception)."""
    outcome = []

    def target():
        try:
            outcome.append(("ok", body()))
        except BaseException as error:  # noqa: B902 - the panic is not an Exception
            outcome.append(("raised", error))

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome[0]
