"""Sources: every SOURCE kind of the command line, the refusals and their reasons, and previews
equal to the C API's."""
import os
import subprocess

import numpy as np
import pytest

import rheo
from conftest import data_file, write_record


def test_every_kind_of_source_loads_with_its_rate_and_length(tmp_path, short_record):
    native = tmp_path / "rec.txt"
    native.write_text("500\n4\nstart\nLead I\n100\n200\nLead II\n-100\nV1\n1000\n")
    cse = tmp_path / "rec.cse"
    cse.write_text("\n".join(" ".join(str(v + k) for v in range(12)) for k in range(10)) + "\n")
    header, _ = short_record
    cases = [  # source, kind, rate, seconds (None: endless)
        (header, "mit", 500, 1.5),
        ("mit:" + header[:-4], "mit", 500, 1.5),
        (f"native:{native}", "native", 500, 0.008),
        (f"cse:{cse}", "cse", 500, 0.02),
        ("builtin:ANE20000", "builtin", 1000, None),
        ("builtin:ma1_001+bl", "builtin", 1000, None),
        ("sine:1:2", "sine", 1000, None),
        ("triangle:0.5:-1", "triangle", 1000, None),
        ("square:100:10", "square", 1000, None),
        ("rect:20:1:1", "rect", 1000, None),
        ("tripulse:40:2:1.5", "tripulse", 1000, None),
        ("cal:1:1", "cal", 360, 10.0),
        ("autocal", "autocal", 1000, 45.0),
        ("fixed:0.5", "fixed", 1000, 1.0),
    ]
    for source, kind, rate, seconds in cases:
        record = rheo.load(source)
        assert (record.kind, record.rate) == (kind, rate), source
        if kind == "builtin":
            assert record.seconds > 0 and record.samples == record.seconds * 1000
        elif seconds is None:
            assert record.seconds is None and record.samples is None, source
        else:
            assert record.seconds == pytest.approx(seconds), source
        assert record.source == source


def test_record_leads_follow_their_labels(short_record):
    record = rheo.load(short_record[0])
    assert record.leads == (rheo.Lead("I", "I"), rheo.Lead("II", "II"), rheo.Lead("V1", "V1"))


def test_shared_recordings_load_as_the_command_line_loads_them():
    record = rheo.load(data_file("100s.hea"))
    assert (record.rate, record.samples) == (360, 21600)
    assert [lead.output for lead in record.leads] == ["II", "V5"]
    edf = rheo.load(data_file("100s.edf"))
    assert edf.kind == "edf" and edf.rate == 360 and edf.seconds == pytest.approx(70)
    assert not any(name.startswith("c:") for name in os.listdir("."))


def test_an_edf_file_of_any_ending_case_loads_as_the_command_line_loads_it(tmp_path):
    # The ending is matched in any case, as rheo matches it; the converter takes only ".edf",
    # so the shared EDF load converts a copy.
    shouting = tmp_path / "100S.EDF"
    shouting.write_bytes(open(data_file("100s.edf"), "rb").read())
    edf = rheo.load(str(shouting))
    assert (edf.kind, edf.rate, edf.samples) == ("edf", 360, 25200)
    np.testing.assert_array_equal(edf.preview(seconds=2),
                                  rheo.load(data_file("100s.edf")).preview(seconds=2))
    (tmp_path / "bad.edf").write_text("not an EDF file")
    with pytest.raises(rheo.RecordError) as raised:
        rheo.load(str(tmp_path / "bad.edf"))
    assert raised.value.code == rheo.ErrorCode.FORMAT
    assert str(raised.value) == f"{tmp_path / 'bad.edf'}: not an EDF file that can be converted."


def test_a_bare_record_name_is_found_in_the_current_folder_and_the_wfdb_path(tmp_path, monkeypatch):
    write_record(str(tmp_path), "named", 250, 500, ["II"])
    monkeypatch.chdir(tmp_path)
    assert rheo.load("named").kind == "mit"
    elsewhere = tmp_path / "other"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    monkeypatch.setenv("WFDB", f". {tmp_path}")
    assert rheo.load("named").samples == 500


