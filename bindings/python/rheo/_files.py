"""Checks of the files and folders handed to the library, which refuses a bad one in silence,
and the lookup of a record by name."""
import errno
import os
import shutil
import stat

from . import _messages as msg
from . import _rheo
from ._errors import RecordError
from ._messages import quoted


def check_readable(path: str) -> None:
    """Raises unless path is an existing, readable regular file (the library reads nothing else)."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, msg.missing(path), path) from None
    except OSError as error:
        raise OSError(error.errno, msg.unreadable(path, error.strerror), path) from None
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, msg.directory(path), path)
    if not stat.S_ISREG(info.st_mode):
        raise RecordError(msg.not_regular(path))
    if not os.access(path, os.R_OK):
        raise PermissionError(errno.EACCES, msg.unreadable(path, os.strerror(errno.EACCES)), path)


_HEADER_TEXT_LIMIT = 1 << 20  # far more than the 1024 signal lines a header may have


def read_header_text(path: str) -> str:
    """The text of a header file, each byte as its Latin-1 character (WFDB headers declare no
    encoding and real ones hold bytes above 127). Opened without waiting on what is not a
    regular file; '' when it cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return ""
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return ""
        with os.fdopen(fd, "rb", closefd=False) as file:
            return file.read(_HEADER_TEXT_LIMIT).decode("latin-1")
    except OSError:
        return ""
    finally:
        os.close(fd)


def check_writable_directory(path: str) -> None:
    if not os.path.isdir(path):
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, msg.missing(path), path)
        raise NotADirectoryError(errno.ENOTDIR, msg.not_a_directory(path), path)
    if not os.access(path, os.W_OK):
        raise PermissionError(errno.EACCES,
                              msg.unwritable_directory(path, os.strerror(errno.EACCES)), path)


def find_header(record) -> str:
    """The header file of a record given as a header path, a path without .hea, or a record name
    looked up as rheo looks it up: the current folder, then (unless the path is absolute) the
    folders of the WFDB path."""
    path = os.fspath(record)
    found = _rheo.find_record(path)
    if found is not None:
        return found
    if path.endswith(".hea"):
        return path  # the file checks say what is wrong with it
    raise FileNotFoundError(errno.ENOENT, _rheo.record_not_found(path, quoted(path + ".hea")),
                            path + ".hea")


def folder_of(path: str) -> str:
    """The folder part of path with its slash, '' for a bare name (the library's form)."""
    slash = path.rfind("/")
    return "" if slash < 0 else path[: slash + 1]


def program(variable: str, name: str) -> str:
    """A program of the project (rheo, rheo-devsim): the one $variable names, the one installed
    beside the package (PREFIX/bin/NAME), else the first on PATH."""
    named = os.environ.get(variable)
    if named:
        return named
    prefix = os.path.dirname(os.path.abspath(__file__))
    for _ in range(4):  # PREFIX/lib/python3/dist-packages/rheo
        prefix = os.path.dirname(prefix)
    beside = os.path.join(prefix, "bin", name)
    if os.access(beside, os.X_OK):
        return beside
    found = shutil.which(name)
    if found is None:
        raise FileNotFoundError(errno.ENOENT, f"the program {name} is not on PATH; set {variable}",
                                name)
    return found
