"""The same SOURCE text, record name or bad input given to the command line (rheo preview), the
panel (POST /api/play of rheo serve, on rheo-devsim) and the Python package (rheo.load) gets the
same answer from each: the same record (name, rate, length, the outputs its signals drive) or the
same refusal (its sentence, and whether the input itself was wrong or the file it named).

Each surface reads its inputs in its own way: the command line and Python from the working
directory (and the WFDB path), the panel from its records folder only, so the folder is the
working directory and the file inputs are paths within it. Parts whose optional package is
missing (the panel without cpp-httplib, the Python package without pybind11/numpy) are skipped,
saying so; in CI (RHEO_REQUIRE_RECORDINGS=1) they fail instead, as do missing recordings.
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

RHEO = os.environ["RHEO_CLI_BIN"]
DATA = os.environ["RHEO_DATA_DIR"]
REQUIRED = os.environ.get("RHEO_REQUIRE_RECORDINGS") == "1"
HAVE_SERVE = os.environ.get("RHEO_HAVE_SERVE") == "ON"
PYTHON_DIR = os.environ.get("RHEO_PYTHON_DIR", "")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))

OUTPUTS = ("I", "II", "V1", "V2", "V3", "V4", "V5", "V6")


def missing(what):
    """Skips a part whose package or file is absent; in CI that is a failure."""
    if REQUIRED:
        raise AssertionError(what + " (RHEO_REQUIRE_RECORDINGS=1: every part must run)")
    raise unittest.SkipTest(what)


class Record:
    """A loaded source as every surface must tell it: seconds None for an endless waveform,
    name and outputs None where the source has none to compare (a generated waveform)."""

    def __init__(self, name, rate, seconds, outputs):
        self.name, self.rate, self.seconds, self.outputs = name, rate, seconds, outputs

    def __eq__(self, other):
        return isinstance(other, Record) and vars(self) == vars(other)

    def __repr__(self):
        return "Record(%r, %r, %r, %r)" % (self.name, self.rate, self.seconds, self.outputs)


class Refused:
    """A refusal: its sentence and its class, 'input' (the text itself is wrong: a usage error)
    or 'file' (what it names cannot be loaded)."""

    def __init__(self, reason, kind):
        self.reason, self.kind = reason, kind

    def __eq__(self, other):
        return isinstance(other, Refused) and vars(self) == vars(other)

    def __repr__(self):
        return "Refused(%r, %r)" % (self.reason, self.kind)


TWO_SIGNALS = ("II", "V5")
ALL = OUTPUTS
KINDS = ("mit:, aha:, cse:, native:, edf:, builtin:, sine:, triangle:, square:, rect:, "
         "tripulse:, cal:, autocal, fixed:")

# (what, the text given, the one answer)
CASES = [
    ("a header by its path", "100s.hea", Record("100s", 360, 60.0, TWO_SIGNALS)),
    ("a header with its prefix", "mit:100s.hea", Record("100s", 360, 60.0, TWO_SIGNALS)),
    ("a header in a folder", "sub/100s.hea", Record("100s", 360, 60.0, TWO_SIGNALS)),
    ("an EDF file", "100s.edf", Record("100s", 360, 70.0, TWO_SIGNALS)),
    ("a built-in record", "builtin:ANE20000", Record("ANE20000", 1000, 10.0, ALL)),
    ("a built-in record with noise", "builtin:MA1_001+BL", Record("MA1_001", 1000, 9.4, ALL)),
    ("a calibration signal", "cal:1:1", Record(None, 360, 10.0, None)),
    ("an endless sine", "sine:1:1", Record(None, 1000, None, None)),
    ("an unknown built-in record", "builtin:NOPE", Refused(
        "unknown built-in record 'NOPE'; the records are ANE20000..ANE20002, CAL05000..CAL50000 "
        "and MA1_001..MA1_125 (the names of CTSCSE_Database in rheo/rheo.h).", "file")),
    ("an unknown built-in noise", "builtin:ANE20000+HUM", Refused(
        "unknown built-in noise 'HUM'; the noises are 50HZ, 60HZ, BL, BL_HF and HF_05, "
        "HF_10 .. HF_50.", "file")),
    ("a generator short of a field", "sine:1", Refused(
        "source 'sine:1' is not of the form sine:HZ:MV with numbers.", "input")),
    ("a frequency out of range", "sine:0:1", Refused(
        "source 'sine:0:1': frequency 0 Hz is outside 0.01..100 Hz.", "input")),
    ("a voltage out of range", "fixed:99", Refused(
        "source 'fixed:99': fixed voltage 99 mV is outside -10..10 mV.", "input")),
    ("an unknown kind", "frob:1", Refused(
        "source 'frob:1' is neither a known kind (" + KINDS + ") nor a path ending in .hea, "
        ".edf, .dcd or .ecg, nor a record name.", "input")),
    ("nothing", "", Refused(
        "source '' is neither a known kind (" + KINDS + ") nor a path ending in .hea, .edf, "
        ".dcd or .ecg, nor a record name.", "input")),
    ("a prefix without a file", "mit:", Refused(
        "source 'mit:' names no file after 'mit:'.", "input")),
    ("a header that is no header", "junk.hea", Refused(
        "junk.hea: no signal stored in a file.", "file")),
    ("a header without its signal file", "nodata.hea", Refused(
        "signal file nodata.dat: not found.", "file")),
]

# Record names, as the field's tools take them: the command line and Python look them up in the
# working directory, then in the folders of WFDB; the panel plays files of its folder only and
# says so (its answer is given instead).
NAMES = [
    ("a record name in the working directory", "100s", None),
    ("a record name with a folder, on the WFDB path", "sub/100s", "wfdb"),
]
PANEL_NAME_REFUSAL = ("'%s' is a record name; name a file of the records folder by its path "
                      "there, such as mit:100s.hea.")

# Where a surface still answers otherwise, and why. Each must still differ: once mended, the
# entry is removed (an entry that no longer differs fails the test).
KNOWN = {}


@contextlib.contextmanager
def working_directory(path, wfdb=None):
    kept, kept_wfdb = os.getcwd(), os.environ.get("WFDB")
    os.chdir(path)
    if wfdb is not None:
        os.environ["WFDB"] = wfdb
    else:
        os.environ.pop("WFDB", None)
    try:
        yield
    finally:
        os.chdir(kept)
        if kept_wfdb is None:
            os.environ.pop("WFDB", None)
        else:
            os.environ["WFDB"] = kept_wfdb


def cli_answer(text, cwd, wfdb=None):
    """rheo preview of one second as an SVG: the record from the strip's header and lead notes."""
    svg = os.path.join(tempfile.mkdtemp(prefix="rheo-same-"), "p.svg")
    env = dict(os.environ)
    env.pop("WFDB", None)
    if wfdb is not None:
        env["WFDB"] = wfdb
    run = subprocess.run([RHEO, "preview", text, "--seconds", "1", "--svg", svg], cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        prefix = "rheo preview: "
        assert run.stderr.startswith(prefix) and run.returncode in (1, 2), run.stderr
        return Refused(run.stderr[len(prefix):].rstrip("\n"), "input" if run.returncode == 2 else "file")
    with open(svg) as f:
        page = f.read()
    shutil.rmtree(os.path.dirname(svg))
    title = re.search(r'class="title"[^>]*>([^<]*)<', page).group(1)
    made = re.search(r'class="made"[^>]*>([^<]*)<', page).group(1)
    rate = int(re.search(r"(\d+) samples/s", run.stdout).group(1))
    length = re.search(r"(\d+):(\d+):([\d.]+) long", made)
    seconds = None
    if length:
        seconds = int(length.group(1)) * 3600 + int(length.group(2)) * 60 + float(length.group(3))
    driven = []
    for lead in re.finditer(r'data-lead="([^"]+)"', page):
        group = page[lead.start():page.find("</g>", lead.start())]
        note = re.search(r'class="lead-note"[^>]*>([^<]*)<', group)
        if lead.group(1) in OUTPUTS and not (note and note.group(1) == "no signal"):
            driven.append(lead.group(1))
    generated = title.startswith(text + ":") and ":" in text and not text.startswith(
        ("mit:", "edf:", "aha:", "cse:", "native:", "builtin:"))
    if generated:
        return Record(None, rate, seconds, None)
    return Record(title.split(":")[0], rate, seconds, tuple(driven))


def python_answer(rheo, text, cwd, wfdb=None):
    with working_directory(cwd, wfdb):
        try:
            record = rheo.load(text)
        except rheo.RecordError as error:  # a ValueError too, but of the file, not the text
            return Refused(str(error), "file")
        except ValueError as error:
            return Refused(str(error), "input")
        except OSError as error:
            return Refused(error.strerror or str(error), "file")
    if record.kind not in ("mit", "edf", "aha", "cse", "native", "builtin"):
        return Record(None, record.rate, record.seconds, None)
    outputs = tuple(o for o in OUTPUTS if any(lead.output == o for lead in record.leads))
    return Record(record.name, record.rate, record.seconds, outputs)


def panel_answer(bench, text):
    code, answer = bench.play(text)
    if code != 200:
        assert code in (400, 403, 404, 409, 422), (code, answer)
        return Refused(answer["error"], "input" if code == 400 else "file")
    bench.request("POST", "/api/stop")
    output = answer["output"]
    kind = text.split(":")[0] if ":" in text else "file"
    seconds = output["seconds"] or None
    if kind not in ("mit", "edf", "aha", "cse", "native", "builtin", "file"):
        return Record(None, None, seconds, None)  # the panel does not report a rate
    outputs = tuple(o for o in OUTPUTS if o in output["signal_leads"])
    return Record(None, None, seconds, outputs)


def panel_view(record):
    """What the panel tells of a record: its length and driven outputs (not its name or rate)."""
    if not isinstance(record, Record):
        return record
    return Record(None, None, record.seconds, record.outputs)


class SameAnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(DATA, "100s.hea")):
            missing("recording %s/100s.hea not found" % DATA)
        cls.work = tempfile.TemporaryDirectory(prefix="rheo-same-answers-")
        cls.records = os.path.join(cls.work.name, "records")
        cls.elsewhere = os.path.join(cls.work.name, "elsewhere")
        os.makedirs(os.path.join(cls.records, "sub"))
        os.makedirs(cls.elsewhere)
        for name in ("100s.hea", "100s.dat", "100s.edf"):
            shutil.copy(os.path.join(DATA, name), cls.records)
        for name in ("100s.hea", "100s.dat"):
            shutil.copy(os.path.join(DATA, name), os.path.join(cls.records, "sub"))
        with open(os.path.join(cls.records, "junk.hea"), "w") as f:
            f.write("not a header at all\n")
        with open(os.path.join(cls.records, "nodata.hea"), "w") as f:
            f.write("nodata 1 360 100\nnodata.dat 212 200 11 1024 0 0 0 MLII\n")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def expect(self, surface, text, answer, expected):
        known = KNOWN.get((surface, text))
        if known is not None:
            self.assertNotEqual(answer, expected, "%s now answers %r as the others do; remove its "
                                "entry from KNOWN (%s)" % (surface, text, known))
        else:
            self.assertEqual(answer, expected, "%s on %r" % (surface, text))

    def test_command_line(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                self.expect("cli", text, cli_answer(text, self.records), expected)
        for what, text, path in NAMES:
            with self.subTest(what):
                cwd = self.elsewhere if path else self.records
                wfdb = self.records if path else None
                self.expect("cli", text, cli_answer(text, cwd, wfdb),
                            Record("100s", 360, 60.0, TWO_SIGNALS))

    def test_python(self):
        if not PYTHON_DIR:
            missing("the Python package is not built (python3-dev, pybind11-dev, python3-numpy)")
        sys.path.insert(0, PYTHON_DIR)
        try:
            import rheo
        except ImportError as error:
            missing("the Python package cannot be imported: %s" % error)
        for what, text, expected in CASES:
            with self.subTest(what):
                self.expect("python", text, python_answer(rheo, text, self.records), expected)
        for what, text, path in NAMES:
            with self.subTest(what):
                cwd = self.elsewhere if path else self.records
                wfdb = self.records if path else None
                self.expect("python", text, python_answer(rheo, text, cwd, wfdb),
                            Record("100s", 360, 60.0, TWO_SIGNALS))

    def test_panel(self):
        if not HAVE_SERVE:
            missing("rheo serve is not built (libcpp-httplib-dev, nlohmann-json3-dev)")
        from serve_harness import Bench, wait_for
        bench = Bench(records=self.records)
        try:
            wait_for(lambda: bench.status()["device"]["connected"], what="the panel's simulator")
            for what, text, expected in CASES:
                with self.subTest(what):
                    self.expect("panel", text, panel_answer(bench, text), panel_view(expected))
            for what, text, _ in NAMES:
                with self.subTest(what):
                    self.assertEqual(panel_answer(bench, text),
                                     Refused(PANEL_NAME_REFUSAL % text, "input"))
        finally:
            bench.close()


if __name__ == "__main__":
    # Exit 77 (ctest: skipped) when a part was skipped and none failed.
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped else 0)
