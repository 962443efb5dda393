"""The record library: WFDB headers, samples and annotations, and the record tools (signal
amplitude, noise stress test, EDF and AHA conversion)."""
import os
import re
import warnings
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _files
from . import _messages as msg
from . import _rheo
from ._errors import MissingSignalsWarning, RecordError, refusal

PathLike = Union[str, "os.PathLike[str]"]
_RECORD_NAME_LENGTH = 15
_BLANKS = re.compile("[ \t]+")

ANNOTATION_DTYPE = np.dtype([("time", "u4"), ("type", "u1"), ("subtype", "u2"),
                             ("channel", "u2"), ("number", "u2"), ("aux", "U31")])
"""Fields of read_annotations(): time (sample number), type (annotation code 0..58), subtype,
channel, number and aux (auxiliary text)."""


class Signal(NamedTuple):
    """One signal line of a WFDB header, as the library parsed it."""
    file_name: str
    format: int
    samples_per_frame: int
    skew: int
    byte_offset: int
    gain: float          # ADC units per physical unit
    baseline: int        # ADC value of 0 physical units
    units: str           # the units text; 'mV' for a gain without one, '' without a gain
    resolution: int
    zero: int
    initial_value: int
    checksum: int
    block_size: int
    description: str     # the lead name


class Header(NamedTuple):
    """A WFDB header: name, rate (frames/s), frames (as written), base time and date (as
    written, '' when absent), its signals and its comment lines (the text after '#', such as
    age, sex and diagnosis). Texts are the header's bytes as Latin-1 characters."""
    name: str
    rate: int
    frames: int
    base_time: str
    base_date: str
    signals: Tuple[Signal, ...]
    comments: Tuple[str, ...] = ()


def _units(gain_field: Optional[str]) -> str:
    # The units follow the gain after a '/'; a gain without them is in millivolts.
    if gain_field is None:
        return ""
    unit = gain_field.partition("/")[2]
    return unit or "mV"


def _header(info: dict, path: str) -> Header:
    """The library's parse of the header at path, with what it does not keep read from the
    text: the comment lines and each signal's whole units text."""
    # Lines, fields and blanks as the library reads them: splitlines() and split() would also
    # cut at Latin-1 characters such as 0x85 and 0xA0.
    lines = [line.rstrip("\r") for line in _files.read_header_text(path).split("\n")]
    comments = tuple(line[1:].strip(" \t") for line in lines if line.startswith("#"))
    # The signal lines, after the record line, as (file name, gain field or None).
    fields = [_BLANKS.split(line.strip(" \t")) for line in lines[1:] if not line.startswith("#")]
    written = [(f[0], f[2] if len(f) > 2 else None) for f in fields if f[0]]
    signals, at = [], 0
    for s in info["signals"]:
        units = None
        # The library keeps the lines of some files only; each of its signals is the next line
        # of its file name.
        for k in range(at, len(written)):
            if written[k][0][:255] == s["file_name"]:
                units, at = _units(written[k][1]), k + 1
                break
        values = {key: value for key, value in s.items() if key != "unit_initial"}
        values["units"] = units if units is not None else s["unit_initial"]
        signals.append(Signal(**values))
    return Header(info["name"], int(info["rate"]), int(info["frames"]), info["base_time"],
                  info["base_date"], tuple(signals), comments)


def read_header(record: PathLike) -> Header:
    """The header of a record: a header path, a path without .hea, or a record name (current
    folder, then the WFDB path)."""
    path = _files.find_header(record)
    _files.check_readable(path)
    info = _rheo.read_header(path)
    if info is None:
        raise refusal(f"{msg.quoted(path)} could not be read", RecordError,
                      msg.not_wfdb_header(path))
    return _header(info, path)


def read_record(record: PathLike, physical: bool = True) -> Tuple[Header, np.ndarray]:
    """(header, samples) of a WFDB record: samples is an array (frames, signals), float64 in each
    signal's physical units, or with physical=False int32 ADC values (physical * gain +
    baseline, as the library computes them). A sample the record marks as missing is NaN (with
    physical=False the format's code, -2048 in 212, -32768 in 16). Signals in several files are
    read frame by frame across them; when a signal file cannot be used, the other signals are
    read, the header lists only them, and a MissingSignalsWarning names the ones left out."""
    path = _files.find_header(record)
    _files.check_readable(path)
    info, samples = _samples(path, bool(physical))
    return _header(info, path), samples


def _samples(path: str, physical: bool, most: int = -1, warn: bool = True):
    """(header dict, samples) of the record at path, the first most frames (-1: all); warn: a
    MissingSignalsWarning names the signals of a signal file that cannot be read."""
    result = _rheo.read_samples(path, _files.folder_of(path), physical, most)
    if result is None:
        raise refusal(f"{msg.quoted(path)} could not be read", RecordError,
                      msg.not_wfdb_header(path))
    info, samples, notice = result
    if notice and warn:
        warnings.warn(notice, MissingSignalsWarning, stacklevel=3)
    if not info["signals"]:
        raise RecordError(msg.no_dat_signal(path))
    if samples is None:
        raise refusal(f"the signals of {msg.quoted(path)} could not be read", RecordError,
                      msg.signal_file(path, "the library could not open it."))
    return info, samples


