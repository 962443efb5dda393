"""Ctrl-C during run.wait(): a script sent SIGINT stops the output, frees the library and ends
with KeyboardInterrupt."""
import os
import signal
import subprocess
import sys
import textwrap
import time

SCRIPT = textwrap.dedent("""
    import sys
    import rheo
    from rheo import _rheo
    with rheo.connect(port=int(sys.argv[1]), timeout=5.0) as sim:
        run = sim.play(rheo.sine(1, 1))
        print("playing", flush=True)
        try:
            run.wait()
        except KeyboardInterrupt:
            print("interrupted outputting=%s" % _rheo.is_outputting(), flush=True)
            raise
""")


def test_ctrl_c_during_wait_stops_the_output(devsim):
    simulator = devsim()
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, str(simulator.port)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        assert child.stdout.readline() == "playing\n"
        # The script goes from its print into run.wait() at once; on a loaded machine a signal
        # sent at once could still land between the two.
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
    assert out == "interrupted outputting=False\n"
    assert "KeyboardInterrupt" in err and child.returncode != 0
    assert not os.path.exists(simulator.lock_file())
    messages = simulator.stop()["messages"]
    assert messages["stop"] >= 1 and messages["close"] >= 1
