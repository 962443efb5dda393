"""A test bench in pytest: each test plays a signal on the simulator and checks what it played.

Run it against a simulator (real or `rheo-devsim`) with pytest:

    RHEO_DEV_DIR=... RHEO_LOCK_DIR=... pytest examples/python/test_bench.py

RHEO_BENCH_PORT names the port (default: the first simulator found).
"""
import os

import numpy as np
import pytest

import rheo


@pytest.fixture(scope="module")
def sim():
    port = os.environ.get("RHEO_BENCH_PORT")
    try:
        simulator = rheo.connect(port=int(port) if port else None, timeout=5.0)
    except rheo.DeviceNotFound as error:
        pytest.skip(str(error))
    with simulator:
        yield simulator


@pytest.mark.parametrize("millivolts", [-2.0, 0.0, 1.0])
def test_a_fixed_voltage_reaches_every_lead_it_drives(sim, millivolts):
    run = sim.play(rheo.fixed(millivolts))
    assert run.wait(timeout=10)
    played = run.values()
    assert len(played) == 1000
    # I, II and V1..V6 are driven directly; the derived limb leads follow from I and II.
    direct = played[:, [0, 1, 6, 7, 8, 9, 10, 11]]
    np.testing.assert_allclose(direct, millivolts)


def test_the_calibration_signal_plays_as_previewed(sim):
    record = rheo.cal(1.0, 1.0)
    batches = []
    run = sim.play(record, on_values=batches.append)
    if not run.wait(timeout=2.5):
        run.stop()
    played = np.concatenate([b.values for b in batches])
    np.testing.assert_array_equal(played, record.preview(seconds=len(played) / record.rate))
    assert set(np.unique(played[:, 1])) <= {0.0, 1.0}
