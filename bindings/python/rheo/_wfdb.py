"""Records and annotations in the field's own terms: rdrecord, rdsamp and rdann take the
arguments and give the attribute names, types and shapes of the field's Python reader, read by
the library's record code. Names are found as `rheo` finds them (the current folder, then the
WFDB path). docs/python.md lists where the answers differ and why."""
import datetime
import os
from typing import List, Optional, Sequence

import numpy as np

from . import _files
from . import _messages as msg
from . import _rheo
from ._records import PathLike, _header, _samples
from ._errors import RecordError, refusal


def _header_path(record_name: PathLike) -> str:
    path = _files.find_header(record_name)
    _files.check_readable(path)
    return path


def _base_time(text: str) -> Optional[datetime.time]:
    if not text:
        return None
    parts = [float(p) for p in text.split(":")]
    while len(parts) < 3:
        parts.insert(0, 0.0)
    hours, minutes, seconds = parts
    whole = int(seconds)
    return datetime.time(int(hours), int(minutes), whole, int(round((seconds - whole) * 1e6)))


def _base_date(text: str) -> Optional[datetime.date]:
    if not text:
        return None
    day, month, year = (int(p) for p in text.split("/"))
    return datetime.date(year, month, day)


def _written_fields(path: str) -> List[List[str]]:
    # The format fields of the signal lines as written ("212", "16x2:1+512"): the library keeps
    # skew and offset as 0 where a line has none, the field's reader as None.
    lines = _files.read_header_text(path).split("\n")
    fields = []
    for line in lines[1:]:
        words = line.strip(" \t\r").split()
        if words and not words[0].startswith("#"):
            fields.append(words)
    return fields


