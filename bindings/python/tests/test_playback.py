"""Playing on rheo-devsim: what is played equals the preview, stop, loop, batches on the
library's thread, callbacks that raise, stop or wait, an unplug during wait(), and leaving the
with block while values still arrive."""
import threading
import time

import numpy as np
import pytest

import rheo
from rheo import _rheo


def test_the_values_played_equal_the_preview(sim, short_record):
    for source, start in [(short_record[0], 0), (short_record[0], 1), ("fixed:1.5", 0)]:
        record = rheo.load(source)
        run = sim.play(record, start=start)
        assert run.wait(timeout=10)
        expected = record.preview(start=start)
        np.testing.assert_array_equal(run.values(), expected, err_msg=source)
        np.testing.assert_allclose(run.record_times(),
                                   start + np.arange(len(expected)) / record.rate)
        assert not run.running and not _rheo.is_outputting()


def test_stop_ends_an_endless_output(sim):
    run = sim.play(rheo.sine(1, 1))
    assert not run.wait(timeout=0.3) and run.running
    run.stop()
    assert run.wait(timeout=0) and not _rheo.is_outputting()
    played = len(run.values())
    assert played > 0
    time.sleep(0.1)
    assert len(run.values()) == played
    assert sim.devsim.stop()["messages"]["stop"] >= 1


def test_loop_plays_the_record_again_from_the_start(sim, short_record):
    record = rheo.load(short_record[0])
    run = sim.play(record, loop=True)
    assert not run.wait(timeout=2.5)  # 1.5 s long: still playing its second pass
    run.stop()
    times, values = run.record_times(), run.values()
    wraps = np.flatnonzero(np.diff(times) < 0)
    assert len(wraps) >= 1 and wraps[0] + 1 == record.samples
    second = values[record.samples:]
    np.testing.assert_array_equal(second, values[: len(second)])


def test_values_reach_the_callback_in_batches_on_the_library_thread(sim):
    batches, threads = [], set()

    def on_values(batch):
        threads.add(threading.get_ident())
        batches.append(batch)
    run = sim.play(rheo.fixed(0.5), on_values=on_values, batch=0.05)
    assert run.wait(timeout=10)
    assert threading.get_ident() not in threads and len(threads) == 1
    assert [b.last for b in batches] == [False] * (len(batches) - 1) + [True]
    assert all(len(b.values) == 50 for b in batches[:-1]) and len(batches[-1].values) <= 50
    for b in batches:
        assert b.values.shape == (len(b.record_time), 12) and len(b.output_time) == len(b.record_time)
    np.testing.assert_array_equal(np.concatenate([b.values for b in batches]), run.values())
    np.testing.assert_array_equal(np.concatenate([b.record_time for b in batches]),
                                  run.record_times())


def test_keep_false_keeps_no_values_but_still_calls_back(sim):
    count = []
    run = sim.play(rheo.fixed(0.5), on_values=lambda b: count.append(len(b.values)), keep=False)
    assert run.wait(timeout=10)
    assert run.values().shape == (0, 12) and sum(count) == 1000


def test_an_exception_in_the_callback_stops_the_output_and_is_raised_by_wait(sim):
    calls = []

    def on_values(batch):
        calls.append(batch)
        if len(calls) == 2:
            raise ZeroDivisionError("bad batch")
    run = sim.play(rheo.sine(1, 1), on_values=on_values, batch=0.02)
    with pytest.raises(rheo.CallbackError, match="ZeroDivisionError: bad batch") as raised:
        run.wait(timeout=10)
    assert isinstance(raised.value.__cause__, ZeroDivisionError)
    assert raised.value.__cause__.__traceback__ is not None
    assert not _rheo.is_outputting() and len(calls) == 2
    # The simulator stays usable.
    assert sim.play(rheo.fixed(0.1)).wait(timeout=10)


def test_an_error_nobody_waited_for_is_raised_when_the_with_block_ends(devsim):
    simulator = devsim()
    with pytest.raises(rheo.CallbackError, match="KeyError"):
        with rheo.connect(port=simulator.port) as sim:
            sim.play(rheo.sine(1, 1), on_values=lambda b: {}["missing"])
            time.sleep(0.5)
    assert not _rheo.is_outputting()


