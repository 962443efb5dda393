"""The exceptions of the package. Failures of the library are never returned as None or False.

A refusal of the library becomes the exception its kind (RHEOGetLastErrorCode) is mapped to in
_BY_CODE, the one table of that mapping, with the library's reason (RHEOGetLastError) as its
text; the exception's `code` (an ErrorCode) and `reason` keep both.
"""
import enum
import errno
from typing import Optional, Type

from . import _rheo

ErrorCode = enum.IntEnum("ErrorCode", _rheo.ERROR_CODES)
ErrorCode.__doc__ = "The kinds of the library's refusals (RHEOErrorCode in rheo/error.h)."
ErrorCode.__module__ = "rheo"


class Error(Exception):
    """Base of the package's own exceptions."""


class DeviceError(Error):
    """The simulator could not do what was asked (connect, start, keep playing)."""


class DeviceNotFound(DeviceError):
    """No simulator answered within the timeout."""


class DeviceBusy(DeviceError):
    """The port is held by another process, or its lock file is not a regular file."""


class DeviceLost(DeviceError):
    """The simulator was unplugged or stopped answering while it was used."""


class AlreadyConnected(DeviceError):
    """This process already drives a simulator: the library drives one per process."""


class RecordError(Error, ValueError):
    """A file is not a record the library can read (wrong format, nothing playable, ...)."""


class MissingSignalsWarning(UserWarning):
    """A record was read without the signals of a signal file that cannot be used (the field's
    readers read such a record the same way); the message names them and the file."""


class CallbackError(Error):
    """An on_values callback raised; the output was stopped. The exception is the __cause__."""


_BY_CODE = {
    ErrorCode.ARGUMENT: ValueError,
    ErrorCode.STATE: RuntimeError,
    ErrorCode.FILE_NOT_FOUND: FileNotFoundError,
    ErrorCode.FILE_TYPE: RecordError,
    ErrorCode.FILE_ACCESS: PermissionError,
    ErrorCode.FILE_WRITE: OSError,
    ErrorCode.PATH_TOO_LONG: OSError,
    ErrorCode.TOO_LARGE: MemoryError,
    ErrorCode.FORMAT: RecordError,
    ErrorCode.NO_RESULT: RecordError,
    ErrorCode.DEVICE_NOT_FOUND: DeviceNotFound,
    ErrorCode.DEVICE_BUSY: DeviceBusy,
    ErrorCode.DEVICE_IDENTITY: DeviceNotFound,
    ErrorCode.TIMED_OUT: DeviceNotFound,
    ErrorCode.OTHER: Error,
}
_ERRNO = {FileNotFoundError: errno.ENOENT, PermissionError: errno.EACCES}


def refusal(what: str, otherwise: Type[BaseException] = Error,
            fallback: Optional[str] = None, sentence: Optional[str] = None) -> BaseException:
    """The exception for the refusal the library just made: "WHAT: REASON." of its kind's class
    (or the sentence given, which already holds the reason). Without a reason from the library
    (a refusal it gives no kind for), `otherwise` with the fallback text (or "WHAT.")."""
    code, reason = _rheo.last_refusal()
    kind = ErrorCode(code) if code in ErrorCode._value2member_map_ else ErrorCode.OTHER
    if kind in (ErrorCode.NONE, ErrorCode.SIGNALS_MISSING) or not reason:
        cls, text = otherwise, fallback if fallback is not None else what + "."
    else:
        cls, text = _BY_CODE[kind], sentence or f"{what}: {reason}."
    if issubclass(cls, OSError):
        number = _ERRNO.get(cls, errno.ENAMETOOLONG if kind == ErrorCode.PATH_TOO_LONG else errno.EIO)
        error: BaseException = cls(number, text)
    else:
        error = cls(text)
    error.code = kind
    error.reason = reason
    return error
