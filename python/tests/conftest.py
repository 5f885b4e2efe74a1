"""Shared fixtures: the repository's examples and the nullrich-batch program."""

import os
import subprocess

import numpy as np
import pytest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(REPOSITORY, "examples")


def example(name):
    return os.path.join(EXAMPLES, name)


@pytest.fixture(scope="session")
def batch():
    """Runs nullrich-batch with the given arguments; skips when it was not built."""
    program = os.environ.get("NULLRICH_BATCH_EXE") or os.path.join(REPOSITORY, "build", "nullrich-batch")
    if not os.access(program, os.X_OK):
        pytest.skip(f"nullrich-batch is not built at {program} (set NULLRICH_BATCH_EXE, or build it)")

    def run(*arguments):
        result = subprocess.run([program, "-q", *arguments], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        return result

    run.program = program
    return run


def same_doubles(left, right):
    """Bit for bit, where NaN (a value not computed) matches NaN."""
    left = np.asarray(left, dtype=np.float64)
    right = np.asarray(right, dtype=np.float64)
    if left.shape != right.shape:
        return False
    missing = np.isnan(left)
    if not np.array_equal(missing, np.isnan(right)):
        return False
    return np.array_equal(left[~missing].view(np.int64), right[~missing].view(np.int64))
