"""The record library from Python: headers, samples and annotations equal to the C reader's on
the shared recordings, and the record tools with their refusals."""
import os
import warnings

import numpy as np
import pytest

import rheo
from conftest import data_file, write_record


def test_samples_equal_the_c_reader_on_the_shared_recordings(capi):
    for name, signals, frames in [("100s.hea", 2, 21600), ("s0010_re.hea", 12, 38400)]:
        path = data_file(name)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", rheo.MissingSignalsWarning)  # s0010_re.xyz
            header, samples = rheo.read_record(path)
        assert (len(header.signals), header.frames) == (signals, frames)
        assert samples.shape == (frames, signals) and samples.dtype == np.float64
        np.testing.assert_array_equal(samples, np.array(capi.read_samples(path, signals)))


def test_a_missing_signal_file_is_named_in_a_warning(capi):
    # The shared s0010_re keeps three of its fifteen signals in s0010_re.xyz, which is not there.
    path = data_file("s0010_re.hea")
    assert len(rheo.read_header(path).signals) == 15
    with pytest.warns(rheo.MissingSignalsWarning, match=r"signals vx, vy, vz not read.*s0010_re\.xyz"):
        header, samples = rheo.read_record(path)
    assert [s.description for s in header.signals][-1] == "v6" and samples.shape == (38400, 12)
    with pytest.warns(rheo.MissingSignalsWarning, match="vx, vy, vz"):
        record = rheo.load(path)
    assert len(record.leads) == 12
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rheo.read_record(data_file("100s.hea"))


def test_header_fields_of_100s():
    header = rheo.read_header(data_file("100s"))
    assert (header.name, header.rate, header.frames) == ("100s", 360, 21600)
    assert [s.description for s in header.signals] == ["MLII", "V5"]
    assert [(s.format, s.gain, s.baseline, s.resolution) for s in header.signals] == \
        [(212, 200.0, 1024, 11)] * 2


def test_headers_with_bytes_above_127_keep_them_and_give_comments_and_units(tmp_path):
    # A degree sign (0xB0) in a unit and in a description, as real headers have; a gain without
    # a unit (mV), a signal without a gain (no unit), and comment lines among and after them.
    header_path = tmp_path / "deg.hea"
    header_path.write_bytes(
        b"deg 3 250 10\n"
        b"deg.dat 16 100/\xb0C 16 0 0 0 0 Temp \xb0C\n"
        b"# age: 61 sex: F\n"
        b"deg.dat 16 200 16 0 0 0 0 II\n"
        b"deg.dat 16\n"
        b"# Dx: r\xe9sum\xe9\x85\xa0\n")
    (tmp_path / "deg.dat").write_bytes(bytes(2 * 3 * 10))
    header = rheo.read_header(header_path)
    assert [s.description for s in header.signals] == ["Temp \u00b0C", "II", ""]
    assert [s.units for s in header.signals] == ["\u00b0C", "mV", ""]
    assert header.comments == ("age: 61 sex: F", "Dx: r\u00e9sum\u00e9\x85\xa0")
    read, samples = rheo.read_record(header_path)
    assert read == header and samples.shape == (10, 3)
    # The loader's labels too.
    loaded = rheo.load(str(header_path))
    assert [(lead.label, lead.output) for lead in loaded.leads] == \
        [("Temp \u00b0C", None), ("II", "II"), ("", None)]
    # CR LF line ends, as the shared 100s has them, are not part of the texts.
    assert rheo.read_header(data_file("100s")).comments == (
        "69 M 1085 1629 x1", "Aldomet, Inderal", "Produced by xform from record 100, beginning at 0:0")
    assert [s.units for s in rheo.read_header(data_file("100s")).signals] == ["mV", "mV"]


def test_adc_values_are_the_stored_ones(tmp_path):
    path, adc = write_record(str(tmp_path), "adc", 250, 300, ["I", "V2"], gain=100.0, baseline=7)
    header, samples = rheo.read_record(path, physical=False)
    assert samples.dtype == np.int32
    # The test's values are stored ones; the library reads baseline-relative physical values.
    np.testing.assert_array_equal(samples, np.array(adc))
    _, physical = rheo.read_record(path)
    np.testing.assert_allclose(physical, (np.array(adc) - 7) / 100.0)


def test_annotations_equal_the_c_reader(capi):
    atr = data_file("100s.atr")
    annotations = rheo.read_annotations(atr)
    reference = capi.read_annotations(data_file("100s.hea"), atr)
    assert annotations.dtype == rheo.ANNOTATION_DTYPE and len(annotations) == len(reference) > 50
    assert list(zip(annotations["time"].tolist(), annotations["type"].tolist())) == reference
    np.testing.assert_array_equal(rheo.read_annotations(data_file("100s")), annotations)


