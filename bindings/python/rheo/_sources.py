"""Sources: what the simulator plays. The SOURCE texts of the `rheo` command line are accepted
with the same meaning, and each kind is loaded through the same library call.

The library holds one waveform at a time, so a Record remembers how it was loaded and is loaded
again when another was loaded since (a file is then read again).
"""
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
from ._errors import MissingSignalsWarning, RecordError

LEADS: Tuple[str, ...] = ("I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6")
"""The columns of every array of lead values, in mV."""

OUTPUTS: Tuple[str, ...] = ("I", "II", "V1", "V2", "V3", "V4", "V5", "V6")
"""The simulator's eight outputs (ECG_Lead), which record signals are mapped to."""

# The values of CTSCSE_Database in rheo/rheo.h, in order.
BUILTIN_RECORDS = (
    "ANE20000", "ANE20001", "ANE20002", "CAL05000", "CAL10000", "CAL15000", "CAL20000",
    "CAL20002", "CAL20100", "CAL20110", "CAL20160", "CAL20200", "CAL20210", "CAL20260",
    "CAL20500", "CAL20502", "CAL30000", "CAL40000", "CAL50000", "MA1_001", "MA1_002", "MA1_003",
    "MA1_004", "MA1_005", "MA1_007", "MA1_008", "MA1_009", "MA1_011", "MA1_012", "MA1_013",
    "MA1_014", "MA1_015", "MA1_016", "MA1_017", "MA1_019", "MA1_021", "MA1_022", "MA1_024",
    "MA1_025", "MA1_026", "MA1_027", "MA1_028", "MA1_029", "MA1_030", "MA1_031", "MA1_032",
    "MA1_033", "MA1_034", "MA1_035", "MA1_036", "MA1_037", "MA1_038", "MA1_039", "MA1_040",
    "MA1_041", "MA1_042", "MA1_043", "MA1_044", "MA1_046", "MA1_047", "MA1_048", "MA1_049",
    "MA1_051", "MA1_053", "MA1_055", "MA1_058", "MA1_059", "MA1_060", "MA1_061", "MA1_062",
    "MA1_063", "MA1_064", "MA1_065", "MA1_066", "MA1_068", "MA1_069", "MA1_071", "MA1_072",
    "MA1_073", "MA1_074", "MA1_075", "MA1_076", "MA1_077", "MA1_078", "MA1_079", "MA1_080",
    "MA1_081", "MA1_082", "MA1_083", "MA1_084", "MA1_085", "MA1_086", "MA1_087", "MA1_088",
    "MA1_090", "MA1_091", "MA1_095", "MA1_096", "MA1_097", "MA1_098", "MA1_099", "MA1_101",
    "MA1_102", "MA1_103", "MA1_104", "MA1_105", "MA1_106", "MA1_107", "MA1_108", "MA1_110",
    "MA1_112", "MA1_113", "MA1_114", "MA1_115", "MA1_116", "MA1_118", "MA1_123", "MA1_124",
    "MA1_125",
)
# The values of CTSCSE_Noise without their prefix, in order; CTSCSE_Noise_None follows them.
BUILTIN_NOISES = ("50HZ", "60HZ", "BL", "BL_HF", "HF_05", "HF_10", "HF_15", "HF_20", "HF_25",
                  "HF_30", "HF_35", "HF_40", "HF_45", "HF_50")
_NO_NOISE = len(BUILTIN_NOISES)

_GENERATED_RATE = 1000
_INT_MAX = 2**31 - 1
_FILE_KINDS = ("mit", "aha", "cse", "native", "edf")
_ENDINGS = ((".hea", "mit"), (".edf", "edf"), (".dcd", "cse"), (".ecg", "aha"))
# name: (pulse width first, library waveform type or None)
_GENERATORS = {"sine": (False, 0), "triangle": (False, 1), "square": (False, 2),
               "cal": (False, None), "rect": (True, None), "tripulse": (True, None)}
# name: the WaveformType value in rheo/rheo.h that the library's argument check takes.
_WAVEFORM_TYPES = {"sine": 129, "triangle": 130, "square": 132, "cal": 5, "rect": 131,
                   "tripulse": 133}

