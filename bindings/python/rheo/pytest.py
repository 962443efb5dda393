"""A pytest plugin for test benches: fixtures for the simulator, assert helpers for what was
played, and test plans as tests. Registered as the pytest11 entry point "rheo" when the package
is installed; from a build tree: `pytest -p rheo.pytest`.

Options:
  --rheo-port N         the simulator on ttyACM<N> (default: the first found)
  --rheo-virtual        play on virtual simulators (rheo-devsim) in private folders
  --rheo-virtual=fallback  the same when no device node is found (a real one otherwise)

Fixtures:
  simulator          a connected rheo.Simulator: the real one, or a virtual one (see above)
  virtual_simulator  a rheo-devsim of its own (port, node, capture_path; summary() stops it
                     and returns its summary)
  played             assert helpers: played.equals_preview(run), played.no_underruns(run),
                     played.no_clipping(run), played.all(run)
  rheo_step          the StepResult of a test marked rheo_plan (see below)

Marker: @pytest.mark.rheo_plan("plan.toml", answers={2: 74}) runs the plan (relative to the
test file) once and makes the test one test per step: each passes when its step passed, shows
the step's evidence when not, and gives it as properties in --junitxml. The test's own body
runs after, with rheo_step.

A virtual simulator's folders are set (RHEO_DEV_DIR, RHEO_LOCK_DIR, RHEO_DAC_DIR) when pytest
starts, before the library reads them: which kind of simulator a session uses is decided then.
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
from typing import Optional

import numpy as np
import pytest

from . import _files

_VIRTUAL_KEY = pytest.StashKey[Optional[str]]()  # the private folder of virtual simulators
_PLANS_KEY = pytest.StashKey[dict]()


def pytest_addoption(parser):
    group = parser.getgroup("rheo", "ECG patient simulator (librheo)")
    group.addoption("--rheo-port", type=int, default=None, metavar="N",
                    help="the simulator on ttyACM<N> (default: the first found)")
    group.addoption("--rheo-virtual", nargs="?", const="always", default=None,
                    choices=("always", "fallback"),
                    help="play on virtual simulators (rheo-devsim); 'fallback': only when no "
                         "device node is found")


def _device_nodes() -> list:
    folder = os.environ.get("RHEO_DEV_DIR") or "/dev"
    return glob.glob(os.path.join(folder, "ttyACM*"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "rheo_plan(path, answers=None): run the test plan and make a test per step")
    mode = config.getoption("--rheo-virtual")
    virtual = mode == "always" or (mode == "fallback" and config.getoption("--rheo-port") is None
                                   and not _device_nodes())
    folder = None
    if virtual:
        folder = tempfile.mkdtemp(prefix="rheo-pytest-")
        for variable, name in (("RHEO_DEV_DIR", "dev"), ("RHEO_LOCK_DIR", "lock"),
                               ("RHEO_DAC_DIR", "dac")):
            os.makedirs(os.path.join(folder, name))
            os.environ[variable] = os.path.join(folder, name)
    config.stash[_VIRTUAL_KEY] = folder
    config.stash[_PLANS_KEY] = {}


def pytest_unconfigure(config):
    folder = config.stash.get(_VIRTUAL_KEY, None)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)


def pytest_report_header(config):
    folder = config.stash.get(_VIRTUAL_KEY, None)
    if folder:
        return f"rheo: virtual simulators (rheo-devsim) in {folder}"
    port = config.getoption("--rheo-port")
    return f"rheo: the simulator on {'ttyACM%d' % port if port is not None else 'the first port found'}"


class VirtualSimulator:
    """A rheo-devsim on a port of the session's private device folder, with its capture (the
    codes it played) and its summary (JSON) in that folder."""

    _next_port = 0

    def __init__(self, folder: str, *options: str, capture: bool = True):
        VirtualSimulator._next_port += 1
        self.port = VirtualSimulator._next_port
        self.capture_path = os.path.join(folder, f"capture{self.port}.csv") if capture else None
        self.summary_path = os.path.join(folder, f"summary{self.port}.json")
        captured = ["--capture", self.capture_path] if capture else []
        self.process = subprocess.Popen(
            [_files.program("RHEO_DEVSIM_BIN", "rheo-devsim"), "--dir", os.path.join(folder, "dev"),
             "--port", str(self.port), *captured, "--summary", self.summary_path, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ready "):
            self.process.kill()
            raise RuntimeError(f"rheo-devsim did not start: {line!r} {self.process.stderr.read()}")
        self.node = line.split(" ", 1)[1].strip()

    def capture(self) -> str:
        """The capture's text so far (the simulator writes each packet as it plays it)."""
        with open(self.capture_path) as file:
            return file.read()

    def stop(self) -> None:
        """Ends the simulator (SIGTERM: it removes its node and writes its summary)."""
        self._end()

    def _end(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def summary(self) -> dict:
        """Stops the simulator and returns the summary it wrote."""
        self._end()
        with open(self.summary_path) as file:
            return json.load(file)


def _virtual_folder(config) -> str:
    folder = config.stash.get(_VIRTUAL_KEY, None)
    if folder is None:
        pytest.skip("virtual simulators need --rheo-virtual (the session plays on a real one)")
    return folder


@pytest.fixture
def virtual_simulator(request):
    """A rheo-devsim of the test's own, stopped at its end."""
    simulator = VirtualSimulator(_virtual_folder(request.config))
    yield simulator
    simulator.stop()


@pytest.fixture
def simulator(request):
    """A connected rheo.Simulator, closed at the test's end: a virtual one with --rheo-virtual,
    else the one on --rheo-port (or the first found); the test is skipped when none answers."""
    import rheo
    virtual = None
    if request.config.stash.get(_VIRTUAL_KEY, None):
        virtual = VirtualSimulator(request.config.stash[_VIRTUAL_KEY])
        port = virtual.port
    else:
        port = request.config.getoption("--rheo-port")
    try:
        try:
            connected = rheo.connect(port=port, timeout=5.0)
        except rheo.DeviceNotFound as error:
            pytest.skip(f"no simulator: {error}")
        with connected:
            connected.virtual = virtual
            yield connected
    finally:
        if virtual is not None:
            virtual.stop()


class Played:
    """Assert helpers for a finished run: each raises AssertionError saying what differs."""

    @staticmethod
    def equals_preview(run) -> None:
        """What the library reports as played equals the preview of the record from run.start."""
        played = run.values()
        expected = np.asarray(run.record.preview(start=run.start,
                                                 seconds=len(played) / run.record.rate))
        if played.shape != expected.shape:
            raise AssertionError(f"played {played.shape[0]} samples of {run.record.source!r}, "
                                 f"the preview has {expected.shape[0]}")
        differ = np.argwhere(played != expected)
        if len(differ):
            row, lead = differ[0]
            import rheo
            raise AssertionError(
                f"{len(np.unique(differ[:, 0]))} samples of {run.record.source!r} differ from "
                f"the preview; the first at sample {row}, lead {rheo.LEADS[lead]}: played "
                f"{played[row, lead]!r} mV, preview {expected[row, lead]!r} mV")

    @staticmethod
    def no_underruns(run) -> None:
        """The device reported no sample slot it had no data for."""
        if run.underruns:
            raise AssertionError(f"the device reported {run.underruns} underruns while playing "
                                 f"{run.record.source!r}: what it played has gaps")

    @staticmethod
    def no_clipping(run) -> None:
        """No sample played left the device's output range."""
        from . import _rheo, _sources
        with _sources._lock:
            run.record.activate()  # the output stage is the loaded record's
            samples, _, sentence = _rheo.clipping(run.values())
        if samples:
            raise AssertionError(f"{run.record.source!r}: {sentence}")

    def all(self, run) -> None:
        self.equals_preview(run)
        self.no_underruns(run)
        self.no_clipping(run)


@pytest.fixture
def played():
    """Assert helpers for what a run played: equals_preview, no_underruns, no_clipping, all."""
    return Played()


def _steps(path: str) -> list:
    # How many steps, and their sources for the test ids; what the plan means is rheo run's.
    import tomllib
    try:
        with open(path, "rb") as file:
            steps = tomllib.load(file).get("step", [])
    except (OSError, ValueError):
        return [None]  # one test, which fails with rheo run's reason
    return [s.get("source", "") if isinstance(s, dict) else "" for s in steps] or [None]


def _plan_path(definition, marker) -> str:
    if not marker.args:
        raise pytest.UsageError(f"{definition.nodeid}: rheo_plan needs the plan's path")
    return os.path.join(os.path.dirname(str(definition.path)), os.fspath(marker.args[0]))


def pytest_generate_tests(metafunc):
    marker = metafunc.definition.get_closest_marker("rheo_plan")
    if marker is None:
        return
    path = _plan_path(metafunc.definition, marker)
    sources = _steps(path)
    ids = ["plan" if s is None else f"step{n}-" + re.sub(r"[^A-Za-z0-9_.:+-]", "_", s)
           for n, s in enumerate(sources, 1)]
    metafunc.parametrize("rheo_step", list(range(1, len(sources) + 1)), ids=ids, indirect=True)


def _run(request, path: str, marker):
    """The plan's results, run once for the marked test (kept for its other steps)."""
    from . import _plans
    plans = request.config.stash[_PLANS_KEY]
    key = (request.node.originalname, str(request.node.path), path)
    if key not in plans:
        arguments = dict(marker.kwargs)
        folder = os.path.dirname(str(request.node.path))
        for name in ("answers", "report", "junit"):  # paths are the test file's, as the plan's
            if isinstance(arguments.get(name), (str, os.PathLike)):
                arguments[name] = os.path.join(folder, os.fspath(arguments[name]))
        virtual = None
        if request.config.stash.get(_VIRTUAL_KEY, None):
            virtual = VirtualSimulator(request.config.stash[_VIRTUAL_KEY])
            arguments.setdefault("port", virtual.port)
            arguments.setdefault("capture", virtual.capture_path)
        elif request.config.getoption("--rheo-port") is not None:
            arguments.setdefault("port", request.config.getoption("--rheo-port"))
        try:
            plans[key] = _plans.run_plan(path, **arguments)
        except (_plans.PlanError, OSError, _plans.Error) as error:
            plans[key] = error
        finally:
            if virtual is not None:
                virtual.stop()
    return plans[key]


@pytest.fixture(autouse=True)
def rheo_step(request, record_property):
    """The StepResult of this step of the test's rheo_plan (None in a test without one)."""
    number = getattr(request, "param", None)
    if number is None:
        return None
    marker = request.node.get_closest_marker("rheo_plan")
    results = _run(request, _plan_path(request.node, marker), marker)
    if isinstance(results, Exception) or number > len(results):
        return None  # the test fails when it runs (below)
    step = results[number - 1]
    record_property("source", step.source)
    record_property("verdict", step.verdict)
    for fact in step.evidence:
        record_property(fact.name, ("pass: " if fact.passed else "FAIL: ") + fact.text)
    return step


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    # A step's verdict is the test's outcome: a failed step fails it (not its set-up), before
    # the test's own body runs.
    number = getattr(getattr(item, "callspec", None), "params", {}).get("rheo_step")
    if number is not None and item.get_closest_marker("rheo_plan") is not None:
        path = _plan_path(item, item.get_closest_marker("rheo_plan"))
        results = item.config.stash[_PLANS_KEY].get((item.originalname, str(item.path), path))
        if isinstance(results, Exception):
            pytest.fail(f"the plan was not played: {results}", pytrace=False)
        if results is None or number > len(results):
            pytest.fail(f"the plan has no step {number}", pytrace=False)
        step = results[number - 1]
        if step.verdict == "not run":
            pytest.skip(f"step {number} was not run: the run ended {results.end}")
        if not step.passed:
            failing = "; ".join(f"{e.name}: {e.text}" for e in step.evidence if not e.passed)
            pytest.fail(f"step {number} ({step.source}) failed: {failing}", pytrace=False)
    yield
