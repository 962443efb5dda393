"""The simulator: connecting (one per process), playing and the runs of an output.

Lead values arrive on the library's dispatcher thread. The extension keeps them in C++ and takes
the GIL there only to hand a batch to an on_values callback; run.wait() waits with the GIL
released, in short slices, so Ctrl-C reaches it and stops the output.
"""
import atexit
import errno
import math
import os
import stat
import threading
import time
from typing import Callable, NamedTuple, Optional, Union

import numpy as np

from . import _messages as msg
from . import _rheo
from . import _sources
from . import _strips
from ._errors import (AlreadyConnected, CallbackError, DeviceBusy, DeviceError, DeviceLost,
                      DeviceNotFound, RecordError, refusal)

_WAIT_SLICE = 0.05  # s: how soon a Ctrl-C during run.wait() is acted on
# After an output ended before its time, how long a loss report may take to follow.
_LOSS_REPORT_GRACE = 1.5
_LARGEST_TWELVE_BIT_MODEL = 20  # model numbers above it take 16-bit codes
_PORTS = 128

_lock = threading.Lock()
_open: Optional["Simulator"] = None
# The process that connected. A child forked from it inherits the module's state but none of the
# library's threads, and its device belongs to the parent: the child neither connects nor closes.
_owner_pid: Optional[int] = None


def _forked_from_owner() -> bool:
    return _owner_pid is not None and _owner_pid != os.getpid()


class Batch(NamedTuple):
    """Lead values handed to an on_values callback: output_time and record_time (s, one per
    sample), values (samples, 12) in mV (columns rheo.LEADS), and last (the output has ended;
    this batch may be empty)."""
    output_time: np.ndarray
    record_time: np.ndarray
    values: np.ndarray
    last: bool


def _location(variable: str, fallback: str) -> str:
    return os.environ.get(variable) or fallback


def _lock_reason(port: int) -> str:
    """Why the library could not claim port, as far as its lock file tells; '' when it does not."""
    node = f"ttyACM{port}"
    path = os.path.join(_location("RHEO_LOCK_DIR", "/var/lock"), f"tarnwell.ACM{port}.lock")
    try:
        info = os.lstat(path)
    except OSError:
        return ""
    if not stat.S_ISREG(info.st_mode):
        return msg.lock_not_regular(node)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return ""
    try:
        owner = int.from_bytes(os.read(fd, 4), "little", signed=True)
    finally:
        os.close(fd)
    if owner <= 0 or owner == os.getpid():
        return ""
    try:
        os.kill(owner, 0)
    except PermissionError:
        pass
    except OSError:
        return ""
    return msg.port_held(node, owner)


def _busy_ports(port: Optional[int]) -> str:
    devices = _location("RHEO_DEV_DIR", "/dev")
    ports = range(_PORTS) if port is None else [port]
    reasons = [r for r in (_lock_reason(p) for p in ports
                           if port is not None or os.path.lexists(os.path.join(devices, f"ttyACM{p}")))
               if r]
    return "; ".join(reasons)