def test_signal_amplitude_equals_the_c_tool(capi):
    path = data_file("100s")
    np.testing.assert_array_equal(rheo.sigamp(path), capi.signal_amplitude(path))
    assert (rheo.sigamp(path) > 0).all()


def test_edf_conversion_gives_back_the_record(tmp_path):
    header = rheo.convert_edf(data_file("100s.edf"), tmp_path)
    assert header == os.path.join(str(tmp_path), "100s.hea")
    converted, samples = rheo.read_record(header)
    _, original = rheo.read_record(data_file("100s.hea"))
    assert converted.rate == 360
    np.testing.assert_allclose(samples[: len(original)], original, atol=0.01)


def test_aha_conversion(tmp_path):
    text = tmp_path / "aha1.txt"
    text.write_bytes(b"".join(b'%d,%d,"N"\n' % (k, -k) for k in range(100)))
    header, samples = rheo.read_record(rheo.convert_aha(text, tmp_path))
    assert header.rate == 250 and samples.shape == (100, 2)
    np.testing.assert_allclose(samples[:, 0], np.arange(100) / header.signals[0].gain)


def test_noise_stress_test_writes_a_mix(tmp_path):
    noise, _ = write_record(str(tmp_path), "noise", 360, 21600, ["I", "II"])
    output = tmp_path / "mixed"
    header = rheo.nst(data_file("100s"), noise[:-4], output, snr=6)
    mixed, samples = rheo.read_record(header)
    assert samples.shape == (21600, 2) and mixed.rate == 360


def test_record_tools_refuse_with_reasons(tmp_path):
    garbage = tmp_path / "garbage.hea"
    garbage.write_text("nonsense\n")
    not_edf = tmp_path / "file.txt"
    not_edf.write_text("x")
    cases = [  # call, exception, words of the reason
        (lambda: rheo.read_record(tmp_path / "absent"), FileNotFoundError, "was not found"),
        (lambda: rheo.read_record(garbage), rheo.RecordError, "not a WFDB header"),
        (lambda: rheo.read_record(tmp_path), FileNotFoundError, "was not found"),
        (lambda: rheo.read_annotations(tmp_path / "absent.atr"), FileNotFoundError, "was not found"),
        (lambda: rheo.sigamp(tmp_path / "absent"), FileNotFoundError, "does not exist"),
        (lambda: rheo.nst(data_file("100s"), data_file("100s"), tmp_path / "o", snr=1.5),
         ValueError, "snr"),
        (lambda: rheo.nst(data_file("100s"), data_file("100s"), tmp_path / "a.b", snr=6),
         ValueError, "record name"),
        (lambda: rheo.nst(data_file("100s"), tmp_path / "absent", tmp_path / "o", snr=6),
         FileNotFoundError, "does not exist"),
        (lambda: rheo.nst(data_file("100s"), data_file("100s"), tmp_path / "x" / "o", snr=6),
         FileNotFoundError, "does not exist"),
        (lambda: rheo.convert_edf(not_edf, tmp_path), rheo.RecordError, "does not end in .edf"),
        (lambda: rheo.convert_edf(data_file("100s.edf"), tmp_path / "absent"),
         FileNotFoundError, "does not exist"),
        (lambda: rheo.convert_edf(data_file("100s.edf"), not_edf), NotADirectoryError,
         "not a directory"),
        (lambda: rheo.convert_aha(data_file("100s.edf"), tmp_path), rheo.RecordError, ".txt"),
    ]
    for call, exception, reason in cases:
        with pytest.raises(exception, match=reason):
            call()


def test_a_refusal_gives_the_reason_of_the_call_that_failed(tmp_path):
    # The record library's header and annotation readers state no reason of their own: an
    # earlier call's (here the amplitude's) must not be given as theirs.
    (tmp_path / "g.hea").write_text("junk\n")
    (tmp_path / "g.atr").write_bytes(b"x")
    with pytest.raises(rheo.RecordError, match="amplitude of .*g.hea"):
        rheo.sigamp(str(tmp_path / "g.hea"))
    for read in (lambda: rheo.read_annotations(str(tmp_path / "g.atr")),
                 lambda: rheo.rdann(str(tmp_path / "g"), "atr"),
                 lambda: rheo.read_header(str(tmp_path / "g.hea"))):
        with pytest.raises(rheo.RecordError) as raised:
            read()
        assert "amplitude" not in str(raised.value)
        assert "is not a WFDB header that can be parsed" in str(raised.value)
