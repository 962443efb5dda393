"""`rheo serve` as a bench operator uses it all day, over HTTP against rheo-devsim: the record
browser's facts, a seek by time text, a lead remap, the noise stress test, the run log, and a test
plan run with its checks answered through the API."""
import csv
import io
import json
import os
import struct
import tempfile
import time
import unittest

from serve_harness import Bench, LeadStream, wait_for

RATE = 250
SECONDS = 8


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def staircase_record(folder):
    """stairs.hea: 8 s at 250/s of two signals, II a staircase of 0.5 mV per second (100 ADC units
    at gain 200: second s holds s * 0.5 mV), V5 a constant 1 mV."""
    frames = [(second * 100, 200) for second in range(SECONDS) for _ in range(RATE)]
    write(os.path.join(folder, "stairs.dat"), b"".join(struct.pack("<2h", *f) for f in frames))
    write(os.path.join(folder, "stairs.hea"),
          "stairs 2 %d %d\nstairs.dat 16 200 16 0 0 0 0 II\nstairs.dat 16 200 16 0 0 0 0 V5\n"
          "# 61 F 1000 1000 x1\n# Sinus rhythm, test fixture\n" % (RATE, RATE * SECONDS))


# Two steps with a check each: a calibration pulse, then 2 s of the staircase from its third second.
BENCH_PLAN = """title = "Bench 3 check"
dut = "Monitor SN 1"
operator = "prompt"
[[step]]
source = "cal:1:1"
seconds = 2
check = { ask = "Pulse 10 mm high?", expect = "yes" }
[[step]]
source = "mit:stairs.hea"
start = "00:00:02"
seconds = 2
check = { ask = "Heart rate (bpm)", expect = 75, tolerance = 2 }
"""


