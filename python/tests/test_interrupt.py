"""Ctrl-C during a long call, and other threads while one runs.

The interrupts go to a child process, so that a late signal cannot hit the
test run itself."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import nullrich

CHILD = textwrap.dedent(
    """
    import os, signal, threading
    import numpy as np
    import nullrich

    big = np.random.default_rng(3).poisson(0.8, (300, 1500))

    def attempt(call):
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            call()
            return "finished"
        except KeyboardInterrupt:
            return "interrupted"
        finally:
            timer.cancel()

    print("exact:", attempt(lambda: nullrich.richness_exact(big)))
    print("passes:", attempt(lambda: nullrich.richness_test(big, passes=10**7)))
    print("curve:", attempt(lambda: nullrich.richness_curve(big)))
    print("tables:", attempt(lambda: nullrich.random_tables([10**6] * 10, [10**6] * 10, 200000, seed=1, threads=1)))
    print("afterwards:", len(nullrich.richness_test(big[:5, :40], passes=99, seed=-3)), "rows")
    """
)


def test_an_interrupt_stops_each_long_call_and_leaves_the_package_working():
    # The timeout only guards against a hang; nothing here is timed.
    result = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=600,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    lines = result.stdout.split("\n")
    if any("finished" in line for line in lines):
        pytest.skip(f"a call finished before the signal came: {result.stdout!r}")
    assert result.returncode == 0, result.stderr
    assert [line for line in lines if line] == [
        "exact: interrupted",
        "passes: interrupted",
        "curve: interrupted",
        "tables: interrupted",
        "afterwards: 5 rows",
    ]


def test_other_threads_run_while_the_exact_distribution_is_computed():
    big = np.random.default_rng(4).poisson(0.8, (300, 1500))
    running = False
    seen_running = []

    def look():
        time.sleep(0.3)
        seen_running.append(running)

    watcher = threading.Thread(target=look)
    running = True
    watcher.start()
    started = time.monotonic()
    nullrich.richness_exact(big, threads=1)
    running = False
    elapsed = time.monotonic() - started
    watcher.join()
    if elapsed < 1:
        pytest.skip(f"the call took {elapsed:.2f} s, too short to tell whether the watcher ran during it")
    # With the GIL held throughout, the watcher could only look after the call.
    assert seen_running == [True]
