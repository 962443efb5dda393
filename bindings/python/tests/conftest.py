"""Fixtures of the Python tests: a private device, lock and calibration folder for the whole
session (set before the library first reads its locations), rheo-devsim processes on real
pseudo-terminals, small records written by the tests, and the C API through ctypes as the
reference the package is compared with."""
import ctypes
import os
import struct
import subprocess
import tempfile

import pytest

_WORK = tempfile.mkdtemp(prefix="rheo-python-")
for _name, _folder in (("RHEO_DEV_DIR", "dev"), ("RHEO_LOCK_DIR", "lock"), ("RHEO_DAC_DIR", "dac")):
    os.makedirs(os.path.join(_WORK, _folder))
    os.environ[_name] = os.path.join(_WORK, _folder)

import rheo  # noqa: E402  (after the locations are set)
from rheo.pytest import VirtualSimulator  # noqa: E402

DATA = os.environ.get("RHEO_DATA_DIR", "")


def data_file(name):
    path = os.path.join(DATA, name)  # a file, or a record named without its .hea
    if not os.path.exists(path) and not os.path.exists(path + ".hea"):
        missing = f"the shared recording {name} is not in {DATA or '(RHEO_DATA_DIR unset)'}"
        if os.environ.get("RHEO_REQUIRE_RECORDINGS") == "1":  # CI: never skipped quietly
            pytest.fail(missing)
        pytest.skip(missing)
    return path


class Devsim(VirtualSimulator):
    """A rheo-devsim process on its own port of the session's device folder."""

    def __init__(self, *options):
        super().__init__(_WORK, *options, capture=False)

    def lock_file(self):
        return os.path.join(os.environ["RHEO_LOCK_DIR"], f"tarnwell.ACM{self.port}.lock")

    def stop(self):
        """Ends the simulator and returns its summary."""
        return self.summary()


@pytest.fixture
def devsim():
    """Factory: devsim(*options) starts a simulator that the test's end stops."""
    started = []

    def start(*options):
        started.append(Devsim(*options))
        return started[-1]
    yield start
    for simulator in started:  # SIGTERM: the simulator removes its node
        if simulator.process.poll() is None:
            simulator.process.terminate()
            try:
                simulator.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                simulator.process.kill()
                simulator.process.wait()


@pytest.fixture
def sim(devsim):
    """A connected simulator; closed at the test's end."""
    simulator = devsim()
    with rheo.connect(port=simulator.port, timeout=5.0) as connected:
        connected.devsim = simulator
        yield connected


def write_record(folder, name, rate, frames, labels, gain=200.0, baseline=0):
    """A format-16 WFDB record: sample k of signal s is ((k * 7 + s * 100) % 400) - 200 ADC units.
    Returns (header path, the ADC values as a list of frames)."""
    adc = [[((k * 7 + s * 100) % 400) - 200 for s in range(len(labels))] for k in range(frames)]
    with open(os.path.join(folder, name + ".dat"), "wb") as f:
        for frame in adc:
            f.write(struct.pack(f"<{len(frame)}h", *frame))
    lines = [f"{name} {len(labels)} {rate} {frames}"]
    for s, label in enumerate(labels):
        checksum = sum(frame[s] for frame in adc) & 0xFFFF
        lines.append(f"{name}.dat 16 {gain:g} 16 {baseline} {adc[0][s]} {checksum} 0 {label}")
    header = os.path.join(folder, name + ".hea")
    with open(header, "w") as f:
        f.write("\n".join(lines) + "\n")
    return header, adc


@pytest.fixture
def short_record(tmp_path):
    """1.5 s at 500 frames/s on I, II and V1."""
    return write_record(str(tmp_path), "short", 500, 750, ["I", "II", "V1"])


class CApi:
    """The library's exports called through ctypes: the reference the package must equal."""

    WAVEFORM = ctypes.CFUNCTYPE(None, ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.c_bool)

    def __init__(self):
        self.lib = ctypes.CDLL(os.environ["RHEO_SHARED_LIBRARY"])
        self.lib.RHEOGetWaveformSignal.argtypes = [ctypes.c_int, ctypes.c_int, self.WAVEFORM]
        self.lib.RHEOGetWaveformSignal.restype = ctypes.c_bool
        f = self._cpp
        f("WFDBReadHeader", "_Z14WFDBReadHeaderPc", ctypes.c_void_p, [ctypes.c_char_p])
        f("WFDBFreeHeader", "_Z14WFDBFreeHeaderP11WFDB_HEADER", None, [ctypes.c_void_p])
        f("WFDBLoadSignal", "_Z14WFDBLoadSignalPKcP11WFDB_HEADER", ctypes.c_bool, [ctypes.c_char_p, ctypes.c_void_p])
        f("WFDBNextSample", "_Z14WFDBNextSampleP11WFDB_HEADERPdi", ctypes.c_int,
          [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double), ctypes.c_int])
        f("WFDBLoadAnnotation", "_Z18WFDBLoadAnnotationPKcP11WFDB_HEADER", ctypes.c_bool, [ctypes.c_char_p, ctypes.c_void_p])
        f("WFDBNextAnnotation", "_Z18WFDBNextAnnotationP11WFDB_HEADERP15WFDB_ANNOTATION", ctypes.c_bool,
          [ctypes.c_void_p, ctypes.c_void_p])
        f("WFDBSignalAmplitudeEx", "_Z21WFDBSignalAmplitudeExPcPi", ctypes.POINTER(ctypes.c_double),
          [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)])
        f("WFDBMemFree", "_Z11WFDBMemFreePv", None, [ctypes.c_void_p])

    def _cpp(self, name, symbol, restype, argtypes):
        # The record library's exports have C++ linkage: they are found by their mangled names.
        function = getattr(self.lib, symbol)
        function.restype, function.argtypes = restype, argtypes
        setattr(self, name, function)

    def preview(self, start, seconds):
        rows = []

        def collect(_time, values, last):
            if not last:
                rows.append([values[i] for i in range(12)])
        assert self.lib.RHEOGetWaveformSignal(start, seconds, self.WAVEFORM(collect))
        return rows

    def read_samples(self, header_path, signals):
        header = self.WFDBReadHeader(header_path.encode())
        assert header
        try:
            assert self.WFDBLoadSignal((os.path.dirname(header_path) + "/").encode(), header)
            frames = []
            buffer = (ctypes.c_double * signals)()
            while self.WFDBNextSample(header, buffer, 1) == 1:
                frames.append(list(buffer))
            return frames
        finally:
            self.WFDBFreeHeader(header)

    def read_annotations(self, header_path, annotation_path):
        header = self.WFDBReadHeader(header_path.encode())
        buffer = ctypes.create_string_buffer(44)
        found = []
        try:
            assert self.WFDBLoadAnnotation(annotation_path.encode(), header)
            while self.WFDBNextAnnotation(header, buffer):
                time, kind = struct.unpack_from("<IB", buffer.raw)
                found.append((time, kind))
            return found
        finally:
            self.WFDBFreeHeader(header)

    def signal_amplitude(self, path):
        count = ctypes.c_int(0)
        values = self.WFDBSignalAmplitudeEx(path.encode(), ctypes.byref(count))
        assert values
        try:
            return [values[i] for i in range(count.value)]
        finally:
            self.WFDBMemFree(values)


@pytest.fixture(scope="session")
def capi():
    return CApi()


def pytest_sessionfinish(session, exitstatus):
    import shutil
    shutil.rmtree(_WORK, ignore_errors=True)
