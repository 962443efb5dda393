"""`rheo serve` over HTTP against rheo-devsim: every endpoint, what was played, each refusal."""
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from serve_harness import PORT, RHEO, Bench, LeadStream, wait_for

# The inverse of the 12-bit DAC scale and of the wiring of the eight output channels: channel 0 I,
# 1 II, channel k = 2..7 carries V(8 - k) as (V + (I + II) / 3) * CHEST_SCALE.
CHEST_SCALE = 0.592731022038923


def leads_of_codes(codes):
    mv = [(code - 2048) / 2000 * 5.0 for code in codes]
    i, ii = mv[0], mv[1]
    chest = {8 - k: mv[k] / CHEST_SCALE - (i + ii) / 3 for k in range(2, 8)}
    return [i, ii, ii - i, -(i + ii) / 2, i - ii / 2, ii - i / 2] + [chest[n] for n in range(1, 7)]


class ServeApiTest(unittest.TestCase):
    def setUp(self):
        self.records = os.path.join(os.environ.get("TMPDIR", "/tmp"), "rheo-serve-records-%d" % os.getpid())
        os.makedirs(os.path.join(self.records, "sub"), exist_ok=True)
        for name, text in [("a.hea", "a 1 1000 10\n"), ("sub/b.edf", ""), ("native.txt", "500\n1\nstart\nLead I\n100\n"),
                           ("aha.txt", "1\n2\n3\n"), ("notes.md", "")]:
            with open(os.path.join(self.records, name), "w") as f:
                f.write(text)
        outside = os.path.join(self.records, "..", "rheo-serve-outside-%d.hea" % os.getpid())
        with open(outside, "w") as f:
            f.write("secret 1 1000 10\n")
        self.outside = os.path.realpath(outside)
        link = os.path.join(self.records, "out.hea")
        if not os.path.islink(link):
            os.symlink(self.outside, link)
        self.bench = None

    def tearDown(self):
        if self.bench:
            self.bench.close()
        subprocess.run(["rm", "-rf", self.records, self.outside])

    def start(self, *devsim_args):
        self.bench = Bench(devsim_args, records=self.records)
        return self.bench

    def test_status_and_sources_describe_the_device_and_what_may_be_played(self):
        bench = self.start()
        device = bench.status()["device"]
        self.assertEqual((device["connected"], device["serial_number"], device["dac_bits"], device["model_number"]),
                         (True, "TA1605123", 12, 20))
        self.assertTrue(device["node"].endswith("/ttyACM%d" % PORT))
        self.assertEqual(device["calibration"]["found"], False)
        code, sources = bench.request("GET", "/api/sources")
        self.assertEqual(code, 200)
        # The link out of the folder and the file of no known kind are left out.
        self.assertEqual([(r["source"], r["kind"]) for r in sources["records"]],
                         [("mit:a.hea", "mit"), ("aha:aha.txt", "aha"), ("native:native.txt", "native"),
                          ("edf:sub/b.edf", "edf")])
        self.assertIn("ANE20000", sources["builtin"]["records"])
        self.assertIn("MA1_125", sources["builtin"]["records"])
        self.assertIn("BL_HF", sources["builtin"]["noises"])
        self.assertIn("sine:HZ:MV", [g["form"] for g in sources["generated"]])
        code, page = bench.request("GET", "/", token=False)
        self.assertEqual(code, 200)
        self.assertIn("/panel.js", page)
        for asset in ("/panel.js", "/panel.css"):
            self.assertEqual(bench.request("GET", asset, token=False)[0], 200)
        code, answer = bench.request("GET", "/api/nothing")
        self.assertEqual((code, answer["error"]), (404, "there is nothing at '/api/nothing'."))

    def test_play_loop_and_stop_reach_the_device(self):
        bench = self.start("--speed", "8", "--delay-report", "100")
        code, answer = bench.play("builtin:ANE20000", loop=True)
        self.assertEqual(code, 200, answer)
        self.assertTrue(answer["output"]["playing"])
        # ANE20000 is 10 s long: at 8 times the clock it loops within a couple of seconds.
        wait_for(lambda: bench.status()["output"]["loops"] >= 1, 20, "a loop")
        output = bench.status()["output"]
        self.assertEqual((output["source"], output["loop"], output["playing"]), ("builtin:ANE20000", True, True))
        self.assertGreater(output["delay"]["reports"], 0)
        code, answer = bench.request("POST", "/api/stop", {})
        self.assertEqual(code, 200)
        self.assertEqual((answer["output"]["playing"], answer["output"]["end"]), (False, "stopped"))
        code, svg = bench.request("GET", "/api/strip.svg")
        self.assertEqual(code, 200)
        self.assertIn("<svg", svg)
        self.assertIn("builtin:ANE20000", svg)
        self.assertIn("TA1605123", svg)
        # The title gives the span drawn: the last 10 s of the output, which looped past 10 s.
        span = re.search(r"(\d+):(\d\d):(\d\d\.\d+) to (\d+):(\d\d):(\d\d\.\d+) of the output", svg)
        self.assertIsNotNone(span, svg[:2000])
        start, end = [int(h) * 3600 + int(m) * 60 + float(sec) for h, m, sec in (span.groups()[:3], span.groups()[3:])]
        self.assertAlmostEqual(end - start, 10, delta=0.01)
        self.assertAlmostEqual(end, answer["output"]["output_time"], delta=0.05)
        # Played once to its end, a record ends by itself.
        code, answer = bench.play("builtin:CAL05000", start=8)
        self.assertEqual(code, 200, answer)
        time.sleep(0.3)  # the stopped output's closing report does not end the new one
        self.assertEqual(bench.status()["output"]["end"], "")
        wait_for(lambda: bench.status()["output"]["end"] == "ended", 20, "the end of the record")
        self.assertEqual(bench.stop_serve()[0], 128 + signal.SIGTERM)
        summary, slots = bench.stop_devsim()
        self.assertEqual(len(summary["start_commands"]), 2)
        self.assertGreater(summary["packets"], 0)
        self.assertGreater(summary["samples_played"], 10000)  # past the record's end: looped
        self.assertEqual(summary["malformed_packets"], 0)
        self.assertEqual(summary["messages"]["close"], 1)  # the device closed on SIGTERM

    def test_a_record_without_one_of_its_signal_files_plays_and_says_so(self):
        with open(os.path.join(self.records, "two.dat"), "wb") as f:
            f.write(bytes(2 * 2000))
        with open(os.path.join(self.records, "two.hea"), "w") as f:
            f.write("two 2 1000 2000\ntwo.dat 16 1000 16 0 0 0 0 II\ngone.dat 16 1000 16 0 0 0 0 V1\n")
        bench = self.start("--speed", "8")
        code, answer = bench.play("mit:two.hea")
        self.assertEqual(code, 200, answer)
        self.assertIn("two: signals V1 not read (signal file ", answer["output"]["notice"])
        self.assertIn("gone.dat: not found)", answer["output"]["notice"])
        code, answer = bench.play("builtin:ANE20000")
        self.assertEqual((code, answer["output"]["notice"]), (200, ""))

    def test_the_stream_carries_what_the_device_played(self):
        bench = self.start()
        stream = LeadStream(bench)
        self.assertEqual(bench.play("builtin:MA1_001")[0], 200)
        samples = []
        while len(samples) < 1500:
            samples += stream.batch()["samples"]
        stream.close()
        bench.request("POST", "/api/stop", {})
        bench.stop_serve()
        _, slots = bench.stop_devsim()
        times = [s["OutputTime"] for s in samples]
        self.assertEqual(times, sorted(times))
        compared = 0
        for sample in samples:
            index = round(sample["OutputTime"] * 1000)
            if index >= len(slots):
                continue
            expected = leads_of_codes(slots[index])
            for lead, (got, want) in enumerate(zip(sample["values"], expected)):
                self.assertAlmostEqual(got, want, delta=0.01, msg="lead %d at %.3f s" % (lead, sample["OutputTime"]))
            compared += 1
        self.assertGreater(compared, 1000)
        self.assertGreater(max(abs(v) for s in samples for v in s["values"]), 0.1)  # not a flat line

    def test_refusals_say_why_and_leave_the_server_running(self):
        bench = self.start()
        evil = {"Origin": "http://evil.example"}
        cases = [
            # (what, method, path, body, headers, token, status, words of the reason)
            ("no token", "POST", "/api/stop", {}, {}, False, 401, "carries no access token"),
            ("wrong token", "GET", "/api/status", None, {"Authorization": "Bearer " + "0" * 32}, False, 401,
             "not the one printed"),
            ("other page", "POST", "/api/play", {"source": "builtin:ANE20000"}, evil, True, 403, "'http://evil.example'"),
            ("rebound name", "GET", "/api/status", None, {"Host": "evil.example:%d" % bench.port}, True, 403,
             "Host header 'evil.example"),
            ("other port", "GET", "/", None, {"Host": "127.0.0.1:1"}, False, 403, "does not name this server"),
            ("no Host", "GET", "/api/status", None, {"Host": None}, True, 403, "does not name this server"),
            ("climbs out", "POST", "/api/play", {"source": "mit:../x.hea"}, {}, True, 403, "climbs out"),
            ("absolute", "POST", "/api/play", {"source": "mit:" + bench.dir + "/a.hea"}, {}, True, 403,
             "give it relative to the folder"),
            ("link out", "POST", "/api/play", {"source": "mit:out.hea"}, {}, True, 403, "link out of the records folder"),
            ("missing file", "POST", "/api/play", {"source": "edf:none.edf"}, {}, True, 403, "not in the records folder"),
            ("by name", "POST", "/api/play", {"source": "100s"}, {}, True, 400, "is a record name"),
            ("bad JSON", "POST", "/api/play", "{source:", {}, True, 400, "not a JSON object"),
            ("no source", "POST", "/api/play", {"loop": True}, {}, True, 400, "\"source\" is missing"),
            ("loop not bool", "POST", "/api/play", {"source": "autocal", "loop": "yes"}, {}, True, 400, "\"loop\""),
            ("unknown kind", "POST", "/api/play", {"source": "bogus:1"}, {}, True, 400, "bogus:1"),
            ("unknown built-in", "POST", "/api/play", {"source": "builtin:NOPE"}, {}, True, 422,
             "unknown built-in record 'NOPE'"),
            ("start negative", "POST", "/api/play", {"source": "autocal", "start": -1}, {}, True, 400, "whole number"),
            ("start fraction", "POST", "/api/play", {"source": "autocal", "start": 1.5}, {}, True, 400, "whole seconds"),
            ("start past end", "POST", "/api/play", {"source": "builtin:ANE20000", "start": 60}, {}, True, 400, "60"),
            ("frequency too high", "POST", "/api/play", {"source": "sine:500:1"}, {}, True, 400, "500"),
            ("noise body", "POST", "/api/noise", {"on": 1}, {}, True, 400, "{\"on\": true}"),
        ]
        for what, method, path, body, headers, token, status, reason in cases:
            with self.subTest(what):
                code, answer = bench.request(method, path, body, headers, token=token)
                self.assertEqual(code, status, answer)
                self.assertIn(reason, answer["error"])
        self.assertFalse(bench.status()["output"]["playing"])
        # A script without an Origin, and the page's own origin, are both let in.
        code, _ = bench.play("builtin:ANE20000", headers=None)
        self.assertEqual(code, 200)
        code, _ = bench.request("POST", "/api/stop", {}, {"Origin": "http://localhost:%d" % bench.port})
        self.assertEqual(code, 200)

    def test_refusals_speak_of_the_records_folder_and_the_page_not_of_paths_and_options(self):
        with open(os.path.join(self.records, "two.hea"), "w") as f:
            f.write("two 2 360 100\ntwo.dat 212 200 11 1024 0 0 0 MLII\ntwo.dat 212 200 11 1024 0 0 0 V5\n")
        with open(os.path.join(self.records, "two.dat"), "wb") as f:
            f.write(bytes(150))
        with open(os.path.join(self.records, "gone.toml"), "w") as f:
            f.write('title = "t"\n[[step]]\nsource = "mit:sub/gone.hea"\nseconds = 1\n')
        bench = self.start()
        root = os.path.realpath(self.records)
        cases = [
            # (what, method, path, body, status, the whole sentence)
            ("unknown signal", "POST", "/api/play", {"source": "mit:two.hea", "map": "II=XX"}, 400,
             "the lead mapping: 'XX' is not a signal of the record; its signals are 'MLII', 'V5'."),
            ("mapping form", "POST", "/api/mapping", {"source": "mit:two.hea", "map": "garbage"}, 400,
             "the lead mapping expects LEAD=SIGNAL pairs separated by commas, such as II=MLII,V1=V5, "
             "not 'garbage'."),
            ("start past end", "POST", "/api/play", {"source": "mit:two.hea", "start": 5}, 400,
             "the start at 5 is past the end of 'mit:two.hea', which lasts 0.139 s."),
            ("no signal file", "POST", "/api/play", {"source": "mit:a.hea"}, 422, "a.hea: no signal stored in a file."),
            ("missing record", "POST", "/api/check", {"source": "mit:sub/none.hea"}, 403,
             "'sub/none.hea' is not in the records folder."),
            ("plan's source", "POST", "/api/plan/start", {"file": "gone.toml"}, 400, None),
        ]
        for what, method, path, body, status, sentence in cases:
            with self.subTest(what):
                code, answer = bench.request(method, path, body)
                self.assertEqual(code, status, answer)
                if sentence is not None:
                    self.assertEqual(answer["error"], sentence)
                self.assertNotIn(root, answer["error"])
                self.assertNotIn(self.records, answer["error"])
                self.assertNotRegex(answer["error"], r"(^|\s)--[a-z]")
        code, answer = bench.request("POST", "/api/plan/start", {"file": "gone.toml"})
        self.assertIn("sub/gone.hea", answer["error"])

    def test_a_post_without_a_body_or_its_length_is_answered(self):
        bench = self.start()
        self.assertEqual(bench.play("builtin:ANE20000", loop=True)[0], 200)
        # As `curl -X POST` sends it: neither Content-Length nor a body, the connection kept open.
        code, head, body = bench.raw(("POST /api/stop HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                                      "\r\nGET /api/status HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                                      "Connection: close\r\n\r\n" % (bench.host, bench.token, bench.host,
                                                                     bench.token)).encode())
        self.assertEqual(code, 200, head)
        self.assertEqual(body.count(b"HTTP/1.1 200"), 1)  # the status after it, on the same connection
        self.assertFalse(bench.status()["output"]["playing"])

    def test_an_unplug_and_a_replug_show_in_the_status(self):
        bench = self.start()
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        bench.unplug()
        # The run may end before the device's loss is noticed: connected then is not back.
        ended = wait_for(lambda: (lambda s: s if s["lost_run"] else None)(bench.status()), 15, "the run's end")
        self.assertFalse(ended["lost_run"]["back"])
        lost = wait_for(lambda: (lambda s: s if not s["device"]["connected"] else None)(bench.status()), 15,
                        "the unplug")
        self.assertEqual(lost["device"]["losses"], 1)
        self.assertEqual((lost["output"]["playing"], lost["output"]["end"]), (False, "lost"))
        code, answer = bench.play("sine:1:1")
        self.assertEqual((code, answer["error"]), (409, "no simulator is connected."))
        self.assertEqual((lost["device"]["state"], lost["lost_run"]["source"]), ("lost", "sine:1:1"))
        bench.replug()
        back = wait_for(lambda: (lambda s: s if s["device"]["connected"] else None)(bench.status()), 15, "the replug")
        self.assertEqual((back["device"]["connects"], back["device"]["serial_number"]), (2, "TA1605123"))
        # Not resumed by default, and the lost run stays shown until the next start.
        self.assertEqual((back["output"]["playing"], back["lost_run"]["source"], back["lost_run"]["back"]),
                         (False, "sine:1:1", True))
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        self.assertIsNone(bench.status()["lost_run"])

    def test_a_looping_run_a_loss_cut_off_plays_on_from_where_it_was_when_asked(self):
        bench = self.start()
        code, answer = bench.request("POST", "/api/settings", {"resume_loop": True})
        self.assertEqual((code, answer["settings"]), (200, {"resume_loop": True}))
        code, answer = bench.request("POST", "/api/settings", {"resume": True})
        self.assertEqual((code, answer["error"]), (400, 'the settings are {"resume_loop": true or false}, not "resume".'))
        self.assertEqual(bench.play("builtin:ANE20000", loop=True)[0], 200)
        wait_for(lambda: bench.status()["output"]["samples"] > 1000, 15, "a second played")
        bench.unplug()
        wait_for(lambda: not bench.status()["device"]["connected"], 15, "the unplug")
        bench.replug()
        # The lost run is forgotten as soon as it plays on: the log keeps where it was cut off.
        resumed = wait_for(lambda: (lambda s: s if s["output"]["client"].endswith(" (resumed)") else None)(
            bench.status()), 15, "the resume")
        self.assertIsNone(resumed["lost_run"])
        first, second = bench.request("GET", "/api/log.json")[1]["outputs"]
        self.assertEqual((first["end"], second["record"], second["client"]),
                         ("lost", "builtin:ANE20000", "127.0.0.1 (resumed)"))
        output = resumed["output"]
        self.assertEqual((output["source"], output["loop"], output["playing"]), ("builtin:ANE20000", True, True))
        self.assertEqual(output["start"], int(first["samples_played"] / first["rate"]) % 10)
        self.assertEqual(second["start"], output["start"])

    def test_serve_waits_for_a_simulator_and_takes_it_when_it_comes(self):
        self.bench = bench = Bench(records=self.records, devsim_later=True)
        status = bench.status()
        self.assertEqual((status["device"]["connected"], status["device"]["state"]), (False, "waiting"))
        code, answer = bench.play("sine:1:1")
        self.assertEqual((code, answer["error"]), (409, "no simulator is connected."))
        bench.start_devsim()
        back = wait_for(lambda: (lambda s: s if s["device"]["connected"] else None)(bench.status()), 15, "the simulator")
        self.assertEqual((back["device"]["state"], back["device"]["serial_number"]), ("connected", "TA1605123"))
        self.assertTrue(back["device"]["node"].endswith("/ttyACM%d" % PORT))
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        code, stderr = bench.stop_serve()
        self.assertIn("TA1605123", stderr)

    def test_two_clients_at_once_and_one_that_leaves_mid_stream(self):
        bench = self.start()
        first, second = LeadStream(bench), LeadStream(bench)
        self.assertEqual(bench.play("sine:2:1")[0], 200)
        a, b = first.batch(), second.batch()
        self.assertTrue(a["samples"] and b["samples"])
        first.close()  # gone without a word
        # The other client goes on receiving, and more clients are served meanwhile.
        results = []
        workers = [threading.Thread(target=lambda: results.append(bench.request("GET", "/api/status")[0]))
                   for _ in range(6)]
        for worker in workers:
            worker.start()
        later = [second.batch()["index"] for _ in range(10)]
        for worker in workers:
            worker.join()
        self.assertEqual(results, [200] * 6)
        self.assertEqual(later, sorted(later))
        self.assertGreater(later[-1], b["index"])
        second.close()
        self.assertEqual(bench.request("POST", "/api/stop", {})[0], 200)

    def test_serve_holds_the_device_and_sigint_closes_it(self):
        bench = self.start()
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        other = subprocess.run([RHEO, "play", "sine:1:1", "--port", str(PORT), "--seconds", "1"],
                               capture_output=True, text=True, env=bench.env, timeout=30)
        self.assertNotEqual(other.returncode, 0)
        self.assertIn("is held by process %d" % bench.serve.pid, other.stderr)
        code, stderr = bench.stop_serve(signal.SIGINT)
        self.assertEqual(code, 128 + signal.SIGINT)
        self.assertIn("the output is stopped and the device closed", stderr)
        summary, _ = bench.stop_devsim()
        self.assertEqual(summary["messages"]["close"], 1)
        self.assertGreaterEqual(summary["messages"]["stop"], 1)
        self.assertEqual(os.listdir(os.path.join(bench.dir, "lock")), [])

    def test_the_status_gives_the_underruns_the_device_reports(self):
        # The device's requests reach the host 400 ms late: it runs dry before every packet.
        bench = self.start("--status-report", "20", "--request-delay", "400")
        self.assertEqual(bench.status()["output"]["device_underruns"], 0)
        self.assertEqual(bench.play("sine:1:1")[0], 200)
        wait_for(lambda: bench.status()["output"]["device_underruns"] > 0, 10, "reported underruns")
        code, answer = bench.request("POST", "/api/stop", {})
        self.assertEqual(code, 200)
        self.assertGreater(answer["output"]["device_underruns"], 0, "kept after the stop")


if __name__ == "__main__":
    unittest.main()