class WfdbRecord:
    """A record as rdrecord reads it: the field's attribute names. p_signal (physical=True) or
    d_signal (physical=False) is a (sig_len, n_sig) array, NaN / the format's invalid code
    where the record marks a sample missing. Signals of several samples per frame give one
    value a frame, the mean of its samples."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self) -> str:
        return (f"<rheo.WfdbRecord {self.record_name!r} {self.n_sig} signals, {self.fs} Hz, "
                f"{self.sig_len} samples>")


class Annotation:
    """Annotations as rdann reads them: sample (int64 array), symbol (list of mnemonics such as
    'N', 'V'), subtype, chan, num (int64 arrays), aux_note (list of str), fs (the record's rate)
    and ann_len."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self) -> str:
        return f"<rheo.Annotation {self.record_name!r}.{self.extension}, {self.ann_len} annotations>"


def _channels(channels: Optional[Sequence[int]], count: int) -> List[int]:
    if channels is None:
        return list(range(count))
    chosen = [int(c) for c in channels]
    for c in chosen:
        if not 0 <= c < count:
            raise ValueError(f"channel {c} is not one of the record's {count} signals "
                             f"(0..{count - 1}).")
    return chosen


def _range(sampfrom, sampto, length: int, what: str):
    sampfrom = int(sampfrom)
    if sampfrom < 0:
        raise ValueError(f"sampfrom must not be negative, not {sampfrom}.")
    sampto = length if sampto is None else int(sampto)
    if sampto > length:
        raise ValueError(f"sampto {sampto} is past the end of {what}, which has {length} "
                         "samples.")
    if sampto <= sampfrom:
        raise ValueError(f"sampto {sampto} must be after sampfrom {sampfrom}.")
    return sampfrom, sampto


def _read(record_name: PathLike, sampfrom, sampto, channels, physical: bool) -> WfdbRecord:
    path = _header_path(record_name)
    header = _rheo.read_header(path)
    if header is None:
        raise refusal(f"{path!r} could not be read", RecordError, msg.not_wfdb_header(path))
    every = header["signals"]
    chosen = _channels(channels, len(every))
    frames = int(header["frames"])
    # A signal file that cannot be read is refused below when a chosen signal is in it.
    info, values = _samples(path, physical, -1 if sampto is None else int(sampto), warn=False)
    # The library reads the signals of every file it can open; map them to the header's.
    read_at, k = {}, 0
    for index, signal in enumerate(every):
        if k < len(info["signals"]) and info["signals"][k]["file_name"] == signal["file_name"] \
                and info["signals"][k]["description"] == signal["description"]:
            read_at[index] = k
            k += 1
    missing = [c for c in chosen if c not in read_at]
    if missing:
        files = sorted({every[c]["file_name"] for c in missing})
        raise FileNotFoundError(
            2, f"the signals {', '.join(every[c]['description'] or str(c) for c in missing)} of "
               f"{path!r} are in {', '.join(files)}, which cannot be read; channels= can leave "
               "them out.", os.path.join(os.path.dirname(path), files[0]))
    length = frames if frames > 0 else len(values)
    sampfrom, sampto = _range(sampfrom, sampto, length, repr(path))
    selected = values[sampfrom:sampto, [read_at[c] for c in chosen]]
    whole = sampfrom == 0 and sampto == length
    described = _header(info, path)
    signals = [described.signals[read_at[c]] for c in chosen]
    written = _written_fields(path)
    written = [written[c][1] if c < len(written) and len(written[c]) > 1 else "" for c in chosen]

    init_value = [s.initial_value for s in signals]
    checksum = [s.checksum for s in signals]
    if not whole:
        # The field's reader gives the first value and the checksum of the part read.
        digital = selected if not physical else _samples(
            path, False, sampto, warn=False)[1][sampfrom:sampto, [read_at[c] for c in chosen]]
        init_value = [int(v) for v in digital[0]] if len(digital) else init_value
        checksum = [int(np.sum(digital[:, j].astype(np.int64))) & 0xFFFF
                    for j in range(digital.shape[1])]
    try:
        base_time = _base_time(described.base_time)
        base_date = _base_date(described.base_date)
    except ValueError:
        raise RecordError(f"the base time and date {described.base_time!r} "
                          f"{described.base_date!r} of {path!r} are not HH:MM:SS and "
                          "DD/MM/YYYY.") from None
    if base_time is not None and sampfrom:
        moved = datetime.datetime.combine(datetime.date(2000, 1, 1), base_time) + \
            datetime.timedelta(seconds=sampfrom / described.rate)
        base_time = moved.time()
    fields = dict(
        record_name=described.name,
        n_sig=len(chosen),
        fs=described.rate,
        counter_freq=None,
        base_counter=None,
        sig_len=sampto - sampfrom,
        base_time=base_time,
        base_date=base_date,
        comments=list(described.comments),
        sig_name=[s.description for s in signals],
        p_signal=np.ascontiguousarray(selected, dtype=np.float64) if physical else None,
        d_signal=None if physical else np.ascontiguousarray(selected, dtype=np.int64),
        e_p_signal=None,
        e_d_signal=None,
        file_name=[s.file_name for s in signals],
        fmt=[str(s.format) for s in signals],
        samps_per_frame=[s.samples_per_frame for s in signals],
        skew=[s.skew if ":" in w else None for s, w in zip(signals, written)],
        byte_offset=[s.byte_offset if "+" in w else None for s, w in zip(signals, written)],
        adc_gain=[float(s.gain) for s in signals],
        baseline=[s.baseline for s in signals],
        units=[s.units for s in signals],
        adc_res=[s.resolution for s in signals],
        adc_zero=[s.zero for s in signals],
        init_value=init_value,
        checksum=checksum,
        block_size=[s.block_size for s in signals],
    )
    return WfdbRecord(**fields)


def rdrecord(record_name: PathLike, sampfrom: int = 0, sampto: Optional[int] = None,
             channels: Optional[Sequence[int]] = None, physical: bool = True) -> WfdbRecord:
    """The record named record_name (a name such as '100s' or 'mitdb/100', found in the current
    folder, then the WFDB path; or a header path), samples sampfrom up to sampto (default: the
    end) of the signals channels (indices, default: all), in physical units (p_signal) or as
    stored (physical=False: d_signal). Raises FileNotFoundError when a chosen signal's file
    cannot be read, ValueError for a range or channel the record does not have."""
    return _read(record_name, sampfrom, sampto, channels, bool(physical))


def rdsamp(record_name: PathLike, sampfrom: int = 0, sampto: Optional[int] = None,
           channels: Optional[Sequence[int]] = None):
    """(signal, fields) as the field's rdsamp gives them: signal the (sig_len, n_sig) array in
    physical units, fields a dict of fs, sig_len, n_sig, base_date, base_time, units, sig_name
    and comments."""
    record = _read(record_name, sampfrom, sampto, channels, True)
    fields = {key: getattr(record, key) for key in
              ("fs", "sig_len", "n_sig", "base_date", "base_time", "units", "sig_name",
               "comments")}
    return record.p_signal, fields


def rdann(record_name: PathLike, extension: str, sampfrom: int = 0,
          sampto: Optional[int] = None, shift_samps: bool = False) -> Annotation:
    """The annotations of record_name in its file of that extension ('atr', ...), those at
    samples sampfrom up to and including sampto (default: all); shift_samps counts samples from
    sampfrom. The record's header must be found beside it (current folder, then the WFDB path):
    the library reads the annotation times with the record's rate."""
    header = _header_path(record_name)
    annotation = header[: -len(".hea")] + "." + extension
    _files.check_readable(annotation)
    info = _rheo.read_header(header)
    if info is None:
        raise refusal(f"{header!r} could not be read", RecordError, msg.not_wfdb_header(header))
    found = _rheo.read_annotations(header, annotation)
    if found is None:
        raise refusal(f"{annotation!r} could not be read", RecordError,
                      msg.no_annotations(annotation))
    sampfrom = int(sampfrom)
    if sampfrom < 0:
        raise ValueError(f"sampfrom must not be negative, not {sampfrom}.")
    kept = [a for a in found if a[0] >= sampfrom and (sampto is None or a[0] <= int(sampto))]
    sample = np.array([a[0] for a in kept], dtype=np.int64)
    if shift_samps:
        sample -= sampfrom
    column = lambda k: np.array([a[k] for a in kept], dtype=np.int64)  # noqa: E731
    return Annotation(
        record_name=os.path.basename(header)[: -len(".hea")],
        extension=extension,
        sample=sample,
        symbol=[_rheo.annotation_symbol(a[1]) for a in kept],
        subtype=column(2),
        chan=column(3),
        num=column(4),
        aux_note=[a[5] for a in kept],
        fs=int(info["rate"]),
        label_store=None,
        description=None,
        custom_labels=None,
        contained_labels=None,
        ann_len=len(kept),
    )