def read_annotations(path: PathLike, annotator: str = "atr") -> np.ndarray:
    """The annotations of a record as a structured array (ANNOTATION_DTYPE). path is the
    annotation file (e.g. 100s.atr; its record's header must be beside it) or the record (its
    header path or name), whose file of the annotator's ending is read."""
    path = os.fspath(path)
    base, ending = os.path.splitext(path)
    if ending and ending != ".hea" and os.path.exists(path):
        annotation, header = path, _files.find_header(base)
    else:
        header = _files.find_header(path)
        annotation = header[: -len(".hea")] + "." + annotator
    _files.check_readable(annotation)
    _files.check_readable(header)
    if _rheo.read_header(header) is None:  # the annotation times need the record's rate
        raise refusal(f"{msg.quoted(header)} could not be read", RecordError,
                      msg.not_wfdb_header(header))
    found = _rheo.read_annotations(header, annotation)
    if found is None:
        raise refusal(f"{msg.quoted(annotation)} could not be read", RecordError,
                      msg.no_annotations(annotation))
    return np.array(found, dtype=ANNOTATION_DTYPE)


def _record_name(path: str) -> str:
    # The name the record tools give a file: cut to 15 characters, then at its last '.'.
    name = os.path.basename(path)[:_RECORD_NAME_LENGTH]
    return name.rsplit(".", 1)[0] if "." in name else name


def sigamp(record: PathLike) -> np.ndarray:
    """One amplitude per signal in ADC units: peak-to-peak around up to 300 normal beats when the
    record's .atr file exists, else the RMS of up to 300 windows of 360 frames (a trimmed mean).
    Divide by each signal's gain for physical units."""
    record = os.fspath(record)
    header = _files.folder_of(record) + _record_name(record) + ".hea"
    if not os.path.exists(header) and "/" not in record:
        header = _files.find_header(_record_name(record))
        record = header
    _files.check_readable(header)
    amplitudes = _rheo.signal_amplitude(record)
    if amplitudes is None:
        raise refusal(f"the amplitudes of {msg.quoted(header)} could not be measured",
                      RecordError, msg.amplitude_failed(header))
    return amplitudes


def _noise_test_header(record: str) -> str:
    return record if ".hea" in record else record + ".hea"


def nst(signal: PathLike, noise: PathLike, output: PathLike, snr: int) -> str:
    """Noise stress test: mixes the record noise into the record signal at snr dB (whole) and
    writes output.hea and output.dat: 300 s clean, then 120 s with noise and 120 s clean in
    turn. Returns the output's header path."""
    signal, noise, output = os.fspath(signal), os.fspath(noise), os.fspath(output)
    if isinstance(snr, bool) or not float(snr).is_integer() or not -200 <= snr <= 200:
        raise ValueError(msg.bad_snr(snr))
    _files.check_readable(_noise_test_header(signal))
    _files.check_readable(_noise_test_header(noise))
    name = os.path.basename(output)
    if not name or len(name) > _RECORD_NAME_LENGTH or "." in name:
        raise ValueError(msg.bad_output_name(output))
    _files.check_writable_directory(os.path.dirname(output) or ".")
    if not _rheo.noise_test(signal, noise, output, int(snr)):
        raise refusal(f"the mix of {msg.quoted(noise)} into {msg.quoted(signal)} failed",
                      RecordError, msg.noise_test_failed(signal, noise, output))
    return output + ".hea"


def _convert(kind: str, path: PathLike, destination: PathLike) -> str:
    path, destination = os.fspath(path), os.fspath(destination)
    _files.check_readable(path)
    _files.check_writable_directory(destination)
    ending = ".edf" if kind == "edf" else ".txt"
    if not path.endswith(ending):
        raise RecordError(msg.wrong_ending(
            path, "an EDF file" if kind == "edf" else "an AHA text record", ending))
    convert = _rheo.convert_edf if kind == "edf" else _rheo.convert_aha
    if not convert(path, destination):
        raise refusal(f"{msg.quoted(path)} could not be converted", RecordError,
                      msg.conversion_failed(kind, path, destination))
    return os.path.join(destination, _record_name(path) + ".hea")


def convert_edf(path: PathLike, destination: PathLike) -> str:
    """Converts an EDF file (.edf) into the WFDB record destination/N.hea and N.dat (format 16),
    N being the file's name cut to 15 characters and at its last '.'. Returns the header path."""
    return _convert("edf", path, destination)


def convert_aha(path: PathLike, destination: PathLike) -> str:
    """Converts an AHA text record (.txt, lines ch1,ch2,"c") into destination/N.hea and N.dat
    (format 212). Returns the header path."""
    return _convert("aha", path, destination)