def _port_of_this_process() -> Optional[int]:
    folder = _location("RHEO_LOCK_DIR", "/var/lock")
    for port in range(_PORTS):
        try:
            fd = os.open(os.path.join(folder, f"tarnwell.ACM{port}.lock"),
                         os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            if int.from_bytes(os.read(fd, 4), "little", signed=True) == os.getpid():
                return port
        finally:
            os.close(fd)
    return None


def connect(port: Union[int, str, os.PathLike, None] = None,
            timeout: float = 5.0) -> "Simulator":
    """Connects to the simulator on ttyACM<port>, or the first one found when port is None,
    waiting up to timeout seconds. port may also be a path: the node, or a link to it such as
    /dev/rheo/by-serial/SERIAL. Use it in a with block, or close() it.

    Raises DeviceNotFound (none answered), DeviceBusy (the port is held by another process),
    AlreadyConnected (this process already drives one) or ValueError for a bad argument.
    """
    global _open, _owner_pid
    if _forked_from_owner():
        raise DeviceError(msg.forked_child(_owner_pid))
    if isinstance(port, (str, os.PathLike)):
        # A node or a link to one, such as /dev/rheo/by-serial/SERIAL: resolved once, here.
        number = _rheo.port_number(os.fspath(port))
        if number < 0:
            raise DeviceNotFound(_rheo.last_error() + ".")
        port = number
    if port is not None and (isinstance(port, bool) or not isinstance(port, int)
                             or not 0 <= port < _PORTS):
        raise ValueError(msg.bad_port(port))
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0 \
            or not math.isfinite(timeout):
        raise ValueError(msg.bad_timeout(timeout))
    with _lock:
        if _open is not None:
            raise AlreadyConnected(msg.already_connected(_open.serial))
        devices = _location("RHEO_DEV_DIR", "/dev")
        if not os.path.isdir(devices):
            raise DeviceNotFound(msg.no_device_directory(devices))
        timeout_ms = max(1, int(round(timeout * 1000)))
        _owner_pid = os.getpid()  # before connecting: an interrupted connect is freed at exit
        if not _rheo.connect(-1 if port is None else port, timeout_ms):
            busy = _busy_ports(port)
            if busy:
                raise DeviceBusy(busy + ".")
            where = os.path.join(devices, "ttyACM0..127" if port is None else f"ttyACM{port}")
            # The library's reason says what its last search found (no node, no answer).
            raise refusal(msg.not_found(where, timeout).rstrip("."), DeviceNotFound)
        _open = Simulator(port if port is not None else _port_of_this_process())
        return _open


class Simulator:
    """The connected simulator. Made by rheo.connect(); one per process."""

    def __init__(self, port: Optional[int]):
        self.port: Optional[int] = port
        self.node: str = (os.path.join(_location("RHEO_DEV_DIR", "/dev"), f"ttyACM{port}")
                          if port is not None else "the simulator")
        self.serial: str = _rheo.serial_number()
        self.model: str = _rheo.model()
        code = _rheo.model_code()
        # A device without a hardware-information block is an older 12-bit one.
        self.dac_bits: int = 16 if code is not None and code[0][2] > _LARGEST_TWELVE_BIT_MODEL \
            else 12
        self.model_number: Optional[int] = code[0][2] if code is not None else None
        self._run: Optional[Run] = None
        self._closed = False
        self._losses = _rheo.losses()

    def __repr__(self) -> str:
        state = "closed" if self._closed else ("connected" if self.connected else "lost")
        return f"<rheo.Simulator {self.serial} on {self.node}, {self.dac_bits}-bit, {state}>"

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, kind, value, trace) -> None:
        unreported = self._run._unreported_error() if self._run is not None else None
        self.close()
        if unreported is not None and kind is None:
            raise unreported

    @property
    def connected(self) -> bool:
        """Whether the device is connected now (the library reconnects by itself after a loss)."""
        return not self._closed and _rheo.connected()

    @property
    def link_id(self) -> int:
        """The device's link id (0 while output runs or when the device does not answer)."""
        self._check_open()
        return _rheo.link_id()

    @property
    def hw_info(self) -> Optional[tuple]:
        """The device's three hardware values, None for a device without a block."""
        self._check_open()
        return _rheo.hw_info()

    def _check_open(self) -> None:
        if self._closed:
            raise DeviceError(msg.closed())

    def play(self, record: "_sources.Record", start: int = 0, loop: bool = False,
             on_values: Optional[Callable[[Batch], None]] = None, batch: float = 0.1,
             keep: bool = True) -> "Run":
        """Starts playing record from second start (whole) and returns at once. loop: start
        again at start at the end. on_values(Batch) is called on the library's thread with about
        batch seconds of lead values at a time, and once more with last=True; keep=False keeps
        no values for run.values() (for long runs). A run still playing is stopped first.

        Raises ValueError for a bad argument and DeviceError when the output does not start.
        """
        self._check_open()
        if isinstance(batch, bool) or not isinstance(batch, (int, float)) or not batch > 0:
            raise ValueError(msg.batch_size(batch))
        if self._run is not None:
            # Detached before the load lock is taken: a callback of that run may be waiting for
            # the lock (a load or preview inside on_values), and detaching waits for it.
            self._run.stop()
            self._run._detach()
            self._run._underruns = _rheo.device_underruns()  # the library's count is of one run
        start = record.check_start(start)
        size = max(1, int(round(batch * record.rate)))
        callback = None
        if on_values is not None:
            def callback(output_time, record_time, values, last):
                on_values(Batch(output_time, record_time, values, last))
        with _sources._lock:
            record.activate()
            _rheo.enable_loop(bool(loop))
            raw = _rheo.start_output(start, size, callback, keep)
        if raw is None:
            lost = _rheo.losses() != self._losses or not _rheo.connected()
            raise (DeviceLost if lost else DeviceError)(
                msg.output_refused(self.node, record.source, lost))
        self._run = Run(raw, self, record, start, bool(loop))
        return self._run

    def stop(self) -> None:
        """Stops the output, if one runs."""
        if self._run is not None:
            self._run.stop()

    def send_dac(self, code: int) -> None:
        """Drives all eight outputs to a 12-bit DAC code (0..4095) while no output plays."""
        self._check_open()
        if isinstance(code, bool) or not isinstance(code, int) or not 0 <= code <= 4095:
            raise ValueError(msg.dac_code(code))
        self.stop()
        if _rheo.send_dac(code) != 64:
            raise DeviceError(msg.dac_refused(self.node))

    def close(self) -> None:
        """Stops output and frees the library (the device gets its close command and the port is
        released). Harmless when called twice."""
        global _open
        if self._closed:
            return
        if self._run is not None:
            self._run.stop()
            self._run._detach()
        _rheo.free()
        self._closed = True
        with _lock:
            if _open is self:
                _open = None