def square_record(folder, name, label, period):
    """NAME.hea: 310 s at 100/s of one signal, a square wave of +-1 mV with period samples."""
    count = 100 * 310
    values = [200 if (i // (period // 2)) % 2 else -200 for i in range(count)]
    write(os.path.join(folder, name + ".dat"), struct.pack("<%dh" % count, *values))
    write(os.path.join(folder, name + ".hea"),
          "%s 1 100 %d\n%s.dat 16 200 16 0 0 0 0 %s\n" % (name, count, name, label))


class OperatorTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="rheo-operator-")
        self.records = os.path.join(self.work.name, "records")
        staircase_record(self.records)
        write(os.path.join(self.records, "plans", "bench.toml"), BENCH_PLAN)
        self.bench = Bench(records=self.records)

    def tearDown(self):
        self.bench.close()
        self.work.cleanup()

    def test_the_browser_lists_each_records_facts_the_builtins_presets_and_the_layout(self):
        code, sources = self.bench.request("GET", "/api/sources")
        self.assertEqual(code, 200)
        self.assertEqual(sources["records"], [{
            "source": "mit:stairs.hea", "kind": "mit", "path": "stairs.hea", "name": "stairs",
            "rate": RATE, "seconds": SECONDS, "signals": 2, "labels": ["II", "V5"],
            "comments": "61 F 1000 1000 x1; Sinus rhythm, test fixture"}])
        self.assertEqual(sources["plans"], ["plans/bench.toml"])
        builtin = sources["builtin"]
        self.assertEqual(builtin["seconds"]["ANE20000"], 10)
        self.assertIn("MA1_001", builtin["groups"]["CSE"])
        self.assertIn("CAL05000", builtin["groups"]["CTS"])
        self.assertEqual(builtin["groups"]["noise"], builtin["noises"])
        self.assertEqual(sorted(builtin["groups"]["CTS"] + builtin["groups"]["CSE"]), sorted(builtin["records"]))
        self.assertEqual(sources["leads"][:3], ["I", "II", "III"])
        layout = sources["layout"]
        self.assertEqual((layout["name"], layout["seconds"], len(layout["panels"])), ("3x4", 10, 13))
        rhythm = [p for p in layout["panels"] if p["rhythm"]]
        self.assertEqual([(p["lead"], p["start"], p["end"]) for p in rhythm], [(1, 0, 10)])
        # Every preset is a SOURCE the library takes; the checks are the command line's.
        self.assertIn("cal:1:1", [p["source"] for p in sources["presets"]])
        for preset in sources["presets"]:
            with self.subTest(preset["name"]):
                self.assertEqual(self.bench.request("POST", "/api/check", {"source": preset["source"]})[0], 200)
        cases = [("sine:0.001:1", "frequency 0.001 Hz"), ("rect:2000:1:1", "2000"), ("fixed:99:1", "fixed:99:1"),
                 ("mit:none.hea", "not in the records folder")]
        for source, reason in cases:
            with self.subTest(source):
                code, answer = self.bench.request("POST", "/api/check", {"source": source})
                self.assertIn(code, (400, 403))
                self.assertIn(reason, answer["error"])

    def test_a_start_time_plays_from_there_and_the_mapping_says_what_is_derived(self):
        bench = self.bench
        code, view = bench.request("POST", "/api/mapping", {"source": "mit:stairs.hea", "map": "V1=V5"})
        self.assertEqual(code, 200, view)
        self.assertEqual(view["signals"], [{"label": "II", "output": "II"}, {"label": "V5", "output": "V1"}])
        leads = {lead["lead"]: lead for lead in view["leads"]}
        self.assertEqual((leads["V1"]["signal"], leads["V5"]["signal"], leads["I"]["signal"]), (True, False, False))
        self.assertEqual(leads["aVF"]["derivation"], "= II, no I")
        self.assertEqual(view["description"], "II -> II, V5 -> V1, unmapped: I III aVR aVL aVF V2 V3 V4 V5 V6")

        stream = LeadStream(bench)
        code, answer = bench.play("mit:stairs.hea", start="00:00:05", map="V1=V5")
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["output"]["mapping"], view["description"])
        samples = []
        while len(samples) < RATE:
            samples += stream.batch()["samples"]
        stream.close()
        # The first second played is the record's sixth: 2.5 mV on II, V5's 1 mV on V1.
        first = samples[:RATE // 2]
        self.assertAlmostEqual(first[0]["RecordTime"], 5.0, delta=0.01)
        for sample in first:
            self.assertAlmostEqual(sample["values"][1], 2.5, delta=0.01)
            self.assertAlmostEqual(sample["values"][6], 1.0, delta=0.01)
        bench.request("POST", "/api/stop")
        # Something playing: reading a mapping would stop it, so it is refused.
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        code, answer = bench.request("POST", "/api/mapping", {"source": "mit:stairs.hea"})
        self.assertEqual((code, "Stop first" in answer["error"]), (409, True))
        self.assertTrue(bench.status()["output"]["playing"])

    def first_values(self, samples=50, **play):
        """Lead II of the first samples played of a source."""
        stream = LeadStream(self.bench)
        code, answer = self.bench.play("mit:signal.hea", start=305, **play)
        self.assertEqual(code, 200, answer)
        got = []
        while len(got) < samples:
            got += stream.batch()["samples"]
        stream.close()
        self.bench.request("POST", "/api/stop")
        return answer["output"], [round(s["values"][1], 3) for s in got[:samples]]

    def test_a_counted_loop_plays_the_record_so_many_times_and_ends(self):
        bench = Bench(["--speed", "8"])
        try:
            code, answer = bench.play("builtin:ANE20002", loop=True, loops=3)  # 5 s at 1000/s
            self.assertEqual(code, 200, answer)
            self.assertEqual((answer["output"]["loop"], answer["output"]["loop_limit"]), (True, 3))
            wait_for(lambda: bench.status()["output"]["end"] == "ended", 30, "the third play's end")
            output = bench.status()["output"]
            self.assertEqual((output["loops"], output["samples"]), (2, 15000))
            code, answer = bench.play("builtin:ANE20002", loops=2)
            self.assertEqual((code, "with \"loop\": true" in answer["error"]), (400, True))
        finally:
            bench.close()

    def test_the_noise_stress_test_mixes_a_record_of_the_folder_into_another(self):
        # The mix is clean for its first 300 s, then noisy: played from 305 s it differs from the
        # record alone.
        square_record(self.records, "signal", "II", 50)
        square_record(self.records, "noise", "II", 14)
        output, clean = self.first_values()
        self.assertEqual(set(clean), {-1.0, 1.0})
        output, mixed = self.first_values(noise_record="mit:noise.hea", snr=0)
        self.assertEqual((output["noise_test"], output["source"]), ("mit:noise.hea at 0 dB", "mit:signal.hea"))
        self.assertNotEqual(clean, mixed)
        self.assertGreater(max(abs(v) for v in mixed), 1.5)  # the noise adds to the square

    def test_the_run_log_has_every_output_in_the_form_of_play_log(self):
        bench = self.bench
        self.assertEqual(bench.play("mit:stairs.hea", start=1)[0], 200)
        wait_for(lambda: bench.status()["output"]["samples"] > 300, 10, "the record to play")
        bench.request("POST", "/api/stop")
        self.assertEqual(bench.play("cal:1:1")[0], 200)
        wait_for(lambda: bench.status()["output"]["samples"] > 100, 10, "the pulse to play")
        code, text = bench.request("GET", "/api/log.json")
        self.assertEqual(code, 200)
        log = json.loads(text) if isinstance(text, str) else text
        first, second = log["outputs"]
        # The keys of `rheo play --log`, then the panel's own.
        self.assertEqual(list(first)[:6], ["record", "start", "rate", "first_sample_time", "first_sample_unix",
                                           "samples_played"])
        self.assertEqual((first["record"], first["start"], first["rate"], first["client"], first["end"],
                          first["underruns"]), ("mit:stairs.hea", 1, RATE, "127.0.0.1", "stopped", 0))
        self.assertGreater(first["samples_played"], 300)
        self.assertAlmostEqual(first["seconds"], first["samples_played"] / RATE)
        self.assertLess(abs(first["first_sample_unix"] - time.time()), 60)
        self.assertEqual((second["record"], second["end"], second["underruns"]), ("cal:1:1", "", 0))
        code, text = bench.request("GET", "/api/log.csv")
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual([(r["record"], r["client"], r["end"]) for r in rows],
                         [("mit:stairs.hea", "127.0.0.1", "stopped"), ("cal:1:1", "127.0.0.1", "")])
        self.assertEqual(rows[0]["samples_played"], str(first["samples_played"]))
        self.assertEqual(rows[0]["first_sample_time"], first["first_sample_time"])
        # One output alone, as `rheo ann` reads a run log; numbers outside the log are refused.
        code, alone = bench.request("GET", "/api/log.json?output=1")
        self.assertEqual((code, alone["outputs"]), (200, [first]))
        for bad in ("0", "3", "x", "99999999999"):
            code, answer = bench.request("GET", "/api/log.json?output=" + bad)
            self.assertEqual((code, "from 1 to 2" in answer["error"]), (400, True), bad)

    def plan(self):
        return self.bench.request("GET", "/api/plan")[1]

    def run_plan(self, answers):
        """Starts the plan and answers each check as it is asked; the finished plan's view."""
        bench = self.bench
        code, view = bench.request("POST", "/api/plan/start", {"file": "plans/bench.toml", "operator": "Ann"})
        self.assertEqual(code, 200, view)
        self.assertEqual((view["phase"], view["title"], view["operator"]), ("running", "Bench 3 check", "Ann"))
        for step, answer in enumerate(answers, 1):
            wait_for(lambda: self.plan()["phase"] == "asking", 20, "the check of step %d" % step)
            view = self.plan()  # as a page that reloads finds it
            self.assertEqual((view["current"], view["steps"][step - 1]["state"]), (step, "current"))
            if step == 1:
                code, refused = bench.play("sine:1:1")
                self.assertEqual((code, "a test plan is running" in refused["error"]), (409, True))
                code, refused = bench.request("POST", "/api/plan/answer", {"step": 2, "answer": "75"})
                self.assertEqual((code, "step 1's check is being asked" in refused["error"]), (409, True))
            if step == 2:
                code, refused = bench.request("POST", "/api/plan/answer", {"step": 2, "answer": "fast"})
                self.assertEqual((code, "expects a number, not 'fast'" in refused["error"]), (400, True))
            code, view = bench.request("POST", "/api/plan/answer", {"step": step, "answer": answer})
            self.assertEqual(code, 200, view)
        wait_for(lambda: self.plan()["phase"] == "done", 30, "the end of the plan")
        return self.plan()

    def test_a_plan_runs_its_steps_asks_its_checks_and_offers_its_report(self):
        bench = self.bench
        view = self.run_plan(["yes", 74])
        self.assertEqual((view["passed"], view["end"]), (True, "completed"), view)
        self.assertEqual([(s["state"], s["answer"]) for s in view["steps"]], [("pass", "yes"), ("pass", "74")])
        check = [e for e in view["steps"][1]["evidence"] if e["name"] == "check"][0]
        self.assertEqual(check["text"], "Heart rate (bpm): '74' (expected 75 \u00b1 2)")
        code, results = bench.request("GET", "/api/plan/results.json")
        self.assertEqual(code, 200)
        self.assertEqual([s["verdict"] for s in results["steps"]], ["pass", "pass"])
        self.assertGreaterEqual(results["largest_gap_seconds"], 0)  # measured between the two steps
        code, junit = bench.request("GET", "/api/plan/results.xml")
        self.assertEqual((code, junit.count("<testcase ")), (200, 2))
        self.assertIn('attachment; filename="rheo-plan-results.xml"', bench.last_headers["Content-Disposition"])
        connection = bench.connect()
        connection.request("GET", "/api/plan/report.pdf", headers={"Host": bench.host,
                                                                    "Authorization": "Bearer " + bench.token})
        response = connection.getresponse()
        pdf = response.read()
        connection.close()
        if response.status == 409:  # built without cairo: the report says why
            self.assertIn(b"could not be drawn", pdf)
        else:
            self.assertEqual((response.status, pdf[:5]), (200, b"%PDF-"))
        # Each step and the plan's outputs are in the run log, started by the plan.
        code, log = bench.request("GET", "/api/log.json")
        self.assertEqual([(o["record"], o["client"]) for o in log["outputs"]],
                         [("cal:1:1", "plan"), ("mit:stairs.hea", "plan")])
        self.assertEqual(log["outputs"][1]["start"], 2)

        # A wrong answer fails its step and the run.
        view = self.run_plan(["no", 80])
        self.assertEqual([s["state"] for s in view["steps"]], ["fail", "fail"])
        self.assertFalse(view["passed"])

    def test_a_stop_ends_the_plan_and_the_rest_is_not_run(self):
        bench = self.bench
        self.assertEqual(bench.request("POST", "/api/plan/start", {"file": "plans/bench.toml", "operator": "Ann"})[0], 200)
        wait_for(lambda: bench.status()["output"]["samples"] > 50, 10, "the first step to play")
        code, _ = bench.request("POST", "/api/stop")
        self.assertEqual(code, 200)
        wait_for(lambda: self.plan()["phase"] == "done", 20, "the end of the plan")
        view = self.plan()
        self.assertEqual([s["state"] for s in view["steps"]], ["fail", "not run"])
        self.assertEqual(view["end"], "stopped from the panel during step 1")
        self.assertFalse(bench.status()["output"]["playing"])
        # The output is free again.
        self.assertEqual(bench.play("sine:1:1")[0], 200)

    def test_a_device_lost_mid_step_fails_the_step_and_ends_the_plan(self):
        write(os.path.join(self.records, "plans", "long.toml"),
              'title = "t"\n[[step]]\nsource = "sine:1:1"\nseconds = 20\n[[step]]\nsource = "cal:1:1"\nseconds = 1\n')
        self.bench.close()
        self.bench = Bench(records=self.records)
        code, view = self.bench.request("POST", "/api/plan/start", {"file": "plans/long.toml"})
        self.assertEqual(code, 200, view)
        wait_for(lambda: self.bench.status()["output"]["samples"] > 50, 10, "the first step to play")
        self.bench.unplug()
        wait_for(lambda: self.plan()["phase"] == "done", 30, "the end of the plan")
        view = self.plan()
        self.assertEqual((view["end"], [s["state"] for s in view["steps"]]),
                         ("device lost during step 1", ["fail", "not run"]))
        run = [e["text"] for e in view["steps"][0]["evidence"] if e["name"] == "run"]
        self.assertEqual(len(run), 1)
        self.assertIn("was lost while the step played", run[0])


if __name__ == "__main__":
    unittest.main()
