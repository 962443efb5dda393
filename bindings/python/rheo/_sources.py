"""Sources: what the simulator plays. The SOURCE texts of the `rheo` command line are accepted
with the same meaning, and each kind is loaded through the same library call.

The library holds one waveform at a time, so a Record remembers how it was loaded and is loaded
again when another was loaded since (a file is then read again).
"""
import errno
import math
import os
import threading
import warnings
from typing import Callable, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import _files
from . import _strips
from . import _messages as msg
from . import _rheo
from ._errors import MissingSignalsWarning, RecordError, refusal

LEADS: Tuple[str, ...] = tuple(_rheo.lead_names())
"""The columns of every array of lead values, in mV."""

OUTPUTS: Tuple[str, ...] = tuple(_rheo.output_names())
"""The simulator's eight outputs (ECG_Lead), which record signals are mapped to."""

# The library's own names: CTSCSE_Database in order, and CTSCSE_Noise without its prefix, in
# order; CTSCSE_Noise_None follows them.
BUILTIN_RECORDS: Tuple[str, ...] = tuple(_rheo.builtin_records())
BUILTIN_NOISES: Tuple[str, ...] = tuple(_rheo.builtin_noises())

_GENERATED_RATE = 1000
_INT_MAX = 2**31 - 1
_FILE_KINDS = ("mit", "aha", "cse", "native", "edf")
# name: the WAVEFORM_TYPE of RHEOLoadWaveform.
_PERIODIC = {"sine": _rheo.WAVEFORM_SINE, "triangle": _rheo.WAVEFORM_TRIANGLE,
             "square": _rheo.WAVEFORM_SQUARE}
# name: the WaveformType that the library's argument check takes.
_WAVEFORM_TYPES = {"sine": _rheo.WT_SINE, "triangle": _rheo.WT_TRIANGLE, "square": _rheo.WT_SQUARE,
                   "cal": _rheo.WT_CALIBRATION, "rect": _rheo.WT_RECTANGLE_PULSE,
                   "tripulse": _rheo.WT_TRIANGLE_PULSE}

# Serialises loads, previews and output starts: the loaded waveform is process-wide.
_lock = threading.RLock()
_current: Optional["Record"] = None
# Called before anything is loaded, with the lock held: the package stops its running output.
before_load: List[Callable[[], None]] = []


class Preview(np.ndarray):
    """Lead values of a preview: a float64 array (samples, 12) in mV, columns LEADS, that a
    notebook shows as a strip; rate and start (s) say where it lies in its record."""
    rate: float = 0.0
    start: float = 0.0
    title: str = ""
    signal: Optional[List[bool]] = None  # per lead, whether a signal of the record is behind it

    def __array_finalize__(self, source) -> None:
        self.rate = getattr(source, "rate", 0.0)
        self.start = getattr(source, "start", 0.0)
        self.title = getattr(source, "title", "")
        self.signal = getattr(source, "signal", None)

    def _repr_svg_(self) -> Optional[str]:
        if self.ndim != 2 or self.shape[1] != len(LEADS) or not self.rate or not len(self):
            return None
        shown = np.asarray(self[: int(round(10 * self.rate))])
        try:
            return _strips.for_notebook(_strips.strip(shown, self.rate, start=self.start,
                                                      title=self.title, signal=self.signal))
        except (ValueError, RuntimeError):
            return None


class Lead(NamedTuple):
    """A signal of a record and the output it plays on (None: on none)."""
    label: str
    output: Optional[str]


