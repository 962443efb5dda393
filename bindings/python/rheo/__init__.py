"""librheo for Python: drive the ECG patient simulator and read records, with numpy arrays.

    import rheo
    with rheo.connect(timeout=5.0) as sim:
        rec = rheo.load("100s.hea")
        leads = rec.preview(start=0, seconds=2)     # (samples, 12) mV, columns rheo.LEADS
        run = sim.play(rec)
        run.wait()
        played = run.values()
    rec = rheo.rdrecord("100s")                     # the field's names: rec.p_signal, rec.fs
    ann = rheo.rdann("100s", "atr")                 # ann.sample, ann.symbol

See docs/python.md for the walk-through.
"""
from . import _rheo
from ._device import Batch, Run, Simulator, connect
from ._evaluation import BxbResult, bxb, sumstats, write_annotations
from ._errors import (AlreadyConnected, CallbackError, DeviceBusy, DeviceError, DeviceLost,
                      DeviceNotFound, Error, ErrorCode, MissingSignalsWarning, RecordError)
from ._records import (ANNOTATION_DTYPE, Header, Signal, convert_aha, convert_edf, nst,
                       read_annotations, read_header, read_record, sigamp)
from ._plans import Evidence, PlanError, PlanResults, StepResult, run_plan
from ._strips import strip
from ._wfdb import Annotation, WfdbRecord, rdann, rdrecord, rdsamp
from ._sources import (BUILTIN_NOISES, BUILTIN_RECORDS, LEADS, OUTPUTS, Lead, Preview, Record,
                       autocal, builtin, cal, fixed, load, rect, sine, square, triangle, tripulse)


def library_version() -> str:
    """The version of the loaded librheo, e.g. '1.0.5.4'."""
    v = _rheo.version()
    return f"{v >> 24}.{(v >> 16) & 0xFF}.{(v >> 8) & 0xFF}.{v & 0xFF}"


__all__ = [
    "connect", "Simulator", "Run", "Batch", "load", "Record", "Lead", "sine", "triangle",
    "square", "rect", "tripulse", "cal", "autocal", "fixed", "builtin", "LEADS", "OUTPUTS",
    "BUILTIN_RECORDS", "BUILTIN_NOISES", "read_header", "read_record", "read_annotations",
    "ANNOTATION_DTYPE", "Header", "Signal", "sigamp", "nst", "convert_edf", "convert_aha",
    "library_version", "strip", "Error", "DeviceError", "DeviceNotFound", "DeviceBusy", "DeviceLost",
    "AlreadyConnected", "RecordError", "ErrorCode", "CallbackError", "MissingSignalsWarning", "bxb",
    "BxbResult", "sumstats", "write_annotations", "rdrecord", "rdsamp", "rdann", "WfdbRecord",
    "Annotation", "Preview", "run_plan", "PlanResults", "StepResult", "Evidence", "PlanError",
]