def test_record_names_are_found_as_the_command_line_finds_them(tmp_path, monkeypatch):
    # A name with a folder part (mitdb/100) is looked up in the WFDB path too, as the field's
    # tools and rheo do; a name found nowhere gets rheo's own sentence.
    cli = os.environ.get("RHEO_CLI_BIN")
    if not cli:
        pytest.skip("RHEO_CLI_BIN is not set")
    (tmp_path / "mitdb").mkdir()
    write_record(str(tmp_path / "mitdb"), "rec", 250, 500, ["II"])
    monkeypatch.chdir(tmp_path.parent)
    monkeypatch.setenv("WFDB", str(tmp_path))
    for name, found in (("mitdb/rec", True), ("rec", False), ("mitdb/none", False)):
        run = subprocess.run([cli, "preview", name, "--seconds", "1", "--csv", "-"],
                             capture_output=True, text=True, timeout=60)
        assert (run.returncode == 0) == found, (name, run.stderr)
        if found:
            assert rheo.read_header(name).frames == 500
            assert rheo.load(name).samples == 500
        else:
            with pytest.raises(FileNotFoundError) as refused:
                rheo.read_header(name)
            assert str(refused.value.strerror) in run.stderr, name


def test_the_builtin_names_are_the_library_records_in_order():
    for index in (0, 18, 19, 118):
        name = rheo.BUILTIN_RECORDS[index]
        assert rheo.builtin(name).name == name
    assert rheo.builtin("ane20000", noise="bl").name == "ANE20000"
    # The lookup compares the whole name: a NUL does not end it early.
    with pytest.raises(rheo.RecordError, match="unknown built-in record 'ANE20000\x00x'"):
        rheo.builtin("ANE20000\0x")


def test_refused_sources_say_why(tmp_path):
    fifo = tmp_path / "fifo.hea"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.hea"
    folder.mkdir()
    garbage = tmp_path / "garbage.hea"
    garbage.write_text("not a header\n")
    nodat = tmp_path / "nodat.hea"
    nodat.write_text("nodat 1 360 10\n")
    nolead = tmp_path / "nolead.hea"
    write_record(str(tmp_path), "nolead", 360, 10, ["MLIII"])
    nosignal = tmp_path / "nosignal.hea"
    nosignal.write_text("nosignal 1 360 10\nnosignal.dat 16 200 16 0 0 0 0 I\n")
    wrong = tmp_path / "wrong.dat"
    wrong.write_text("x")
    cases = [  # source, exception, words of the reason
        ("nothing", FileNotFoundError, "record 'nothing' was not found"),
        ("no.such", ValueError, "neither a known kind"),
        ("mit:", ValueError, "names no file"),
        ("builtin:", ValueError, "builtin:NAME"),
        ("builtin:ANE20000+", ValueError, "builtin:NAME"),
        ("builtin:NOPE", rheo.RecordError, "unknown built-in record 'NOPE'"),
        ("builtin:ANE20000+LOUD", rheo.RecordError, "unknown built-in noise 'LOUD'"),
        ("sine:1", ValueError, "sine:HZ:MV"),
        ("sine:x:1", ValueError, "sine:HZ:MV"),
        ("sine:nan:1", ValueError, "sine:HZ:MV"),
        ("sine:0x10:1", ValueError, "sine:HZ:MV"),
        ("sine: 5:1", ValueError, "sine:HZ:MV"),
        ("sine:1_0:1", ValueError, "sine:HZ:MV"),
        ("sine:0:1", ValueError, "frequency 0 Hz is outside 0.01..100 Hz"),
        ("square:101:1", ValueError, "frequency 101 Hz is outside 0.01..100 Hz"),
        ("cal:1:11", ValueError, "amplitude 11 mV is outside -10..10 mV"),
        ("rect:0:1:1", ValueError, "pulse width 0 ms is outside 1..1000 ms"),
        ("rect:1e9:1:1", ValueError, "pulse width 1000000000 ms is outside 1..1000 ms"),
        ("fixed:20", ValueError, "fixed voltage 20 mV is outside -10..10 mV"),
        ("builtin:ANE20000\0", ValueError, "holds a NUL character"),
        ("rect:1.5:1:1", ValueError, "rect:MS:HZ:MV"),
        ("fixed:", ValueError, "fixed:MV"),
        (str(tmp_path / "absent.hea"), FileNotFoundError, "does not exist"),
        (f"aha:{tmp_path / 'absent.ecg'}", FileNotFoundError, "does not exist"),
        (str(folder), IsADirectoryError, "is a directory"),
        (str(fifo), rheo.RecordError, "not a regular file"),
        (str(garbage), rheo.RecordError, "not a WFDB header"),
        (str(nodat), rheo.RecordError, "no signal stored in a file"),
        (str(nosignal), FileNotFoundError, "signal file " + str(tmp_path / "nosignal.dat") + ": not found"),
        (str(nolead), rheo.RecordError, "labels 'MLIII'"),
        (f"aha:{wrong}", rheo.RecordError, "neither an AHA text file"),
        (f"edf:{wrong}", rheo.RecordError, "does not end in .edf"),
        (f"native:{garbage}", rheo.RecordError, "holds no samples"),
    ]
    for source, exception, reason in cases:
        with pytest.raises(exception) as raised:
            rheo.load(source)
        assert reason in str(raised.value), source


