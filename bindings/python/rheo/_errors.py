"""The exceptions of the package. Failures of the library are never returned as None or False."""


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
