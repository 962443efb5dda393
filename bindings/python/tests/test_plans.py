"""rheo.run_plan plays a test plan with `rheo run` on rheo-devsim and returns its verdicts: a
passing plan, a failing check, a plan refused with its line, and a process that holds the
simulator itself."""
import os
import re

import pytest

import rheo

PLAN = """title = "bench"
[[step]]
source = "cal:1:1"
seconds = 2
[[step]]
source = "fixed:1"
seconds = 1
check = { ask = "Level shown (mV)", expect = 1, tolerance = 0.1 }
[[step]]
source = "builtin:ANE20000"
seconds = 1
check = { ask = "Alarm?", expect = "yes" }
"""


@pytest.fixture
def plan(tmp_path):
    if not os.environ.get("RHEO_CLI_BIN"):
        pytest.skip("RHEO_CLI_BIN is not set")
    path = tmp_path / "plan.toml"
    path.write_text(PLAN)
    return path


def test_a_plan_plays_and_gives_each_steps_verdict(devsim, plan, tmp_path):
    simulator = devsim()
    junit = tmp_path / "results.xml"
    report = tmp_path / "report.pdf" if not rheo._rheo.pdf_unavailable() else None
    results = rheo.run_plan(plan, answers={2: 1.05, 3: "yes"}, junit=junit, report=report,
                            port=simulator.port, operator="me")
    assert [s.verdict for s in results] == ["pass"] * 3 and results.passed
    assert (results.end, results.exit_status, results.facts["operator"]) == ("completed", 0, "me")
    assert [s.source for s in results] == ["cal:1:1", "fixed:1", "builtin:ANE20000"]
    length = next(e for e in results[0].evidence if e.name == "length")
    assert length.passed and re.match(r"\d+ of 720 samples played", length.text)
    assert results[1].check["answer"] == "1.05"
    assert junit.read_text().count("<testcase") == 3
    assert report is None or report.read_bytes().startswith(b"%PDF")
    assert results.facts["serial_number"] and results[1].gap_before_seconds is not None


def test_a_failed_check_fails_its_step_and_the_run(devsim, plan):
    simulator = devsim()
    answer = 'no, "not" \\ \x7f é'  # passed on as written, whatever it holds
    results = rheo.run_plan(plan, answers={2: 2, 3: answer}, port=simulator.port)
    assert [s.verdict for s in results] == ["pass", "fail", "fail"]
    assert results[2].check["answer"] == answer
    assert not results.passed and results.exit_status == 1
    check = next(e for e in results[1].evidence if e.name == "check")
    assert not check.passed and "expected 1 ± 0.1" in check.text


def test_a_bad_plan_is_refused_with_its_line(plan):
    plan.write_text(PLAN.replace('source = "fixed:1"', 'source = "fixed:1"\ncolour = "red"'))
    with pytest.raises(rheo.PlanError, match=r"plan\.toml:7: unknown key 'colour' in step 2"):
        rheo.run_plan(plan, answers={2: 1, 3: "yes"})
    plan.write_text(PLAN)
    with pytest.raises(rheo.PlanError, match=r"plan\.toml:\d+: step 3 has a check, no answer"):
        rheo.run_plan(plan, answers={2: 1})


def test_a_process_that_drives_the_simulator_is_told_to_close_it(sim, plan):
    with pytest.raises(rheo.AlreadyConnected, match="connection of its own"):
        rheo.run_plan(plan, answers={2: 1, 3: "yes"})