def test_fixed_voltages_the_library_refuses_raise_its_reason():
    for mv, reason in ((float("nan"), "fixed voltage nan mV is not a finite number"),
                       (float("inf"), "fixed voltage inf mV is not a finite number"),
                       (-10.5, "fixed voltage -10.5 mV is outside -10..10 mV")):
        with pytest.raises(ValueError) as raised:
            rheo.fixed(mv)
        assert str(raised.value) == f"source 'fixed:{mv:g}': {reason}."
    assert rheo.fixed(-10).preview()[0, 0] == -10


# The library states the limits and checks them; the command line and the package pass its
# reason on. On one table of sources the three agree: accepted by all, or refused by all with
# the library's reason in the same sentence.
def test_the_library_the_command_line_and_the_package_agree_on_limits():
    cli = os.environ.get("RHEO_CLI_BIN")
    if not cli:
        pytest.skip("RHEO_CLI_BIN is not set")
    cases = [  # source, the library's reason ("" when it plays the source as written)
        ("sine:1:2", ""), ("sine:0.01:-10", ""), ("square:100:10", ""),
        ("sine:0.004:1", "frequency 0.004 Hz is outside 0.01..100 Hz"),
        ("triangle:100.5:1", "frequency 100.5 Hz is outside 0.01..100 Hz"),
        ("sine:16:10.5", "amplitude 10.5 mV is outside -10..10 mV"),
        ("cal:0.01:1", ""), ("cal:1:-11", "amplitude -11 mV is outside -10..10 mV"),
        ("rect:1000:1:1", ""), ("tripulse:1:100:1", ""),
        ("rect:1e9:1:1", "pulse width 1000000000 ms is outside 1..1000 ms, the period of 1 Hz"),
        ("tripulse:501:2:1", "pulse width 501 ms is outside 1..500 ms, the period of 2 Hz"),
        ("rect:0:1:1", "pulse width 0 ms is outside 1..1000 ms, the period of 1 Hz"),
        ("fixed:10", ""), ("fixed:-0.5", ""),
        ("fixed:20", "fixed voltage 20 mV is outside -10..10 mV"),
        ("fixed:-1e308", "fixed voltage -1e+308 mV is outside -10..10 mV"),
    ]
    for source, reason in cases:
        kind, _, rest = source.partition(":")
        values = [float(v) for v in rest.split(":")]
        if kind == "fixed":
            library = "" if rheo._rheo.load_fixed(values[0]) else rheo._rheo.last_error()
        else:
            types = {"sine": 129, "triangle": 130, "square": 132, "cal": 5, "rect": 131,
                     "tripulse": 133}  # WaveformType of rheo.h
            ms = int(values[0]) if kind in ("rect", "tripulse") else 0
            library = rheo._rheo.check_arguments(types[kind], ms, *values[-2:])
        assert library == reason, source
        sentence = f"source '{source}': {reason}."
        try:
            rheo.load(source)
            package = ""
        except ValueError as error:
            package = str(error)
        assert package == (sentence if reason else ""), source
        run = subprocess.run([cli, "preview", source, "--seconds", "0.01", "--csv", "-"],
                             capture_output=True, text=True, timeout=60)
        assert (run.returncode == 0) == (not reason), (source, run.stderr)
        if reason:
            assert run.stderr == f"rheo preview: {sentence}\n", source


def test_an_unreadable_file_is_a_permission_error(tmp_path, short_record):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    os.chmod(short_record[0], 0)
    with pytest.raises(PermissionError, match="cannot be read"):
        rheo.load(short_record[0])


def test_preview_equals_the_c_api(capi, short_record):
    for source, start, seconds in [(short_record[0], 0, 2), ("builtin:ANE20000", 1, 2),
                                   ("sine:2:1", 0, 1), ("cal:1:2", 3, 2)]:
        record = rheo.load(source)
        preview = record.preview(start=start, seconds=seconds)
        reference = np.array(capi.preview(start, seconds))
        assert preview.dtype == np.float64 and preview.shape[1] == len(rheo.LEADS)
        np.testing.assert_array_equal(preview, reference[: len(preview)], err_msg=source)
        if record.seconds is None or start + seconds <= record.seconds:
            assert len(preview) == seconds * record.rate, source


