"""Evaluating a detector: the beat-by-beat comparison of its annotations with the reference, as
`rheo bxb` makes it (the counts and statistics of the field's bxb), their aggregate as
`rheo sumstats` makes it, and writing annotation files."""
import os
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _files, _rheo
from ._errors import RecordError

PathLike = Union[str, "os.PathLike[str]"]

_ROWS = "NSVFQOX"
# The labels write_annotations takes besides the WFDB codes: N V A F Q and the mnemonics of
# the other beat codes.
_LABELS = {"N": 1, "L": 2, "R": 3, "a": 4, "V": 5, "F": 6, "J": 7, "A": 8, "S": 9, "E": 10,
           "j": 11, "/": 12, "Q": 13, "?": 30, "e": 34, "n": 35, "f": 38, "r": 41, "B": 25}


@dataclass(frozen=True)
class BxbResult:
    """One record's comparison. matrix[row][column]: reference classes N S V F Q O X (rows)
    against test labels n s v f q o x (columns); S only with sveb, else counted as N. ratios:
    (numerator, denominator) of each statistic; percent() gives it in percent (None when the
    denominator is 0)."""
    record: str
    sveb: bool
    matrix: Dict[str, Dict[str, int]]
    ratios: Dict[str, Tuple[int, int]]
    rms_rr_error_ms: Optional[float]
    shutdown_seconds: int
    report: str = field(repr=False)
    line: str = field(repr=False)
    shutdown_line: str = field(repr=False)
    line_heading: str = field(repr=False)
    shutdown_heading: str = field(repr=False)

    def percent(self, name: str) -> Optional[float]:
        numerator, denominator = self.ratios[name]
        return 100.0 * numerator / denominator if denominator else None


def _samples(seconds: float, rate: float) -> int:
    return int(seconds * rate + 0.5)


def bxb(record: PathLike, ref: str = "atr", test: str = "qrs", start: float = 300.0,
        window: float = 0.15, end: Optional[float] = None, sveb: bool = False) -> BxbResult:
    """Compares the test annotator's beats of a record with the reference annotator's, from start
    (s; default 5 minutes, the learning period) to end (s; None: the record's end, 0: where either
    file ends) with a match window of window seconds. Raises RecordError with the reason for a
    record or file that cannot be read, a window of 0 or less, a start at or past the end, or a
    test file without beats."""
    header = _files.find_header(record)
    base = header[: -len(".hea")]
    paths = [base + "." + ref, base + "." + test]
    for path in [header] + paths:
        _files.check_readable(path)
    info = _rheo.read_header(header)
    if info is None:
        raise RecordError(f"'{header}' is not a WFDB header that can be parsed.")
    rate = float(info["rate"])
    if not window > 0:
        raise RecordError(f"the match window must be above 0 s, not {window}.")
    first = _samples(start, rate)
    last = -1 if end is None else _samples(end, rate)
    name = os.path.basename(base)
    found = _rheo.compare_beats(header, paths[0], paths[1], first, last,
                                max(_samples(window, rate), 0), sveb, name)
    if found is None:
        raise RecordError(f"the annotation files {paths[0]} or {paths[1]} cannot be read.")
    stop = found["length"] if last < 0 else last
    if stop > 0 and first >= stop:
        raise RecordError(f"the comparison would start at sample {first}, at or past its end "
                          f"(sample {stop}).")
    if not found["test_has_beats"]:
        raise RecordError(f"'{paths[1]}' holds no beat annotations.")
    matrix = {row: {column.lower(): found["counts"][r][c] for c, column in enumerate(_ROWS)}
              for r, row in enumerate(_ROWS)}
    return BxbResult(name, sveb, matrix, {k: tuple(v) for k, v in found["ratios"].items()},
                     found["rms_rr_error_ms"], found["shutdown_seconds"], found["report"],
                     found["line"], found["shutdown_line"], found["line_heading"],
                     found["shutdown_heading"])


def sumstats(results: Sequence[BxbResult], shutdown: bool = False) -> str:
    """The aggregate of several records' comparisons as `rheo sumstats` prints it for their line
    table (the shutdown table with shutdown=True): the rows, their sums, the gross statistics
    and the averages. All results must be of the same kind (with or without sveb)."""
    if not results:
        raise RecordError("sumstats needs at least one comparison.")
    if len({r.sveb for r in results}) != 1:
        raise RecordError("the comparisons mix tables with and without SVEB columns.")
    heading = results[0].shutdown_heading if shutdown else results[0].line_heading
    text = heading + "\n" + "".join(r.shutdown_line if shutdown else r.line for r in results)
    ok, report = _rheo.aggregate_line_table(text)
    if not ok:
        raise RecordError(report)
    return report


def write_annotations(path: PathLike, samples: Iterable[int],
                      labels: Optional[Iterable[Union[str, int]]] = None) -> None:
    """Writes beats at the given sample numbers (in time order) as a WFDB annotation file.
    labels: a WFDB code or beat mnemonic (N, V, A, F, Q, ...) per beat; None writes normal
    beats. Raises RecordError with the reason when a label is unknown, the samples are out of
    order or the file cannot be written."""
    samples = [int(s) for s in samples]
    if labels is None:
        codes: List[int] = [1] * len(samples)
    else:
        codes = []
        for label in labels:
            if isinstance(label, str):
                if label not in _LABELS:
                    raise RecordError(f"'{label}' is not a beat label (N, V, A, F, Q, ...).")
                codes.append(_LABELS[label])
            else:
                codes.append(int(label))
        if len(codes) != len(samples):
            raise RecordError(f"{len(samples)} samples but {len(codes)} labels.")
    ok, reason = _rheo.write_annotations(os.fspath(path), samples, codes)
    if not ok:
        raise RecordError(f"cannot write '{os.fspath(path)}': {reason}.")