class Record:
    """A source loaded into the library: a record or a generated waveform.

    Attributes: source (the SOURCE text), kind ('mit', 'builtin', 'sine', ...), name, rate
    (samples/s), seconds (length; None for an endless waveform), samples (per signal; None when
    endless) and leads (the record's signals and the outputs they feed).
    """

    def __init__(self, source: str, kind: str, loader: Callable[[], Optional[dict]],
                 rate: int, seconds: Optional[float]):
        self.source = source
        self.kind = kind
        self._loader = loader
        info = self._load()
        self.name: str = info.get("name", kind) if info else kind
        self.rate: int = int(info["rate"]) if info else rate
        self.samples: Optional[int] = int(info["samples"]) if info else (
            None if seconds is None else int(round(seconds * rate)))
        self.seconds: Optional[float] = self.samples / self.rate if info else seconds
        self.leads: Tuple[Lead, ...] = tuple(
            Lead(label, OUTPUTS[m] if 0 <= m < len(OUTPUTS) else None)
            for label, m in (info["leads"] if info else ()))

    def __repr__(self) -> str:
        length = "endless" if self.seconds is None else f"{self.seconds:g} s"
        return f"<rheo.Record {self.source!r} {self.rate} samples/s, {length}>"

    def _load(self) -> Optional[dict]:
        global _current
        with _lock:
            for hook in before_load:
                hook()
            _current = None
            info = self._loader()
            _current = self
            return info

    def activate(self) -> None:
        """Makes this the waveform the library holds, loading it again if another came since."""
        with _lock:
            if _current is not self:
                self._load()

    def check_start(self, start) -> int:
        if isinstance(start, bool) or not float(start).is_integer():
            raise ValueError(msg.whole_start(start))
        start = int(start)
        if start < 0:
            raise ValueError(msg.negative("start", start))
        if self.seconds is not None and start >= self.seconds:
            raise ValueError(msg.start_past_end(start, self.source, self.seconds))
        return start

    def preview(self, start: int = 0, seconds: Optional[float] = None) -> np.ndarray:
        """The lead values from second start (whole) for seconds (default: to the end), computed
        as the simulator would play them: a float64 array (samples, 12) in mV, columns LEADS.
        Built-in noise reaches only the device and is not in the preview."""
        start = self.check_start(start)
        if seconds is None:
            if self.seconds is None:
                raise ValueError(msg.endless_preview(self.source))
            seconds = self.seconds - start
        if seconds < 0:
            raise ValueError(msg.negative("seconds", seconds))
        rows = int(round(seconds * self.rate))
        if self.samples is not None:
            rows = min(rows, self.samples - start * self.rate)
        values = np.zeros((max(rows, 0), len(LEADS)))
        # The library gives at most PREVIEW_MAX_SECONDS a call: longer spans are taken in pieces,
        # written straight into the result.
        piece = _rheo.PREVIEW_MAX_SECONDS
        filled = 0
        with _lock:
            self.activate()
            while filled < rows:
                second = start + filled // self.rate
                got = _rheo.preview_into(values[filled:], second,
                                         min(piece, math.ceil((rows - filled) / self.rate)))
                if got is None:
                    raise RecordError(msg.preview_refused(self.source, _rheo.last_error()))
                if got == 0:
                    break
                filled += got
            behind = [lead["kind"] != "absent" for lead in _rheo.describe()["leads"]]
        shown = values[:filled].view(Preview)
        shown.signal = behind
        shown.rate, shown.start = float(self.rate), float(start)
        shown.title = f"{self.name}, {self.rate} samples/s (preview)"
        return shown

    def strip(self, path: Optional[str] = None, *, start: int = 0, seconds: float = 10.0,
              layout: Optional[str] = None, speed: float = 25, gain: float = 10,
              format: Optional[str] = None):
        """A clinical strip of the preview from second start for seconds (default 10, at most to
        the end), as rheo.strip draws it; leads no signal stands behind are marked."""
        if self.seconds is not None:
            seconds = min(seconds, self.seconds - self.check_start(start))
        with _lock:
            values = np.asarray(self.preview(start, seconds))
            return _strips.strip(values, self.rate, path, start=start, layout=layout,
                                 speed=speed, gain=gain, title=f"{self.name}, {self.rate} samples/s",
                                 format=format, _loaded=True)

    def _repr_svg_(self) -> Optional[str]:
        # A notebook shows the first ten seconds (or the whole of a shorter record).
        try:
            return _strips.for_notebook(self.strip())
        except (ValueError, RecordError, RuntimeError):
            return None


def _range_checks(kind: str, source: str, hz: float, mv: float, ms: int = 0) -> None:
    # The library would round and clamp these quietly; a test signal must be what was asked for.
    # Its own check says so, in its words.
    reason = _rheo.check_arguments(_WAVEFORM_TYPES[kind], max(-_INT_MAX, min(ms, _INT_MAX)),
                                   float(hz), float(mv))
    if reason:
        raise ValueError(msg.source_refused(source, reason))


