"""A test bench in pytest, on the package's plugin: each test plays a signal on the simulator
and checks what it played, and a test plan becomes a test per step.

    pytest -p rheo.pytest examples/python/test_bench.py --rheo-virtual     # on rheo-devsim
    pytest -p rheo.pytest examples/python/test_bench.py --rheo-port 0      # on ttyACM0

(-p rheo.pytest is not needed once the package is installed: it registers the plugin.)
"""
import numpy as np
import pytest

import rheo


@pytest.mark.parametrize("millivolts", [-2.0, 0.0, 1.0])
def test_a_fixed_voltage_reaches_every_lead_it_drives(simulator, played, millivolts):
    run = simulator.play(rheo.fixed(millivolts))
    assert run.wait(timeout=10)
    played.all(run)  # equal to the preview, no underruns, no clipping
    # I, II and V1..V6 are driven directly; the derived limb leads follow from I and II.
    direct = run.values()[:, [0, 1, 6, 7, 8, 9, 10, 11]]
    assert len(direct) == 1000
    np.testing.assert_allclose(direct, millivolts)


def test_the_calibration_signal_plays_as_previewed(simulator, played):
    record = rheo.cal(1.0, 1.0)
    run = simulator.play(record)
    if not run.wait(timeout=2.5):
        run.stop()
    played.equals_preview(run)
    assert set(np.unique(run.values()[:, 1])) <= {0.0, 1.0}


@pytest.mark.rheo_plan("../plans/monitor-check.toml",
                       answers="../plans/monitor-check.answers.toml")
def test_the_monitor_check(rheo_step):
    # Each step of the plan is a test of its own; its evidence is in --junitxml.
    assert rheo_step.played_seconds >= rheo_step.seconds
