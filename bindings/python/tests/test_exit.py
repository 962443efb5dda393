"""A script's end with the library in odd states: a child forked after connect() exits without
touching the parent's device or threads, and an on_values callback that never returns holds up
neither close() nor the interpreter's exit; Ctrl-C during that wait stops the device first."""
import os
import signal
import subprocess
import sys
import textwrap

FORK = textwrap.dedent("""
    import os, sys
    import rheo
    sim = rheo.connect(port=int(sys.argv[1]), timeout=5.0)
    run = sim.play(rheo.sine(1, 1))
    child = os.fork()
    if child == 0:
        try:
            rheo.connect(port=int(sys.argv[1]), timeout=1.0)
        except rheo.DeviceError as error:
            print("child refused:", error, flush=True)
        sys.exit(0)  # the atexit close runs here too
    _, status = os.waitpid(child, 0)
    print("child status", status, flush=True)
    print("parent still playing", run.running, flush=True)
    sim.close()
""")

BLOCKED = textwrap.dedent("""
    import signal, sys, threading, time
    import rheo
    from rheo import _rheo
    # Started from a background job, Python would inherit SIGINT ignored and install no handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    entered = threading.Event()
    def say_soon(line):
        # Said 1 s into close(), which stops the output and then waits 2 s for the blocked
        # callback: a Ctrl-C sent on it lands in that wait, after the stop, which a loaded machine
        # once stretched past 0.3 s. (Asking the library whether it still outputs would queue
        # behind close()'s own calls.)
        threading.Timer(1.0, lambda: print(line, flush=True)).start()
    def on_values(batch):
        entered.set()
        threading.Event().wait()  # never returns
    sim = rheo.connect(port=int(sys.argv[1]), timeout=5.0)
    sim.play(rheo.sine(1, 1), on_values=on_values)
    entered.wait(10)
    print("blocked", flush=True)
    try:
        {action}
    except KeyboardInterrupt:
        print("interrupted outputting=%s" % _rheo.is_outputting(), flush=True)
        raise
    print("closed outputting=%s" % _rheo.is_outputting(), flush=True)
""")


def run_script(script, port, interrupt_after=()):
    """Runs script; with interrupt_after, sends SIGINT once it has printed those lines."""
    child = subprocess.Popen([sys.executable, "-c", script, str(port)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        for line in interrupt_after:
            assert child.stdout.readline() == line + "\n"
        if interrupt_after:
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
            raise AssertionError("the script never ended")
    return child.returncode, out, err


def test_a_forked_child_neither_connects_nor_touches_the_parents_device_at_exit(devsim):
    simulator = devsim()
    status, out, err = run_script(FORK, simulator.port)
    assert status == 0, err
    pid_line, status_line, playing_line = out.splitlines()
    assert pid_line.startswith("child refused: this process was forked from process ")
    assert pid_line.endswith(", which holds the connection: drive the simulator from that "
                             "process, or connect from a process started afresh.")
    assert status_line == "child status 0", err  # once: SIGSEGV in pthread_join at exit
    assert playing_line == "parent still playing True"
    assert not os.path.exists(simulator.lock_file())


def test_a_callback_that_never_returns_holds_up_neither_close_nor_exit(devsim):
    for action in ("sim.close()", "pass  # the interpreter's exit closes"):
        simulator = devsim()
        status, out, err = run_script(BLOCKED.format(action=action), simulator.port)
        assert status == 0, (action, err)
        assert out == "blocked\nclosed outputting=False\n" if action == "sim.close()" else \
            out == "blocked\nclosed outputting=True\n", (action, out)
        assert "RuntimeWarning: on_values has not returned" in err, (action, err)
        assert not os.path.exists(simulator.lock_file()), action
        messages = simulator.stop()["messages"]
        assert messages["stop"] >= 1 and messages["close"] >= 1, action


def test_ctrl_c_while_close_waits_for_a_blocked_callback_stops_the_device_first(devsim):
    simulator = devsim()
    script = BLOCKED.format(action="say_soon('closing'); sim.close()")
    status, out, err = run_script(script, simulator.port, interrupt_after=("blocked", "closing"))
    assert out == "interrupted outputting=False\n"
    assert "KeyboardInterrupt" in err and status != 0
    assert not os.path.exists(simulator.lock_file())
    messages = simulator.stop()["messages"]
    assert messages["stop"] >= 1
