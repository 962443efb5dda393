"""rheo.rdrecord, rdsamp and rdann against the field's own Python reader (../shared/peers/
wfdb-python, run in its own interpreter): every record and annotation file of the shared
recordings, and small records written here for what they lack (several samples per frame,
missing samples, base time and date, skew and offset fields), compared attribute by attribute
and value by value. Where the two may differ by the format's own terms, docs/python.md says why,
and the comparison says where."""
import os
import pickle
import struct
import subprocess
import sys

import numpy as np
import pytest

import rheo
from conftest import DATA

PEER = os.path.join(DATA, "..", "..", "peers", "wfdb-python")

# Run by the peer's interpreter: reads what it is told and pickles what it found, or the kind of
# exception it raised.
_PEER_READER = r"""
import pickle, sys, wfdb
calls = pickle.load(open(sys.argv[1], "rb"))
found = []
for kind, name, arguments in calls:
    try:
        read = (wfdb.rdrecord if kind == "record" else wfdb.rdann if kind == "ann" else wfdb.rdsamp)(name, **arguments)
        found.append(("ok", read if kind == "samp" else read.__dict__))
    except Exception as error:
        found.append(("error", type(error).__name__))
pickle.dump(found, open(sys.argv[2], "wb"))
"""


def peer_read(tmp_path, calls):
    if not os.path.isdir(os.path.join(PEER, "wfdb")):
        if os.environ.get("RHEO_REQUIRE_RECORDINGS") == "1":
            pytest.fail(f"the field's Python reader is not in {PEER}")
        pytest.skip(f"the field's Python reader is not in {PEER}")
    asked, answered = tmp_path / "calls.pickle", tmp_path / "found.pickle"
    asked.write_bytes(pickle.dumps(calls))
    result = subprocess.run([sys.executable, "-c", _PEER_READER, str(asked), str(answered)],
                            env=dict(os.environ, PYTHONPATH=os.path.abspath(PEER)),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return pickle.loads(answered.read_bytes())


def shared_records():
    if not os.path.isdir(DATA):
        if os.environ.get("RHEO_REQUIRE_RECORDINGS") == "1":
            pytest.fail(f"the shared recordings are not in {DATA!r}")
        pytest.skip(f"the shared recordings are not in {DATA!r} (RHEO_DATA_DIR)")
    return sorted(os.path.join(DATA, f[:-4]) for f in os.listdir(DATA) if f.endswith(".hea"))


def annotation_files(record):
    """The annotation files of a record: its files that are neither its header, nor one of its
    signal files, nor another format's copy of it."""
    signal_files = {s.file_name for s in rheo.read_header(record).signals}
    folder, name = os.path.split(record)
    return sorted(f.split(".", 1)[1] for f in os.listdir(folder)
                  if f.startswith(name + ".") and f not in signal_files
                  and f.split(".", 1)[1] not in ("hea", "edf"))


def write_frames_record(folder):
    """Format 16: signal A of two samples a frame (one frame holding a missing sample, and frames
    whose mean is half a unit), signal B of one; base time with a fraction and a date; A's format
    field with a skew and a byte offset."""
    a = [10, 20, -32768, 40, 50, 61, 70, 80, 90, 100, 110, 121, 5, 6, 7, 8]
    b = [5, -32768, 7, 8, 9, 10, 11, 12]
    data = b"\0" * 4  # the byte offset
    for k in range(8):
        data += struct.pack("<3h", a[2 * k], a[2 * k + 1], b[k])
    (folder / "frames.dat").write_bytes(data)
    (folder / "frames.hea").write_text(
        "frames 2 250 8 10:20:30.5 01/02/2003\n"
        "frames.dat 16x2:0+4 100(5)/uV 16 0 10 0 0 A\n"
        "frames.dat 16 200 16 0 5 0 0 B\n"
        "# age: 61 sex: F\n")
    return str(folder / "frames")


# (sampfrom, sampto, channels, physical): the whole record, then parts, one signal, digital.
READS = [(0, None, None, True), (0, None, None, False), (3, 7, [1], True), (2, 6, None, False),
         (1, None, [1, 0], True)]


def frame_means(record):
    """The signals of several samples a frame: their values are frame means (see below)."""
    return [k for k, s in enumerate(rheo.read_header(record).signals) if s.samples_per_frame > 1]


def assert_same_record(ours, theirs, multi, where):
    ours = ours.__dict__
    assert sorted(ours) == sorted(theirs), where
    for key, expected in theirs.items():
        got = ours[key]
        if key in ("p_signal", "d_signal") and expected is not None:
            assert got.shape == expected.shape and got.dtype == expected.dtype, (where, key)
            plain = [k for k in range(expected.shape[1]) if k not in multi]
            np.testing.assert_array_equal(got[:, plain], expected[:, plain], err_msg=f"{where} {key}")
            for k in multi:
                # A frame mean: the library keeps its fraction and calls a frame with a missing
                # sample missing; the field's reader rounds the mean down to a whole ADC unit and
                # averages the missing sample's code in with the others.
                step = 1 if key == "d_signal" else 1 / ours["adc_gain"][k]
                valid = ~np.isnan(got[:, k]) if key == "p_signal" else \
                    got[:, k] != -32768
                assert np.all(np.abs(got[valid, k] - expected[valid, k]) <= step + 1e-12), \
                    (where, key, k)
                assert np.count_nonzero(valid) >= len(valid) - 1, (where, key, k)
        elif key in ("checksum", "init_value") and multi and ours["sig_len"] < 8:
            # Computed over the part read, from the frame means (which differ, above).
            plain = [k for k in range(len(expected)) if k not in multi]
            assert [got[k] for k in plain] == [expected[k] for k in plain], (where, key)
        else:
            assert got == expected, (where, key, got, expected)


def test_records_equal_the_fields_reader(tmp_path):
    records = shared_records() + [write_frames_record(tmp_path)]
    calls, ours = [], []
    for record in records:
        signals = len(rheo.read_header(record).signals)
        for sampfrom, sampto, channels, physical in READS:
            if channels is not None and max(channels) >= signals:
                channels = [0]
            arguments = dict(sampfrom=sampfrom, sampto=sampto, channels=channels,
                             physical=physical)
            calls.append(("record", record, arguments))
            try:
                ours.append(("ok", rheo.rdrecord(record, **arguments)))
            except Exception as error:
                ours.append(("error", type(error).__name__))
        last = [min(signals, 12) - 1]  # a signal of one sample a frame, in a file that is there
        calls.append(("samp", record, dict(sampfrom=1, sampto=5, channels=last)))
        ours.append(("ok", rheo.rdsamp(record, sampfrom=1, sampto=5, channels=last)))
    theirs = peer_read(tmp_path, calls)
    compared = 0
    for (kind, name, arguments), mine, peer in zip(calls, ours, theirs):
        where = f"{os.path.basename(name)} {arguments}"
        assert mine[0] == peer[0], (where, mine, peer)
        if mine[0] == "error":
            # A signal file that is not there (s0010_re.xyz): both refuse the whole record.
            assert mine[1] == peer[1] == "FileNotFoundError", where
            continue
        multi = [k for k, c in enumerate(arguments.get("channels") or
                                         range(len(rheo.read_header(name).signals)))
                 if c in frame_means(name)]
        if kind == "samp":
            (signal, fields), (peer_signal, peer_fields) = mine[1], peer[1]
            np.testing.assert_array_equal(signal, peer_signal)
            assert fields == peer_fields and list(fields) == list(peer_fields), where
        else:
            assert_same_record(mine[1], peer[1], multi, where)
        compared += 1
    assert compared >= len(records) * len(READS)


def test_a_missing_signal_file_is_refused_unless_its_signals_are_left_out():
    record = [r for r in shared_records() if r.endswith("s0010_re")]
    if not record:
        pytest.skip("s0010_re is not among the shared recordings")
    with pytest.raises(FileNotFoundError, match=r"signals vx, vy, vz .* s0010_re\.xyz"):
        rheo.rdrecord(record[0])
    assert rheo.rdrecord(record[0], channels=range(12)).p_signal.shape == (38400, 12)


def test_annotations_equal_the_fields_reader(tmp_path):
    calls, ours = [], []
    for record in shared_records():
        for extension in annotation_files(record):
            for sampfrom, sampto, shift in [(0, None, False), (77, 370, False), (300, 5000, True)]:
                arguments = dict(sampfrom=sampfrom, sampto=sampto, shift_samps=shift)
                calls.append(("ann", record, dict(extension=extension, **arguments)))
                ours.append(rheo.rdann(record, extension, **arguments))
    if not calls:
        pytest.fail("no annotation file among the shared recordings")
    for (_, name, arguments), mine, (status, theirs) in zip(calls, ours, peer_read(tmp_path, calls)):
        assert status == "ok", (name, arguments)
        mine = mine.__dict__
        assert sorted(mine) == sorted(theirs), name
        for key, expected in theirs.items():
            got = mine[key]
            if isinstance(expected, np.ndarray):
                assert got.dtype == expected.dtype, key
                np.testing.assert_array_equal(got, expected, err_msg=f"{name} {arguments} {key}")
            elif key == "aux_note":
                # The field's reader keeps the NUL that pads an odd-length text in the file.
                assert got == [t.rstrip("\0") for t in expected], (name, arguments)
            elif key == "record_name":
                assert got == os.path.basename(expected), key
            else:
                assert got == expected, (name, arguments, key, got, expected)
        assert mine["ann_len"] > 0


def test_names_are_found_as_rheo_finds_them(tmp_path, monkeypatch):
    # mitdb/100s on the WFDB path, as the CLI finds it; the plain name from the current folder.
    folder = tmp_path / "db" / "mitdb"
    folder.mkdir(parents=True)
    for ending in (".hea", ".dat", ".atr"):
        path = os.path.join(DATA, "100s" + ending)
        if not os.path.exists(path):
            pytest.skip("100s is not among the shared recordings")
        (folder / ("100s" + ending)).write_bytes(open(path, "rb").read())
    monkeypatch.setenv("WFDB", f"/nowhere {tmp_path / 'db'}")
    monkeypatch.chdir(tmp_path)
    assert rheo.rdrecord("mitdb/100s", sampto=10).sig_name == ["MLII", "V5"]
    assert rheo.rdann("mitdb/100s", "atr", sampto=400).symbol == ["+", "N", "N"]
    with pytest.raises(FileNotFoundError, match="record 'mitdb/nothing' was not found"):
        rheo.rdrecord("mitdb/nothing")


def test_bad_ranges_and_channels_are_refused_with_the_reason():
    record = shared_records()[0]
    length = rheo.read_header(record).frames
    for arguments, reason in [
            (dict(sampfrom=-1), "sampfrom must not be negative"),
            (dict(sampto=length + 1), f"sampto {length + 1} is past the end"),
            (dict(sampfrom=5, sampto=5), "must be after sampfrom"),
            (dict(channels=[9]), "channel 9 is not one of the record's")]:
        with pytest.raises(ValueError, match=reason):
            rheo.rdrecord(record, **arguments)


def test_a_base_time_and_date_not_of_the_format_are_refused_with_the_reason(tmp_path):
    record = write_frames_record(tmp_path)
    header = tmp_path / "frames.hea"
    header.write_text(header.read_text().replace("10:20:30.5 01/02/2003", "10:2x:30 1/2"))
    with pytest.raises(rheo.RecordError, match=r"'10:2x:30' '1/2' .* not HH:MM:SS and DD/MM/YYYY"):
        rheo.rdrecord(record)
