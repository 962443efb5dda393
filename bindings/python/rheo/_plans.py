"""Test plans from Python: rheo.run_plan plays a plan with `rheo run` and returns its results.

The plan's rules (its form, the checks of its sources and times, playing the steps on one
connection, the evidence and verdict of each step, the report) are stated once, in the `rheo`
program's plan code; run_plan starts that program and reads the JSON it writes, so Python and the
command line cannot disagree about a verdict.
"""
import json
import os
import signal
import subprocess
import tempfile
from typing import Dict, List, Mapping, NamedTuple, Optional, Union

from . import _device, _files
from ._errors import AlreadyConnected, DeviceError, Error

PathLike = Union[str, "os.PathLike[str]"]
_USAGE = 2  # the exit status of a plan or option `rheo run` refuses before anything plays


class Evidence(NamedTuple):
    """One fact of a step: name ('length', 'underruns', 'clipping', 'check', 'codes', 'run'),
    whether it passes, and the text the report shows."""
    name: str
    passed: bool
    text: str


class StepResult(NamedTuple):
    """A step as it was played: its number (from 1) and line in the plan, source, the name the
    report gives it, start and planned seconds, seconds played, verdict ('pass', 'fail' or
    'not run'), its evidence, and its check (ask, expect, answer) or None."""
    step: int
    line: int
    source: str
    name: str
    start: float
    seconds: float
    played_seconds: float
    verdict: str
    evidence: List[Evidence]
    check: Optional[Dict[str, str]]
    gap_before_seconds: Optional[float]

    @property
    def passed(self) -> bool:
        return self.verdict == "pass"


class PlanResults(list):
    """The list of StepResult of a run, with what the run says of itself: passed, end
    ('completed', 'interrupted', 'device lost ...'), exit_status and the whole JSON (facts)."""

    def __init__(self, steps, facts: dict, exit_status: int):
        super().__init__(steps)
        self.facts = facts
        self.passed: bool = bool(facts.get("passed"))
        self.end: str = facts.get("end", "")
        self.title: str = facts.get("title", "")
        self.exit_status = exit_status


class PlanError(Error, ValueError):
    """`rheo run` refused the plan, its answers or an option before anything played; the
    message is its reason, naming the plan's line."""


def _toml_value(value) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    # A TOML basic string takes JSON's escapes; DEL, which JSON leaves as it is, must be one too.
    return json.dumps(str(value), ensure_ascii=False).replace("\x7f", "\\u007f")


def _answers_file(answers: Mapping[int, object], operator: Optional[str], folder: str) -> str:
    lines = [] if operator is None else [f"operator = {_toml_value(operator)}"]
    lines.append("[answers]")
    for number, value in sorted(answers.items()):
        lines.append(f"{int(number)} = {_toml_value(value)}")
    path = os.path.join(folder, "answers.toml")
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")
    return path


def run_plan(path: PathLike, answers: Union[Mapping[int, object], PathLike, None] = None,
             report: Optional[PathLike] = None, *, junit: Optional[PathLike] = None,
             operator: Optional[str] = None, port: Optional[int] = None,
             capture: Optional[PathLike] = None) -> PlanResults:
    """Plays the test plan at path with `rheo run` (docs/plans.md) and returns its steps'
    results. answers: the checks' answers by step number ({2: 74, 3: "yes"}) or an answers
    file; every check needs one (there is no terminal to ask on). report / junit: write the PDF
    report / JUnit XML there too. port: the simulator's port (default: the first found);
    capture: the --capture file of the rheo-devsim played on, whose codes become evidence.

    Raises PlanError when the plan is refused before playing (the reason names its line),
    AlreadyConnected when this process drives a simulator (the plan plays on a connection of its
    own), DeviceError when no step could be played. A run whose steps fail returns normally:
    see results.passed. Ctrl-C stops the plan, which writes the report of what was done."""
    if _device._open is not None:
        raise AlreadyConnected(
            f"this process drives the simulator {_device._open.serial}; run_plan plays on a "
            "connection of its own: close it first.")
    with tempfile.TemporaryDirectory(prefix="rheo-plan-") as folder:
        command = [_files.program("RHEO_CLI_BIN", "rheo"), "run", os.fspath(path), "--json", "-", "--quiet"]
        if answers is not None:
            given = answers if isinstance(answers, (str, os.PathLike)) else \
                _answers_file(answers, operator, folder)
            command += ["--answers", os.fspath(given)]
        elif operator is not None:
            command += ["--answers", _answers_file({}, operator, folder)]
        for option, value in (("--report", report), ("--junit", junit), ("--capture", capture)):
            if value is not None:
                command += [option, os.fspath(value)]
        if port is not None:
            command += ["--port", str(int(port))]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            out, err = process.communicate()
        except KeyboardInterrupt:
            # As Ctrl-C on the command line: the plan stops the device and writes its report.
            process.send_signal(signal.SIGINT)
            process.communicate()
            raise
    reason = " ".join(line[len("rheo run: "):] if line.startswith("rheo run: ") else line
                      for line in err.splitlines() if line.startswith("rheo run: "))
    if process.returncode == _USAGE:
        raise PlanError(reason or err.strip())
    try:
        facts = json.loads(out)
    except ValueError:
        raise DeviceError(reason or err.strip() or
                          f"rheo run ended with status {process.returncode}") from None
    steps = [StepResult(
        step=s["step"], line=s["line"], source=s["source"], name=s["name"], start=s["start"],
        seconds=s["seconds"], played_seconds=s["played_seconds"], verdict=s["verdict"],
        evidence=[Evidence(e["name"], e["pass"], e["text"]) for e in s["evidence"]],
        check=s.get("check"), gap_before_seconds=s.get("gap_before_seconds"))
        for s in facts["steps"]]
    return PlanResults(steps, facts, process.returncode)