def _generated(source: str, kind: str, call: Callable[[], bool], rate: int = _GENERATED_RATE,
               seconds: Optional[float] = None) -> Record:
    def loader():
        if not call():  # a value the library does not take
            raise refusal(f"source {msg.quoted(source)}", RecordError,
                          msg.generator_refused(source))
        return None
    return Record(source, kind, loader, rate, seconds)


def sine(hz: float, mv: float) -> Record:
    """Sine of hz (0.01..100) and mv peak to peak (-10..10) on all eight outputs; endless."""
    return _periodic("sine", hz, mv)


def triangle(hz: float, mv: float) -> Record:
    """Triangle of hz and mv peak to peak on all eight outputs; endless."""
    return _periodic("triangle", hz, mv)


def square(hz: float, mv: float) -> Record:
    """Square wave of hz and mv peak to peak on all eight outputs; endless."""
    return _periodic("square", hz, mv)


def _periodic(kind: str, hz: float, mv: float, source: Optional[str] = None) -> Record:
    source = source or f"{kind}:{hz:g}:{mv:g}"
    _range_checks(kind, source, hz, mv)
    return _generated(source, kind, lambda: _rheo.load_waveform(_PERIODIC[kind], hz, mv))


def rect(ms: int, hz: float, mv: float) -> Record:
    """Rectangle pulses ms milliseconds wide (1 up to the period, 1000 / hz); endless."""
    return _pulse("rect", ms, hz, mv)


def tripulse(ms: int, hz: float, mv: float) -> Record:
    """Triangle pulses ms milliseconds wide (1 up to the period, 1000 / hz); endless."""
    return _pulse("tripulse", ms, hz, mv)


def _pulse(kind: str, ms: int, hz: float, mv: float, source: Optional[str] = None) -> Record:
    call = _rheo.load_rectangle_pulse if kind == "rect" else _rheo.load_triangle_pulse
    source = source or f"{kind}:{ms}:{hz:g}:{mv:g}"
    if isinstance(ms, bool) or not float(ms).is_integer():
        raise ValueError(msg.pulse_width(f"source {msg.quoted(source)}"))
    _range_checks(kind, source, hz, mv, int(ms))
    return _generated(source, kind, lambda: call(int(ms), hz, mv))


def cal(hz: float, mv: float) -> Record:
    """10 s calibration square wave at 360 samples/s: half a period at 0 mV, half at mv."""
    return _cal(hz, mv)


def _cal(hz: float, mv: float, source: Optional[str] = None) -> Record:
    source = source or f"cal:{hz:g}:{mv:g}"
    _range_checks("cal", source, hz, mv)
    return _generated(source, "cal", lambda: _rheo.load_calibration(hz, mv), 360, 10.0)


def autocal() -> Record:
    """45 s staircase at 1000 samples/s: 0, 0.2, 1, 2, 5, -0.2, -1, -2, -5 mV, 5 s each."""
    return _generated("autocal", "autocal", _rheo.load_auto_calibration, seconds=45.0)


def fixed(mv: float, source: Optional[str] = None) -> Record:
    """One second of a constant voltage (-10..10 mV) on all eight outputs; the library refuses
    one beyond that or not finite (ValueError with its reason)."""
    return _generated(source or f"fixed:{mv:g}", "fixed", lambda: _rheo.load_fixed(mv),
                      seconds=1.0)


def builtin(name: str, noise: Optional[str] = None) -> Record:
    """A built-in reference record (CTSCSE_Database name, any case) with an optional built-in
    noise (BUILTIN_NOISES, any case), which reaches only the device. An unknown name is a
    rheo.RecordError (a ValueError) in rheo's words."""
    record, noise_index, unknown = _rheo.find_builtin(name, noise or "")
    if unknown:
        raise RecordError(unknown)
    source = f"builtin:{name}" + (f"+{noise}" if noise else "")

    def loader():
        info, sentence = _rheo.load_builtin(record, noise_index, name)
        if info is None:
            raise refusal(source, MemoryError, sentence, sentence=sentence)
        return info
    return Record(source, "builtin", loader, 0, None)


