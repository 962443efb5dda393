"""Connecting: identity, one simulator per process, the refusals and their reasons, and what
closing leaves behind."""
import os
import subprocess

import pytest

import rheo
from rheo import _rheo


def test_connect_identifies_the_simulator(devsim):
    # Without a block the serial comes from the model information ("TR...").
    for options, serial, bits in [((), "TA1605123", 12), (("--dac", "16"), "TA1605123", 16),
                                  (("--no-block",), "TR1605123", 12)]:
        simulator = devsim(*options)
        with rheo.connect(port=simulator.port, timeout=5.0) as sim:
            assert (sim.serial, sim.model, sim.dac_bits) == (serial, "RHEO 2.0", bits)
            assert sim.node == simulator.node and sim.connected
            assert sim.link_id == 42
            assert (sim.hw_info is None) == ("--no-block" in options)
        assert not sim.connected


def test_connect_without_a_port_finds_the_simulator_and_its_node(devsim):
    simulator = devsim()
    with rheo.connect(timeout=5.0) as sim:
        assert sim.port == simulator.port and sim.node == simulator.node


def test_one_simulator_per_process(sim, devsim):
    other = devsim()
    with pytest.raises(rheo.AlreadyConnected, match="already drives the simulator TA1605123"):
        rheo.connect(port=other.port, timeout=1.0)
    assert sim.connected


def test_leaving_the_with_block_frees_the_library(devsim):
    simulator = devsim()
    with rheo.connect(port=simulator.port) as sim:
        sim.play(rheo.sine(1, 1))
        assert os.path.exists(simulator.lock_file())
    assert not _rheo.is_outputting()
    assert not os.path.exists(simulator.lock_file())
    summary = simulator.stop()
    assert summary["messages"]["close"] >= 1
    with pytest.raises(rheo.DeviceError, match="closed"):
        sim.play(rheo.sine(1, 1))
    sim.close()  # harmless twice


def test_a_second_connect_after_close_works(devsim):
    simulator = devsim()
    rheo.connect(port=simulator.port).close()
    with rheo.connect(port=simulator.port) as sim:
        assert sim.connected


def test_a_port_may_be_named_by_a_link_to_its_node(devsim, tmp_path):
    simulator = devsim()
    link = tmp_path / "by-serial" / "TA1605123"
    link.parent.mkdir()
    link.symlink_to(os.path.join(os.environ["RHEO_DEV_DIR"], f"ttyACM{simulator.port}"))
    with rheo.connect(port=str(link)) as sim:
        assert sim.port == simulator.port and sim.connected
    # A text is a path, never read as a number.
    for missing in (tmp_path / "no-such-link", "0"):
        with pytest.raises(rheo.DeviceNotFound, match="No such file"):
            rheo.connect(port=missing, timeout=0.3)


def test_refused_connections_say_why(devsim, tmp_path):
    absent = 120
    with pytest.raises(rheo.DeviceNotFound, match=rf"ttyACM{absent} within 0.3 s: .*ttyACM{absent}: "
                                                  "no device node") as raised:
        rheo.connect(port=absent, timeout=0.3)
    assert raised.value.code == rheo.ErrorCode.TIMED_OUT

    held = devsim()
    holder = subprocess.Popen(["sleep", "60"])
    try:
        with open(held.lock_file(), "wb") as f:
            f.write(holder.pid.to_bytes(4, "little"))
        with pytest.raises(rheo.DeviceBusy, match=rf"ttyACM{held.port} is held by process {holder.pid}"):
            rheo.connect(port=held.port, timeout=1.0)
    finally:
        holder.kill()
        holder.wait()
        os.unlink(held.lock_file())

    planted = devsim()
    os.mkfifo(planted.lock_file())
    try:
        with pytest.raises(rheo.DeviceBusy, match="lock file of .* is not a regular file"):
            rheo.connect(port=planted.port, timeout=1.0)
    finally:
        os.unlink(planted.lock_file())

    silent = devsim("--silent")
    with pytest.raises(rheo.DeviceNotFound,
                       match="no simulator answered.*did not identify itself as the simulator"):
        rheo.connect(port=silent.port, timeout=0.5)


def test_bad_arguments_are_value_errors():
    for arguments, reason in [({"port": -1}, "port"), ({"port": 128}, "port"),
                              ({"port": 1.5}, "port"), ({"timeout": 0}, "timeout"),
                              ({"timeout": float("inf")}, "timeout")]:
        with pytest.raises(ValueError, match=reason):
            rheo.connect(**arguments)


def test_a_missing_device_folder_is_named(monkeypatch, tmp_path):
    # Read by the package at each connect; the library keeps the folder it read first.
    monkeypatch.setenv("RHEO_DEV_DIR", str(tmp_path / "absent"))
    with pytest.raises(rheo.DeviceNotFound, match="device directory .*absent.* does not exist"):
        rheo.connect(timeout=0.2)


def test_dac_codes(sim):
    sim.send_dac(2048)
    for code in (-1, 4096, 1.5, True):
        with pytest.raises(ValueError, match="DAC code"):
            sim.send_dac(code)
    summary = sim.devsim.stop()
    assert summary["messages"]["static_dac"] == 1 and len(summary["static_dac_codes"]) == 1
