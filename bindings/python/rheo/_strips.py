"""Clinical strips of lead values, drawn by the same code as `rheo preview --svg/--pdf`: 12x1,
6x2, and 3x4 with a lead II rhythm strip, on ECG paper at 25 or 50 mm/s and 5, 10 or 20 mm/mV.
A strip is SVG text or PDF bytes; with a path it is written there (a new file beside the name,
renamed over it when complete)."""
import errno
import os
import re
import stat
import tempfile
from typing import Optional, Sequence, Union

import numpy as np

from . import _rheo


def _write_beside(path: str, data: bytes) -> None:
    # An existing name must be a regular file: a planted link or FIFO is not written through.
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        info = None
    if info is not None and not stat.S_ISREG(info.st_mode):
        raise OSError(errno.EEXIST, f"{path}: exists and is not a regular file; not overwritten",
                      path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".rheo-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def for_notebook(svg: Optional[str]) -> Optional[str]:
    """An SVG strip sized for a notebook cell: as wide as the cell, its height by the drawing's
    own proportions (its viewBox), rather than a sheet of paper in millimetres."""
    if svg is None:
        return None
    return re.sub(r'<svg([^>]*?) width="[^"]*" height="[^"]*"', r'<svg\1 width="100%"', svg,
                  count=1)


def strip(values, rate: float, path: Optional[str] = None, *, start: float = 0.0,
          layout: Optional[str] = None, speed: float = 25, gain: float = 10, title: str = "",
          device: str = "", signal: Optional[Sequence[bool]] = None,
          format: Optional[str] = None, _loaded: bool = False) -> Union[str, bytes, None]:
    """Draws values, a (samples, 12) array of mV in the order of rheo.LEADS at rate samples/s
    from second start. The layout defaults to 3x4 for a 10 s strip and 12x1 otherwise; signal,
    12 booleans, marks the leads no signal stands behind ("no signal"). format 'svg' or 'pdf'
    (default: from the path's ending, else 'svg'). Without a path the SVG text or PDF bytes are
    returned; with one they are written there and None is returned."""
    values = np.asarray(values, dtype=np.float64)
    if values.ndim != 2 or values.shape[1] != 12:
        raise ValueError("values must be an array of (samples, 12) lead values in mV")
    if format is None:
        format = "pdf" if path is not None and path.lower().endswith(".pdf") else "svg"
    if format == "pdf" and _rheo.pdf_unavailable():
        raise RuntimeError(_rheo.pdf_unavailable())
    seconds = values.shape[0] / rate if rate > 0 else 0.0
    if layout is None:
        layout = _rheo.default_layout(seconds)
    drawn = _rheo.render_strip(values, float(rate), float(start), seconds, format, layout,
                               float(speed), float(gain), title, device,
                               None if signal is None else [bool(s) for s in signal], _loaded)
    if path is None:
        return drawn
    _write_beside(os.fspath(path), drawn.encode() if isinstance(drawn, str) else drawn)
    return None
