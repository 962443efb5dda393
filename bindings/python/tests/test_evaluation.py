"""The comparison from Python: rheo.bxb and rheo.sumstats print what the field's bxb and sumstats
print for the same files (written by rheo.write_annotations), and bad input is refused with the
reason."""
import os
import shutil
import subprocess

import pytest

import rheo
from conftest import DATA, data_file

PEERS = os.path.join(DATA, "..", "..", "peers", "wfdb")


def peer(folder, *args):
    if not os.path.exists(os.path.join(PEERS, "bin", args[0])):
        if os.environ.get("RHEO_REQUIRE_RECORDINGS") == "1":
            pytest.fail(f"the peer {args[0]} is not in {PEERS}")
        pytest.skip(f"the peer {args[0]} is not in {PEERS}")
    lib = os.path.join(folder, "lib")
    if not os.path.exists(lib):  # the peers' library link may have been copied as a plain file
        os.mkdir(lib)
        os.symlink(os.path.abspath(os.path.join(PEERS, "lib", "libwfdb.so.10.7")),
                   os.path.join(lib, "libwfdb.so.10"))
    env = dict(os.environ, WFDB=".", LD_LIBRARY_PATH=lib)
    return subprocess.run([os.path.join(PEERS, "bin", args[0]), *args[1:]], cwd=folder, env=env,
                          capture_output=True, text=True, check=True).stdout


@pytest.fixture
def record(tmp_path):
    for ending in (".hea", ".dat", ".atr"):
        shutil.copy(data_file("100s" + ending), tmp_path)
    reference = rheo.read_annotations(str(tmp_path / "100s.atr"))
    beats = [(int(a["time"]), "A" if a["type"] == 8 else "N") for a in reference
             if a["type"] in (1, 8)]
    # a missed beat, a late one, a relabelled one: each shows in the matrix
    samples = [s + (70 if k == 20 else 0) for k, (s, _) in enumerate(beats) if k != 10]
    labels = ["V" if k == 30 else label for k, (_, label) in enumerate(beats) if k != 10]
    rheo.write_annotations(tmp_path / "100s.tst", samples, labels)
    return tmp_path


def test_reports_equal_the_peers(record):
    folder = str(record)
    for sveb, option in [(False, "-s"), (True, "-S")]:
        result = rheo.bxb(record / "100s", ref="atr", test="tst", start=0, sveb=sveb)
        assert result.report == peer(folder, "bxb", "-r", "100s", "-a", "atr", "tst", "-f", "0",
                                     option, "-")
        # missed: beat 10 and the late beat 20, which is an extra beat too
        assert (result.matrix["N"]["o"], result.matrix["O"]["n"], result.matrix["N"]["v"]) == (2, 1, 1)
    results = [rheo.bxb(record / "100s", test=t, start=s, sveb=True)
               for t, s in [("tst", 0), ("tst", 10), ("atr", 0)]]
    for name in ("p1", "p2"):
        if os.path.exists(record / name):
            os.remove(record / name)
    for start in ("0", "10"):
        peer(folder, "bxb", "-r", "100s", "-a", "atr", "tst", "-f", start, "-L", "p1", "p2")
    peer(folder, "bxb", "-r", "100s", "-a", "atr", "atr", "-f", "0", "-L", "p1", "p2")
    assert rheo.sumstats(results) == peer(folder, "sumstats", "p1")
    assert rheo.sumstats(results, shutdown=True) == peer(folder, "sumstats", "p2")


def test_bad_input_is_refused_with_its_reason(record):
    rheo.write_annotations(record / "100s.rhy", [18], [28])  # a rhythm change, no beat
    with pytest.raises(rheo.RecordError, match="holds no beat annotations"):
        rheo.bxb(record / "100s", test="rhy", start=0)
    with pytest.raises(rheo.RecordError, match="at or past its end"):
        rheo.bxb(record / "100s", test="tst")  # the standard start, 5:00, is past 100s's end
    with pytest.raises(rheo.RecordError, match="window must be above 0"):
        rheo.bxb(record / "100s", test="tst", start=0, window=0)
    with pytest.raises(rheo.RecordError, match="not a beat label"):
        rheo.write_annotations(record / "100s.bad", [1, 2], ["N", "x"])
    with pytest.raises(rheo.RecordError, match="comes before"):
        rheo.write_annotations(record / "100s.bad", [5, 4])
    assert not os.path.exists(record / "100s.bad")
