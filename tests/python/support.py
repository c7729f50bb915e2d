"""Helpers that several test files share."""

import gc
import os
import threading
import time

import vesk_core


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
    """Runs `body` on a new thread: ("ok", result) or ("raised", exception).
    Earlier tests' cyclic garbage is collected first, here: a collection that
    the thread started would free thread-bound objects on the wrong thread."""
    outcome = []

    def target():
        try:
            outcome.append(("ok", body()))
        except BaseException as error:  # noqa: B902 - the panic is not an Exception
            outcome.append(("raised", error))

    gc.collect()
    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome[0]


def thread_ids():
    """The ids of this process's threads. Counting them would not do: threads
    of objects freed by earlier tests may still be ending."""
    return set(os.listdir("/proc/self/task"))


def warm_query_pool():
    """Creates the process-wide query pool, which lives as long as the
    process, and waits until its workers have all started (they come up a
    little after the first query), so that a thread count taken afterwards
    already holds them."""
    index = vesk_core.Index("warm", "custom")
    index.add_documents([vesk_core.DocumentInfo("a", "x")], [[1.0]])
    index.query("x", 1, [1.0])
    counts = [len(thread_ids())]
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and (len(counts) < 10 or len(set(counts[-10:])) > 1):
        time.sleep(0.02)
        counts.append(len(thread_ids()))
