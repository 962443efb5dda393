"""The scripts of examples/python run against rheo-devsim and say what they should."""
import os
import subprocess
import sys

import pytest

from conftest import data_file

EXAMPLES = os.environ.get("RHEO_EXAMPLES_DIR", "")


def run(*arguments, **env):
    return subprocess.run([sys.executable, *arguments], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, **env))


def example(name):
    path = os.path.join(EXAMPLES, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in {EXAMPLES or '(RHEO_EXAMPLES_DIR unset)'}")
    return path


def test_play_and_verify(devsim):
    simulator = devsim()
    for source, samples in [("fixed:1", 1000), ("builtin:ANE20000", None)]:
        result = run(example("play_and_verify.py"), source, "--port", str(simulator.port),
                     "--seconds", "1")
        assert result.returncode == 0, result.stderr
        assert "equal to the preview" in result.stdout
        if samples:
            assert f"played {samples} samples" in result.stdout


def test_read_record():
    result = run(example("read_record.py"), data_file("100s"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("100s: 2 signals, 360 frames/s, 21600 frames")
    assert "annotations; codes" in result.stdout


def test_the_bench_example_passes(devsim):
    simulator = devsim()
    if not os.environ.get("RHEO_CLI_BIN"):
        pytest.skip("RHEO_CLI_BIN is not set: the bench runs a test plan")
    result = run("-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "rheo.pytest",
                 "--rheo-port", str(simulator.port), example("test_bench.py"))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "7 passed" in result.stdout