def test_a_preview_longer_than_one_library_call_is_taken_in_pieces(capi):
    limit = rheo._rheo.PREVIEW_MAX_SECONDS
    sine = rheo.sine(2, 1)
    assert capi.lib.RHEOGetWaveformSignal(0, limit + 1, capi.WAVEFORM(lambda *_: None)) is False
    start, seconds = 3, 2 * limit + 1.5  # three calls, the last cut short
    preview = sine.preview(start=start, seconds=seconds)
    assert preview.shape == (int(seconds * 1000), 12)
    t = start + np.arange(len(preview)) / 1000
    np.testing.assert_allclose(preview[:, 0], 0.5 * np.sin(2 * np.pi * 2 * t), atol=1e-9)
    reference = np.array(capi.preview(start + limit - 1, 2))  # across the first piece's end
    np.testing.assert_array_equal(preview[(limit - 1) * 1000:(limit + 1) * 1000], reference[:2000])


def test_preview_shapes_follow_start_and_seconds(short_record):
    record = rheo.load(short_record[0])
    assert record.preview().shape == (750, 12)
    assert record.preview(start=1).shape == (250, 12)
    assert record.preview(seconds=0.5).shape == (250, 12)
    np.testing.assert_array_equal(record.preview(start=1), record.preview()[500:])
    sine = rheo.sine(1, 1)
    assert sine.preview(seconds=0.25).shape == (250, 12)
    # Signals in I and II give the derived limb leads: III = II - I.
    leads = record.preview()
    np.testing.assert_allclose(leads[:, 2], leads[:, 1] - leads[:, 0], atol=1e-12)


def test_a_record_is_loaded_again_when_another_came_since(short_record):
    record = rheo.load(short_record[0])
    first = record.preview()
    rheo.fixed(3.0).preview()
    np.testing.assert_array_equal(record.preview(), first)


def test_refused_previews_say_why(short_record):
    record = rheo.load(short_record[0])
    for call, reason in [(lambda: record.preview(start=2), "past the end"),
                         (lambda: record.preview(start=0.5), "whole number"),
                         (lambda: record.preview(start=-1), "must not be negative"),
                         (lambda: record.preview(seconds=-1), "must not be negative"),
                         (lambda: rheo.sine(1, 1).preview(), "never ends")]:
        with pytest.raises(ValueError, match=reason):
            call()


def test_a_library_refusal_carries_its_kind_and_reason(tmp_path):
    garbage = tmp_path / "garbage.hea"
    garbage.write_text("not a header\n")
    (tmp_path / "nosignal.hea").write_text("nosignal 1 360 10\nnosignal.dat 16 200 16 0 0 0 0 I\n")
    cases = [  # source, exception, kind, the library's reason
        (str(garbage), rheo.RecordError, rheo.ErrorCode.FORMAT,
         f"{garbage}: not a WFDB header that can be read"),
        (str(tmp_path / "nosignal.hea"), FileNotFoundError, rheo.ErrorCode.FILE_NOT_FOUND,
         f"signal file {tmp_path / 'nosignal.dat'}: not found"),
        (f"cse:{garbage}", rheo.RecordError, rheo.ErrorCode.FORMAT, f"{garbage}: not a CSE record"),
    ]
    for source, exception, kind, reason in cases:
        with pytest.raises(exception) as raised:
            rheo.load(source)
        assert (raised.value.code, raised.value.reason.startswith(reason)) == (kind, True), source
        assert str(raised.value).endswith(raised.value.reason + ".")
    with pytest.raises(ValueError) as raised:
        rheo.fixed(float("nan"))
    assert raised.value.code == rheo.ErrorCode.ARGUMENT
    assert raised.value.reason == "fixed voltage nan mV is not a finite number"


def test_the_command_line_and_the_package_refuse_the_same_sources_in_the_same_words(tmp_path):
    cli = os.environ.get("RHEO_CLI_BIN")
    if not cli:
        pytest.skip("RHEO_CLI_BIN is not set")
    wrong = tmp_path / "wrong.dat"
    wrong.write_text("x")
    sources = ["no.such", "mit:", "builtin:", "builtin:X+", "sine:1", "sine:x:1", "sine:0x10:1",
               "fixed:", "rect:1.5:1:1", "nothing", "mitdb/nothing", f"aha:{wrong}",
               f"edf:{wrong}", f"mit:{wrong}", str(tmp_path / "absent.hea"), str(tmp_path)]
    for source in sources:
        with pytest.raises((ValueError, OSError)) as raised:
            rheo.load(source)
        error = raised.value
        package = error.strerror if isinstance(error, OSError) else str(error)
        run = subprocess.run([cli, "preview", source, "--seconds", "0.01", "--csv", "-"],
                             capture_output=True, text=True, timeout=60, cwd=tmp_path)
        assert run.returncode != 0 and run.stderr == f"rheo preview: {package}\n", source