# Serialises loads, previews and output starts: the loaded waveform is process-wide.
_lock = threading.RLock()
_current: Optional["Record"] = None
# Called before anything is loaded, with the lock held: the package stops its running output.
before_load: List[Callable[[], None]] = []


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
        return values[:filled]

    def strip(self, path: Optional[str] = None, *, start: int = 0, seconds: float = 10.0,
              layout: Optional[str] = None, speed: float = 25, gain: float = 10,
              format: Optional[str] = None):
        """A clinical strip of the preview from second start for seconds (default 10, at most to
        the end), as rheo.strip draws it; leads no signal stands behind are marked."""
        if self.seconds is not None:
            seconds = min(seconds, self.seconds - self.check_start(start))
        with _lock:
            values = self.preview(start, seconds)
            return _strips.strip(values, self.rate, path, start=start, layout=layout,
                                 speed=speed, gain=gain, title=f"{self.name}, {self.rate} samples/s",
                                 format=format, _loaded=True)

    def _repr_svg_(self) -> Optional[str]:
        # A notebook shows the first ten seconds (or the whole of a shorter record).
        try:
            return self.strip()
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
        if not call():
            reason = _rheo.last_error()  # a value the library does not take
            if reason:
                raise ValueError(msg.source_refused(source, reason))
            raise RecordError(msg.generator_refused(source))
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
    return _generated(source, kind, lambda: _rheo.load_waveform(_GENERATORS[kind][1], hz, mv))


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
    noise (BUILTIN_NOISES, any case), which reaches only the device."""
    upper = [n.upper() for n in BUILTIN_RECORDS]
    if name.upper() not in upper:
        raise ValueError(msg.unknown_builtin(name))
    noise_index = _NO_NOISE
    if noise is not None:
        if noise.upper() not in BUILTIN_NOISES:
            raise ValueError(msg.unknown_noise(noise))
        noise_index = BUILTIN_NOISES.index(noise.upper())
    record = upper.index(name.upper())
    source = f"builtin:{name}" + (f"+{noise}" if noise is not None else "")

    def loader():
        info = _rheo.load_builtin(record, noise_index)
        if info is None:
            raise MemoryError(msg.no_memory(source))
        return info
    return Record(source, "builtin", loader, 0, None)


def _mit_loader(path: str) -> Callable[[], dict]:
    def loader():
        _files.check_readable(path)
        info, samples, notice = _rheo.load_mit(path)
        if info is None:
            raise _why_header_failed(path)
        if notice:
            warnings.warn(notice, MissingSignalsWarning, stacklevel=3)
        _check_playable(path, info)
        if not samples:
            raise MemoryError(msg.no_memory(path))
        return info
    return loader


def _why_header_failed(path: str) -> Exception:
    parsed = _rheo.read_header(path)
    if parsed is None:
        return RecordError(msg.not_wfdb_header(path))
    if not parsed["signals"]:
        return RecordError(msg.no_dat_signal(path))
    signal = _files.folder_of(path) + parsed["signals"][0]["file_name"]
    try:
        _files.check_readable(signal)
    except OSError as error:
        return RecordError(msg.signal_file(path, error.strerror))
    except RecordError as error:
        return RecordError(msg.signal_file(path, str(error)))
    return MemoryError(msg.no_memory(path))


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
            raise RecordError(msg.not_loaded(kind, path))
        _check_playable(path, info)
        return info
    return loader


def _edf_loader(path: str) -> Callable[[], dict]:
    def loader():
        _files.check_readable(path)
        if _rheo.on_dispatcher():  # the EDF loader must not run on a library thread
            raise RuntimeError(msg.edf_in_callback())
        info, samples, failed_step = _rheo.load_edf(path)
        if failed_step:
            raise OSError(msg.edf_folder(path))
        if info is None:
            raise RecordError(msg.not_loaded("edf", path))
        _check_playable(path, info)
        if not samples:
            raise MemoryError(msg.no_memory(path))
        return info
    return loader


def _check_name(kind: str, path: str) -> str:
    """The file to load for a record source, with the rules the loaders apply to names."""
    if kind == "mit" and not path.endswith(".hea") and os.path.exists(path + ".hea"):
        path += ".hea"
    _files.check_readable(path)
    if kind == "mit" and not path.endswith(".hea"):
        raise RecordError(msg.wrong_ending(path, "a WFDB header file", ".hea"))
    if kind == "edf" and not path.endswith(".edf"):
        raise RecordError(msg.wrong_ending(path, "an EDF file", ".edf"))
    if kind == "aha" and ".txt" not in path.lower() and ".ecg" not in path.lower():
        raise RecordError(msg.not_aha(path))
    return path


def _record(kind: str, path: str, source: str) -> Record:
    path = _check_name(kind, path)
    if kind == "mit":
        loader = _mit_loader(path)
    elif kind == "edf":
        loader = _edf_loader(path)
    else:
        loader = _file_loader(kind, path)
    return Record(source, kind, loader, 0, None)


def _numbers(text: str, fields: Sequence[str], form: str) -> List[float]:
    # Decimal numbers as the command line reads them: float() alone would also take blanks,
    # "1_000" and "infinity".
    if not all(f and not f.strip("0123456789+-.eE") for f in fields):
        raise ValueError(msg.bad_form(text, form))
    try:
        values = [float(f) for f in fields]
    except ValueError:
        raise ValueError(msg.bad_form(text, form)) from None
    if not all(math.isfinite(v) for v in values):
        raise ValueError(msg.bad_form(text, form))
    return values


def load(source) -> Record:
    """Loads a SOURCE as the `rheo` command line names it:

    mit:PATH aha:PATH cse:PATH native:PATH edf:PATH builtin:NAME[+NOISE] sine:HZ:MV
    triangle:HZ:MV square:HZ:MV rect:MS:HZ:MV tripulse:MS:HZ:MV cal:HZ:MV autocal fixed:MV,
    a path ending in .hea, .edf, .dcd or .ecg (any case), or a record name found as the
    PhysioNet tools find it (current folder, then the WFDB path). A path-like object is a path.
    Raises FileNotFoundError, IsADirectoryError, PermissionError, ValueError (a bad SOURCE or a
    value out of range) or rheo.RecordError (a file the loader cannot use).
    """
    if isinstance(source, os.PathLike):
        source = os.fspath(source)
        return _bare_path(source, source)
    text = str(source)
    prefix, colon, rest = text.partition(":")
    if colon and prefix in _FILE_KINDS:
        if not rest:
            raise ValueError(msg.source_without_file(text, prefix))
        return _record(prefix, rest, text)
    if colon and prefix == "builtin":
        name, plus, noise = rest.partition("+")
        if not name or (plus and not noise):
            raise ValueError(msg.bad_builtin_form(text))
        return builtin(name, noise if plus else None)
    if prefix in _GENERATORS:
        pulse, _ = _GENERATORS[prefix]
        fields = rest.split(":") if colon else []
        form = f"{prefix}:MS:HZ:MV" if pulse else f"{prefix}:HZ:MV"
        if len(fields) != (3 if pulse else 2):
            raise ValueError(msg.bad_form(text, form))
        values = _numbers(text, fields, form)
        if pulse:
            if not values[0].is_integer():
                raise ValueError(msg.bad_form(text, form))
            return _pulse(prefix, int(values[0]), values[1], values[2], text)
        if prefix == "cal":
            return _cal(values[0], values[1], text)
        return _periodic(prefix, values[0], values[1], text)
    if text == "autocal":
        return autocal()
    if colon and prefix == "fixed":
        return fixed(_numbers(text, [rest], "fixed:MV")[0], text)
    return _bare_path(text, text)


def _bare_path(path: str, source: str) -> Record:
    for ending, kind in _ENDINGS:
        if path.lower().endswith(ending) and len(path) > len(ending):
            return _record(kind, path, source)
    if "/" not in path and ":" not in path:
        try:
            return _record("mit", _files.find_header(path), source)
        except FileNotFoundError:
            pass
    raise ValueError(msg.bad_source(source))