def _mit_loader(path: str) -> Callable[[], dict]:
    def loader():
        _files.check_readable(path)
        info, samples, notice, sentence = _rheo.load_mit(path)
        if info is None:
            raise refusal(path, RecordError, sentence, sentence=sentence)
        if notice:
            warnings.warn(notice, MissingSignalsWarning, stacklevel=3)
        _check_playable(path, info)
        if not samples:
            raise refusal(path, MemoryError, sentence, sentence=sentence)
        return info
    return loader


def _check_playable(shown: str, info: dict) -> None:
    if info["samples"] <= 0 or info["rate"] <= 0:
        raise RecordError(msg.no_samples(shown))
    if all(mapping >= len(OUTPUTS) for _, mapping in info["leads"]):
        raise RecordError(msg.no_lead(shown, [label for label, _ in info["leads"]]))


def _file_loader(kind: str, path: str) -> Callable[[], dict]:
    call = {"aha": _rheo.load_aha, "cse": _rheo.load_cse, "native": _rheo.load_native}[kind]

    def loader():
        _files.check_readable(path)
        info = call(path)
        if info is None:
            raise refusal(f"{msg.quoted(path)} could not be loaded", RecordError,
                          msg.not_loaded(kind, path))
        _check_playable(path, info)
        return info
    return loader


def _edf_loader(path: str) -> Callable[[], dict]:
    def loader():
        _files.check_readable(path)
        if _rheo.on_dispatcher():  # the EDF loader must not run on a library thread
            raise RuntimeError(msg.edf_in_callback())
        info, loaded, sentence = _rheo.load_edf(path)
        if not loaded:
            # In the tools' sentence; without a kind the library was never asked (the temporary
            # folder to convert in could not be made).
            raise refusal(path, OSError, sentence, sentence=sentence)
        _check_playable(path, info)
        return info
    return loader


def _resolve(kind: str, path: str, by_name: bool) -> str:
    """The file to load for a record source, found and checked as rheo finds and checks it: a
    WFDB record in the current folder, then the WFDB path; then the name rules of the kind."""
    if kind == "mit":
        found = _rheo.find_record(path)
        if found is not None:
            path = found
        elif by_name:
            raise FileNotFoundError(errno.ENOENT,
                                    _rheo.record_not_found(path, msg.quoted(path + ".hea")),
                                    path + ".hea")
    _files.check_readable(path)
    problem = _rheo.record_file_problem(kind, path)
    if problem:
        raise RecordError(problem)
    return path


def _record(kind: str, path: str, source: str, by_name: bool = False) -> Record:
    path = _resolve(kind, path, by_name)
    if kind == "mit":
        loader = _mit_loader(path)
    elif kind == "edf":
        loader = _edf_loader(path)
    else:
        loader = _file_loader(kind, path)
    return Record(source, kind, loader, 0, None)


def load(source) -> Record:
    """Loads a SOURCE as the `rheo` command line names it, read by the command line's own
    grammar:

    mit:PATH aha:PATH cse:PATH native:PATH edf:PATH builtin:NAME[+NOISE] sine:HZ:MV
    triangle:HZ:MV square:HZ:MV rect:MS:HZ:MV tripulse:MS:HZ:MV cal:HZ:MV autocal fixed:MV,
    a path ending in .hea, .edf, .dcd or .ecg (any case), or a record name found as the
    PhysioNet tools find it (current folder, then the WFDB path). A path-like object is a path.
    Raises FileNotFoundError, IsADirectoryError, PermissionError, ValueError (a bad SOURCE or a
    value out of range) or rheo.RecordError (a file the loader cannot use).
    """
    path_like = isinstance(source, os.PathLike)
    text = os.fspath(source) if path_like else str(source)
    parsed = _rheo.parse_source(text)  # ValueError with rheo's sentence
    kind = parsed["kind"]
    if kind in _FILE_KINDS:
        return _record(kind, parsed["path"], text, parsed["by_name"])
    if path_like:
        raise ValueError(msg.not_a_record_path(text))
    if kind == "builtin":
        return builtin(parsed["name"], parsed["noise"] or None)
    if kind == "autocal":
        return autocal()
    if kind == "fixed":
        return fixed(parsed["mv"], text)
    if kind in ("rect", "tripulse"):
        return _pulse(kind, parsed["ms"], parsed["hz"], parsed["mv"], text)
    if kind == "cal":
        return _cal(parsed["hz"], parsed["mv"], text)
    return _periodic(kind, parsed["hz"], parsed["mv"], text)