def test_a_callback_may_stop_its_own_run(sim):
    holder, calls = {}, []

    def on_values(batch):
        calls.append(len(batch.values))
        if "run" in holder and len(calls) >= 3:
            holder["run"].stop()
    holder["run"] = run = sim.play(rheo.sine(1, 1), on_values=on_values, batch=0.02)
    assert run.wait(timeout=10)
    assert not _rheo.is_outputting()
    settled = len(calls)
    time.sleep(0.2)
    assert len(calls) == settled


def test_wait_inside_the_callback_is_refused_not_a_deadlock(sim):
    holder = {}

    def on_values(batch):
        if "run" in holder:
            holder["run"].wait()
    holder["run"] = run = sim.play(rheo.sine(1, 1), on_values=on_values)
    with pytest.raises(rheo.CallbackError, match="cannot be called inside its own on_values"):
        run.wait(timeout=10)


def test_a_device_unplugged_during_wait_raises(devsim):
    simulator = devsim("--unplug-after", "1.5")
    with rheo.connect(port=simulator.port) as sim:
        run = sim.play(rheo.sine(1, 1))
        with pytest.raises(rheo.DeviceLost, match=f"{simulator.node} was lost while playing 'sine:1:1'"):
            run.wait(timeout=20)
        assert not sim.connected
        assert len(run.values()) > 0


def test_loading_during_a_run_stops_it(sim):
    run = sim.play(rheo.sine(1, 1))
    time.sleep(0.2)
    rheo.fixed(1.0)
    assert run.wait(timeout=1) and not _rheo.is_outputting()


def test_a_new_play_stops_the_run_before_it(sim):
    first = sim.play(rheo.sine(1, 1))
    second = sim.play(rheo.fixed(0.2))
    assert first.wait(timeout=0) and second.wait(timeout=10)
    np.testing.assert_array_equal(second.values(), rheo.fixed(0.2).preview())


def test_leaving_the_with_block_while_callbacks_run(devsim):
    simulator = devsim()
    calls = []

    def slow(batch):
        calls.append(1)
        time.sleep(0.05)
    with rheo.connect(port=simulator.port) as sim:
        run = sim.play(rheo.sine(5, 1), on_values=slow, batch=0.02)
        time.sleep(0.3)
    settled = len(calls)
    time.sleep(0.2)
    assert settled > 0 and len(calls) == settled and not run.running


def test_refused_plays_say_why(sim, short_record):
    record = rheo.load(short_record[0])
    for arguments, reason in [({"start": 2}, "past the end"), ({"start": 0.5}, "whole number"),
                              ({"batch": 0}, "batch")]:
        with pytest.raises(ValueError, match=reason):
            sim.play(record, **arguments)


def test_a_callback_may_load_and_preview_while_the_next_play_starts(sim):
    record = rheo.fixed(0.5)
    previews = []

    def on_values(batch):
        previews.append(record.preview(seconds=0.01).shape)
    sim.play(rheo.sine(1, 1), on_values=on_values, batch=0.02)
    time.sleep(0.2)
    run = sim.play(rheo.fixed(0.2))
    assert run.wait(timeout=10) and previews and previews[0] == (10, 12)


def test_a_run_the_device_reports_as_starved_says_so(devsim):
    # The device's requests reach the host 400 ms late: it runs dry with every packet.
    slow = devsim("--status-report", "20", "--request-delay", "400")
    healthy = devsim("--status-report", "20")
    with rheo.connect(port=slow.port, timeout=5.0) as sim:
        starved = sim.play(rheo.sine(1, 1))
        time.sleep(1.5)
        assert starved.underruns > 0
        starved.stop()
        sim.play(rheo.sine(1, 1)).stop()
        assert starved.underruns > 0, "kept after the next run started"
    with rheo.connect(port=healthy.port, timeout=5.0) as sim:
        run = sim.play(rheo.load("fixed:1"))
        assert run.wait(timeout=10)
        assert run.underruns == 0, "the empty FIFO after the record's end is no underrun"
