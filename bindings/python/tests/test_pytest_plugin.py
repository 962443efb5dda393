"""The pytest plugin (rheo.pytest) in pytest runs of its own (pytester, each in a fresh
interpreter, as the library drives one simulator a process): each fixture against rheo-devsim,
the assert helpers' failures, and a test plan made a test per step with --junitxml."""
import os
import xml.etree.ElementTree as ElementTree

import pytest

from test_plans import PLAN

pytest_plugins = ["pytester"]


def run(pytester, *arguments):
    return pytester.runpytest_subprocess("-p", "rheo.pytest", "-p", "no:cacheprovider",
                                         *arguments)


def test_the_fixtures_play_on_a_virtual_simulator(pytester):
    pytester.makepyfile(test_bench="""
        import os
        import rheo

        def test_simulator(simulator, played):
            assert simulator.virtual is not None and simulator.connected
            assert os.environ["RHEO_DEV_DIR"].startswith(os.path.dirname(simulator.virtual.capture_path))
            run = simulator.play(rheo.fixed(1))
            assert run.wait(timeout=10)
            played.all(run)

        def test_virtual_simulator(virtual_simulator):
            with rheo.connect(port=virtual_simulator.port) as sim:
                run = sim.play(rheo.cal(1, 1))
                run.wait(timeout=1)
                run.stop()
            assert virtual_simulator.capture().count("\\n") > 100
            summary = virtual_simulator.summary()
            assert summary["messages"]["start"] == 1 and summary["samples_played"] > 100, summary

        def test_a_test_without_a_plan_has_no_step(rheo_step):
            assert rheo_step is None
    """)
    result = run(pytester, "--rheo-virtual")
    result.assert_outcomes(passed=3)
    result.stdout.fnmatch_lines(["rheo: virtual simulators (rheo-devsim) in *"])


def test_the_assert_helpers_say_what_differs(pytester):
    pytester.makepyfile(test_helpers="""
        import rheo

        def test_clipping(simulator, played):
            run = simulator.play(rheo.fixed(9))  # the chest outputs carry a third of I and II
            assert run.wait(timeout=10)
            played.equals_preview(run)
            played.no_underruns(run)
            played.no_clipping(run)

        def test_preview(simulator, played):
            run = simulator.play(rheo.fixed(1))
            assert run.wait(timeout=10)
            run.record = rheo.fixed(2)
            played.equals_preview(run)

        def test_underruns(simulator, played):
            run = simulator.play(rheo.fixed(1))
            assert run.wait(timeout=10)
            run._underruns = 3
            played.no_underruns(run)
    """)
    result = run(pytester, "--rheo-virtual")
    result.assert_outcomes(failed=3)
    result.stdout.fnmatch_lines([
        "*AssertionError: 'fixed:9': 1000 samples left the device's output range*V1*",
        "*AssertionError: 1000 samples of 'fixed:2' differ from the preview; the first at "
        "sample 0, lead I: played 1.0 mV, preview 2.0 mV",
        "*AssertionError: the device reported 3 underruns while playing 'fixed:1'*",
    ], consecutive=False)


def test_a_plan_marker_gives_a_result_per_step(pytester):
    if not os.environ.get("RHEO_CLI_BIN"):
        pytest.skip("RHEO_CLI_BIN is not set")
    pytester.makefile(".toml", plan=PLAN)
    pytester.makepyfile(test_plan="""
        import pytest

        @pytest.mark.rheo_plan("plan.toml", answers={2: 1.0, 3: "no"})
        def test_bench(rheo_step):
            assert rheo_step.verdict == "pass"
    """)
    result = run(pytester, "--rheo-virtual", "--junitxml=results.xml", "-v")
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines(["*step3-builtin:ANE20000*FAILED*",
                                 "*step 3 (builtin:ANE20000) failed: check: Alarm?: 'no' (expected yes)*"],
                                consecutive=False)
    cases = ElementTree.parse(pytester.path / "results.xml").getroot().iter("testcase")
    properties = {case.get("name"): {p.get("name"): p.get("value") for p in case.iter("property")}
                  for case in cases}
    assert sorted(properties) == ["test_bench[step1-cal:1:1]", "test_bench[step2-fixed:1]",
                                  "test_bench[step3-builtin:ANE20000]"]
    step1 = properties["test_bench[step1-cal:1:1]"]
    assert step1["verdict"] == "pass" and step1["codes"].startswith("pass: ")
    assert "captured slots equal the prediction" in step1["codes"]


def test_a_refused_plan_fails_with_its_reason(pytester):
    if not os.environ.get("RHEO_CLI_BIN"):
        pytest.skip("RHEO_CLI_BIN is not set")
    pytester.makefile(".toml", plan='title = "x"\n[[step]]\nsource = "nothing:1"\nseconds = 1\n')
    pytester.makepyfile(test_plan="""
        import pytest

        @pytest.mark.rheo_plan("plan.toml")
        def test_bench():
            pass
    """)
    result = run(pytester, "--rheo-virtual")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*the plan was not played: *plan.toml:3: source 'nothing:1' is neither a known kind*"])


def test_the_fallback_is_virtual_only_without_a_device_node(pytester, monkeypatch, tmp_path):
    pytester.makepyfile(test_nothing="def test_nothing():\n    pass\n")
    devices = tmp_path / "devices"
    devices.mkdir()
    monkeypatch.setenv("RHEO_DEV_DIR", str(devices))
    run(pytester, "--rheo-virtual=fallback").stdout.fnmatch_lines(
        ["rheo: virtual simulators (rheo-devsim) in *"])
    (devices / "ttyACM0").write_text("")  # a node: the real simulator is meant
    run(pytester, "--rheo-virtual=fallback").stdout.fnmatch_lines(
        ["rheo: the simulator on the first port found"])
    run(pytester, "--rheo-port", "3").stdout.fnmatch_lines(["rheo: the simulator on ttyACM3"])