class Run:
    """An output started by Simulator.play()."""

    def __init__(self, raw, simulator: Simulator, record: "_sources.Record", start: int,
                 loop: bool):
        self._raw = raw
        self._simulator = simulator
        self.record = record
        self.start = start
        self.loop = loop
        self._reported = False
        self._underruns: Optional[int] = None  # set once a later run has started

    def __repr__(self) -> str:
        return f"<rheo.Run {self.record.source!r} {'running' if self.running else 'finished'}>"

    @property
    def running(self) -> bool:
        return not self._raw.status()["finished"]

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the output ends (a record played once to its end), or for timeout
        seconds; True when it has ended. Ctrl-C stops the output and raises KeyboardInterrupt.

        Raises DeviceLost when the device was lost, DeviceError when the output stopped before
        its end otherwise, and CallbackError when on_values raised (the output was stopped).
        """
        if _rheo.on_dispatcher():
            raise RuntimeError(msg.wait_in_callback())
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while not self._raw.wait_for(_WAIT_SLICE):
                if deadline is not None and time.monotonic() >= deadline:
                    return False
        except KeyboardInterrupt:
            self.stop()
            raise
        self._report()
        return True

    def stop(self) -> None:
        """Stops the output and waits until it has ended; safe inside on_values too."""
        self._raw.stop()

    def values(self) -> np.ndarray:
        """What was played so far: float64 (samples, 12) in mV, columns rheo.LEADS."""
        return self._raw.values()

    def record_times(self) -> np.ndarray:
        """Seconds into the record of each row of values()."""
        return self._raw.record_times()

    def output_times(self) -> np.ndarray:
        """Seconds of output before each row of values()."""
        return self._raw.output_times()

    def strip(self, path: Optional[str] = None, *, start: float = 0, seconds: float = 10.0,
              layout: Optional[str] = None, speed: float = 25, gain: float = 10,
              format: Optional[str] = None):
        """A clinical strip of what was played (values()) from second start of the output for
        seconds (default 10, at most what was played), as rheo.strip draws it; leads no signal
        of the record stands behind are marked. Titled with the record and the simulator."""
        played = self.values()
        rate = self.record.rate
        first = max(0, int(round(start * rate)))
        rows = played[first:first + max(0, int(round(seconds * rate)))]
        with _sources._lock:
            self.record.activate()  # what stands behind each lead is the loaded record's
            return _strips.strip(rows, rate, path, start=self.start + first / rate,
                                 layout=layout, speed=speed, gain=gain,
                                 title=f"{self.record.name} as played, {rate} samples/s",
                                 device=f"{self._simulator.model} {self._simulator.serial}",
                                 format=format, _loaded=True)

    def _repr_svg_(self) -> Optional[str]:
        # A notebook shows a finished run's first ten seconds as played.
        if self.running or len(self.values()) == 0:
            return None
        try:
            return _strips.for_notebook(self.strip())
        except (ValueError, RecordError, RuntimeError):
            return None

    @property
    def underruns(self) -> int:
        """Sample slots the device's status reports say it had no data for while more was
        still to come (the link or the host did not keep up); not 0 means what it played has
        gaps. 0 also from a device that sends no status reports."""
        return _rheo.device_underruns() if self._underruns is None else self._underruns

    @property
    def error(self) -> Optional[BaseException]:
        """What on_values raised, or None."""
        return self._raw.error()

    def _detach(self) -> None:
        self._raw.detach()

    def _natural_end(self, status: dict) -> bool:
        seconds = self.record.seconds
        return (status["ended"] and not self.loop and seconds is not None
                and abs(status["end_record_time"] - seconds) < 1e-6)

    def _unreported_error(self) -> Optional[Exception]:
        error = self.error
        if error is None or self._reported:
            return None
        self._reported = True
        failure = CallbackError(msg.callback_raised(self.record.source, error))
        failure.__cause__ = error
        return failure

    def _report(self) -> None:
        failure = self._unreported_error()
        if failure is not None:
            raise failure
        status = self._raw.status()
        if self._reported or status["stop_requested"] or self._natural_end(status):
            return
        self._reported = True
        if not status["lost"]:
            self._raw.wait_lost(_LOSS_REPORT_GRACE)
        node, source = self._simulator.node, self.record.source
        if self._raw.status()["lost"]:
            raise DeviceLost(msg.lost_while_playing(node, source))
        raise DeviceError(msg.stopped_early(node, source))


def _before_load() -> None:
    # Every load stops the library's output: the run that plays becomes a stopped one.
    simulator = _open
    if simulator is not None and simulator._run is not None and simulator._run.running:
        simulator._run.stop()


_sources.before_load.append(_before_load)


@atexit.register
def _close_at_exit() -> None:
    # Before the interpreter goes, no library thread may be left to call into it. A forked child
    # has none of them, and closing would stop its parent's output.
    if _forked_from_owner():
        return
    simulator = _open
    if simulator is not None:
        simulator.close()
    else:
        _rheo.free()  # a connect interrupted before its Simulator was made
