"""The panel in a real browser: headless Chromium driven by selenium sees the device, plays
builtin:ANE20000, watches the trace advance, stops and exports the strip; and a page of another
site, open in the same browser, throws hostile requests at the panel. Screenshots at a desktop
and a narrow width are kept in $RHEO_LOOK_DIR. Exits 77 (skipped) without a browser."""
import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("serve_browser: skipped, python3-selenium is not installed")
    sys.exit(SKIP)

from serve_harness import Bench, wait_for
from test_serve_operator import BENCH_PLAN, staircase_record, write

# A page of another site (another loopback address) that a bench user might have open: it points
# images, scripts' requests and a form at the panel, with paths that are not UTF-8 and without
# the token. PANEL is replaced by the panel's origin.
HOSTILE_PAGE = b"""<!doctype html><title>elsewhere</title>
<img src="PANEL/%ff"><img src="PANEL/%c0%af"><img src="PANEL/api/%ff"><img src="PANEL/api/strip.svg">
<img src="PANEL/api/%ed%a0%80?token=%ff"><img src="PANEL/%00">
<iframe name="sink" style="display:none"></iframe>
<form id="form" method="POST" action="PANEL/api/play" enctype="text/plain" target="sink">
<input name='{"source":"sine:1:1","x":"' value='"}'></form>
<script src="/hostile.js"></script>"""
HOSTILE_SCRIPT = b"""'use strict';
const panel = 'PANEL';
const body = JSON.stringify({source: 'sine:1:1', loop: true});
const tries = ['/api/play', '/api/%ff', '/%ff', '/api/play?token=%ff%fe'].map((path) =>
  fetch(panel + path, {method: 'POST', mode: 'no-cors', credentials: 'include', body})
    .catch(() => null));
tries.push(fetch(panel + '/api/status', {credentials: 'include'}).catch(() => null));
document.getElementById('form').submit();
Promise.all(tries).then(() => setTimeout(() => { document.title = 'done'; }, 1000));
"""


def serve_hostile_page(address, panel):
    """A server of the hostile page on address; returns it (shut down by the caller)."""
    files = {"/": (HOSTILE_PAGE.replace(b"PANEL", panel.encode()), "text/html"),
             "/hostile.js": (HOSTILE_SCRIPT.replace(b"PANEL", panel.encode()), "text/javascript")}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            data, kind = files.get(self.path.split("?")[0], (b"", "text/plain"))
            self.send_response(200 if data else 404)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((address, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server

CHROMIUM = os.environ.get("RHEO_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = os.environ.get("RHEO_CHROMEDRIVER") or shutil.which("chromedriver")
if not CHROMIUM or not CHROMEDRIVER:
    print("serve_browser: skipped, chromium and chromedriver (Debian: chromium, chromium-driver) "
          "are not on PATH")
    sys.exit(SKIP)

LOOK = os.environ.get("RHEO_LOOK_DIR", os.path.join(tempfile.gettempdir(), "rheo-look"))


def seconds_of(text):
    return float(re.match(r"\s*([0-9.]+) s", text).group(1))


class PanelInBrowserTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(LOOK, exist_ok=True)
        self.records = tempfile.TemporaryDirectory(prefix="rheo-browser-records-")
        staircase_record(self.records.name)
        write(os.path.join(self.records.name, "other", "quiet.hea"),
              "quiet 1 500 1000\nquiet.dat 16 200 16 0 0 0 0 V2\n# 40 M\n")
        write(os.path.join(self.records.name, "other", "quiet.dat"), bytes(2000))
        write(os.path.join(self.records.name, "plans", "two-checks.toml"), BENCH_PLAN)
        self.bench = Bench(["--delay-report", "250"], records=self.records.name)
        self.profile = tempfile.TemporaryDirectory(prefix="rheo-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile.name):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without it
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_window_size(1280, 1000)

    def tearDown(self):
        self.driver.quit()
        self.bench.close()
        self.profile.cleanup()
        self.records.cleanup()

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def wait(self, predicate, what, seconds=15):
        WebDriverWait(self.driver, seconds, poll_frequency=0.1).until(lambda _: predicate(), what)

    def canvas_image(self):
        return self.driver.find_element(By.ID, "leads").screenshot_as_png

    def test_play_watch_stop_and_export(self):
        driver = self.driver
        driver.get(self.bench.url)
        self.wait(lambda: self.text("serial") == "TA1605123", "the serial number")
        self.assertEqual(self.text("device-state"), "connected")
        self.wait(lambda: driver.find_elements(By.CSS_SELECTOR, "#source option[value='builtin:ANE20000']"),
                  "the sources")
        Select(driver.find_element(By.ID, "source")).select_by_value("builtin:ANE20000")
        driver.find_element(By.ID, "play").click()
        self.wait(lambda: seconds_of(self.text("elapsed")) > 1.5, "the output to run")
        first, elapsed = self.canvas_image(), seconds_of(self.text("elapsed"))
        time.sleep(1.0)
        second, later = self.canvas_image(), seconds_of(self.text("elapsed"))
        self.assertNotEqual(first, second, "the trace did not advance")
        self.assertGreater(later, elapsed)
        with open(os.path.join(LOOK, "canvas-1.png"), "wb") as f:
            f.write(first)
        with open(os.path.join(LOOK, "canvas-2.png"), "wb") as f:
            f.write(second)
        time.sleep(2.5)  # a few seconds of trace on the paper for the person looking
        driver.save_screenshot(os.path.join(LOOK, "desktop.png"))
        driver.set_window_size(390, 1100)
        time.sleep(1.0)
        driver.save_screenshot(os.path.join(LOOK, "narrow.png"))
        driver.set_window_size(1280, 1000)

        driver.find_element(By.ID, "stop").click()
        self.wait(lambda: "(stopped)" in self.text("playing-source"), "the stop")
        self.assertEqual(self.bench.status()["output"]["end"], "stopped")
        driver.find_element(By.ID, "export").click()
        self.wait(lambda: driver.execute_script(
            "const i = document.getElementById('strip-preview'); return i.complete && i.naturalWidth > 0;"),
            "the exported strip")
        self.assertEqual(self.text("message"), "")
        self.assertTrue(driver.find_element(By.ID, "strip-download").get_attribute("href").startswith("blob:"))
        driver.execute_script("document.getElementById('strip-section').scrollIntoView()")
        driver.save_screenshot(os.path.join(LOOK, "exported.png"))

    # A hash of the canvas's pixels left of the given fraction of its width: the start of the first
    # sweep, which the trace has passed in both pictures compared.
    def sweep_start_pixels(self, fraction):
        return self.driver.execute_script("""
            const c = document.getElementById('leads');
            const w = Math.floor(c.width * arguments[0]);
            const d = c.getContext('2d').getImageData(0, 0, w, c.height).data;
            let h = 0;
            for (let i = 0; i < d.length; ++i) h = (Math.imul(h, 31) + d[i]) >>> 0;
            return h;""", fraction)

    def play_generated(self, kind, until_s):
        Select(self.driver.find_element(By.ID, "source")).select_by_value("generated:" + kind)
        self.driver.find_element(By.ID, "play").click()
        # The time shown starts again below until_s once this output runs, then passes it.
        self.wait(lambda: kind in self.text("playing-source") and seconds_of(self.text("elapsed")) < until_s,
                  kind + " to start")
        self.wait(lambda: seconds_of(self.text("elapsed")) >= until_s, kind + " to play")

    def open_panel(self):
        self.driver.get(self.bench.url)
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#source option[value='generated:sine']"),
                  "the sources")

    # After a stop, the next output's first sweep shows that output alone: the same pixels as a
    # fresh page drawing it, not both signals over each other.
    def test_a_new_output_does_not_draw_over_the_one_before(self):
        driver = self.driver
        self.open_panel()
        self.play_generated("square", 2.5)
        driver.find_element(By.ID, "stop").click()
        self.wait(lambda: "(stopped)" in self.text("playing-source"), "the stop")
        self.play_generated("sine", 2.0)
        after_stop = self.sweep_start_pixels(0.15)  # the first 1.5 s of the 10 s sweep
        with open(os.path.join(LOOK, "second-output.png"), "wb") as f:
            f.write(self.canvas_image())
        driver.find_element(By.ID, "stop").click()
        self.wait(lambda: "(stopped)" in self.text("playing-source"), "the stop")

        self.open_panel()
        self.play_generated("sine", 2.0)
        fresh = self.sweep_start_pixels(0.15)
        with open(os.path.join(LOOK, "fresh-output.png"), "wb") as f:
            f.write(self.canvas_image())
        self.assertEqual(after_stop, fresh, "the square of the first output is still drawn under the sine")


    # Read at once in the page: its tables are rebuilt as the filter, the plan and the log change.
    def texts(self, selector, attribute="textContent"):
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e[arguments[1]]);",
            selector, attribute)

    def record_rows(self):
        return self.texts("#records tbody tr td:first-child")

    def type_into(self, element_id, text):
        field = self.driver.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)

    def test_browse_filter_seek_and_remap_a_record(self):
        driver = self.driver
        driver.set_window_size(1024, 768)
        self.open_panel()
        self.wait(lambda: self.record_rows() == ["other/quiet.hea", "stairs.hea"], "the records")
        cells = self.texts("#records tbody tr:last-child td")
        self.assertEqual(cells[:6], ["stairs.hea", "mit", "250/s", "00:00:08", "2", "II V5"])
        driver.save_screenshot(os.path.join(LOOK, "idle-1024.png"))
        Select(driver.find_element(By.ID, "sort")).select_by_value("seconds")
        self.wait(lambda: self.record_rows() == ["stairs.hea", "other/quiet.hea"], "the longest first")
        self.type_into("filter", "sinus")  # a word of the header's comments
        self.wait(lambda: self.record_rows() == ["stairs.hea"], "the filter")
        self.type_into("filter", "nothing-like-it")
        self.wait(lambda: self.record_rows() == ["no record matches"], "an empty filter")
        self.type_into("filter", "V5")
        driver.find_element(By.CSS_SELECTOR, "#records tbody tr").click()
        self.assertEqual(self.text("chosen"), "mit:stairs.hea")
        shown = lambda: [driver.find_element(By.ID, f).is_displayed() for f in ("noise-field", "nst-field", "read-mapping")]
        self.assertEqual(shown(), [False, True, True])  # a WFDB record: the noise stress test and its mapping
        self.assertEqual(driver.find_element(By.ID, "position").get_attribute("max"), "7")
        # A generator's parameters are checked by the server as the command line checks them.
        driver.find_element(By.CSS_SELECTOR, "#presets button[data-source='sine:10:1']").click()
        self.assertEqual(shown(), [False, False, False])
        hz = driver.find_element(By.CSS_SELECTOR, "#parameters input[data-parameter='HZ']")
        hz.clear()
        hz.send_keys("500")
        self.wait(lambda: "500 Hz is outside" in self.text("message"), "the library's limit")
        driver.find_element(By.CSS_SELECTOR, "#records tbody tr").click()
        self.wait(lambda: self.text("message") == "", "the message to clear")

        # Remap V5 onto V1: the page says what will play and what is derived.
        driver.find_element(By.ID, "read-mapping").click()
        self.wait(lambda: driver.find_elements(By.CSS_SELECTOR, "#mapping-signals tbody tr"), "the mapping")
        leads = lambda: self.texts("#mapping-leads li")
        self.assertIn("V5", leads())
        self.assertIn("aVF (= II, no I)", leads())
        Select(driver.find_elements(By.CSS_SELECTOR, "#mapping-signals select")[1]).select_by_value("V1")
        self.wait(lambda: "V1" in leads() and "V5: no signal" in leads(), "the remapped leads")
        driver.execute_script("document.getElementById('mapping').scrollIntoView()")
        driver.save_screenshot(os.path.join(LOOK, "mapping.png"))

        # Seek to 00:00:05: the trace starts at the record's sixth second, 2.5 mV on lead II.
        self.type_into("start", "00:00:05")
        driver.find_element(By.ID, "play").click()
        self.wait(lambda: self.bench.status()["output"]["samples"] > 300, "the record to play")
        status = self.bench.status()["output"]
        self.assertEqual((status["start"], status["mapping"]),
                         (5, "II -> II, V5 -> V1, unmapped: I III aVR aVL aVF V2 V3 V4 V5 V6"))
        self.wait(lambda: self.text("trace-time").startswith("record 00:00:06"), "the record time under the trace")
        drawn = driver.execute_script("return [Array.from(high[1].slice(2, 40)), Array.from(high[6].slice(2, 40))];")
        for value in drawn[0]:
            self.assertAlmostEqual(value, 2.5, delta=0.01)
        for value in drawn[1]:
            self.assertAlmostEqual(value, 1.0, delta=0.01)
        # Lead I has no signal behind it now: its flat line is grey, not the trace's black.
        darkest = driver.execute_script("""
            const panel = PANELS.find((p) => p.lead === 0 && !p.rhythm);
            const y = Math.round(panel.baseline_mm * pxPerMm);
            const d = document.getElementById('leads').getContext('2d').getImageData(10, y - 3, 1, 7).data;
            let darkest = 255;
            for (let i = 0; i < d.length; i += 4) darkest = Math.min(darkest, d[i], d[i + 1], d[i + 2]);
            return darkest;""")
        self.assertGreater(darkest, 100, "lead I, which no signal drives, is drawn as a trace")
        driver.execute_script("document.getElementById('leads').scrollIntoView()")
        driver.save_screenshot(os.path.join(LOOK, "playing-seek-1024.png"))

    def test_a_plan_run_with_two_answered_checks_ends_in_its_report(self):
        driver = self.driver
        self.open_panel()
        self.wait(lambda: driver.find_elements(By.CSS_SELECTOR, "#plan-file option[value='plans/two-checks.toml']"),
                  "the plans")
        self.type_into("operator", "Ann")
        driver.find_element(By.ID, "plan-run").click()
        for step, answer in ((1, "yes"), (2, "74")):
            self.wait(lambda: driver.find_element(By.ID, "plan-ask").is_displayed() and
                      self.text("plan-question").startswith("Step %d:" % step), "the check of step %d" % step, 30)
            if step == 1:
                driver.execute_script("document.getElementById('plan-progress').scrollIntoView()")
                driver.save_screenshot(os.path.join(LOOK, "plan-asking.png"))
                # A reload mid-run finds the run where it is.
                driver.refresh()
                self.wait(lambda: driver.find_element(By.ID, "plan-ask").is_displayed(), "the run after a reload")
                self.assertEqual(self.text("plan-phase"), "asking, step 1 of 2")
            self.type_into("plan-answer", answer)
            driver.find_element(By.ID, "plan-send").click()
        self.wait(lambda: self.text("plan-phase") == "PASS", "the end of the plan", 30)
        self.assertFalse(driver.find_element(By.ID, "plan-ask").is_displayed(), "the answered check is still asked")
        verdicts = self.texts("#plan-steps tbody tr td:last-child")
        self.assertEqual(verdicts, ["pass", "pass"])
        self.assertTrue(driver.find_element(By.ID, "plan-files").is_displayed())
        report = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(document.querySelector('#plan-files a').href).then(async (r) =>
              done([r.status, r.headers.get('Content-Type'), new TextDecoder().decode((await r.arrayBuffer()).slice(0, 5))]));""")
        self.assertIn(report[0], (200, 409))
        if report[0] == 200:
            self.assertEqual(report[1:], ["application/pdf", "%PDF-"])
        self.wait(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#log tbody tr")) == 2, "the run log")
        links = self.texts("#log tbody a", "href")
        self.assertEqual([link.split("/api/")[1] for link in links], ["log.json?output=2", "log.json?output=1"])
        driver.execute_script("document.getElementById('plan-progress').scrollIntoView()")
        driver.save_screenshot(os.path.join(LOOK, "plan-done.png"))
        driver.set_window_size(390, 1100)
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(LOOK, "plan-narrow.png"))

    def test_a_start_without_a_device_and_a_device_lost_show_in_every_tab(self):
        self.bench.close()
        self.bench = bench = Bench(records=self.records.name, devsim_later=True)
        driver = self.driver
        driver.set_window_size(1024, 768)
        driver.get(bench.url)
        self.wait(lambda: self.text("alarm") == "waiting for a simulator to be plugged in", "the waiting band")
        self.assertEqual(self.text("device-state"), "waiting for a simulator")
        self.assertFalse(driver.find_element(By.ID, "play").is_enabled())
        driver.save_screenshot(os.path.join(LOOK, "waiting.png"))
        bench.start_devsim()
        wait_for(lambda: bench.status()["device"]["connected"], 15, "the simulator")
        self.assertEqual(bench.play("builtin:ANE20000", loop=True)[0], 200)
        wait_for(lambda: bench.status()["output"]["samples"] > 1000, 15, "a second played")
        bench.unplug()
        # The run's end may show a moment before the device's loss: the band then says it is still
        # connected, never that it is back.
        self.wait(lambda: self.text("alarm").startswith("run lost at 00:00:0") and
                  not self.text("alarm").endswith("; the simulator is still connected"), "the alarm band")
        band = self.text("alarm")
        self.assertIn("it was playing builtin:ANE20000 at 00:00:0", band)
        self.assertTrue(band.endswith("; waiting for the simulator"), band)
        self.assertIn("lost", driver.find_element(By.ID, "device").get_attribute("class").split())
        grey = driver.find_element(By.ID, "serial").value_of_css_property("color")
        self.assertEqual(grey, "rgba(154, 163, 171, 1)")
        driver.save_screenshot(os.path.join(LOOK, "lost.png"))
        # A second tab reads the same state from the server.
        driver.switch_to.new_window("tab")
        driver.get(bench.url)
        self.wait(lambda: self.text("alarm") == band, "the band in a second tab")
        bench.replug()
        self.wait(lambda: self.text("alarm").endswith("; the simulator is back"), "the replug", 20)
        driver.save_screenshot(os.path.join(LOOK, "replugged.png"))

    def test_a_page_of_another_site_can_neither_end_the_server_nor_play(self):
        # The panel was opened first: the browser holds its cookie.
        self.driver.get(self.bench.url)
        self.wait(lambda: self.text("serial") == "TA1605123", "the serial number")
        self.assertEqual(self.driver.current_url, "http://%s/" % self.bench.host, "the token left the address bar")
        hostile = serve_hostile_page("127.0.0.2", "http://" + self.bench.host)
        try:
            self.driver.get("http://127.0.0.2:%d/" % hostile.server_address[1])
            self.wait(lambda: self.driver.title == "done", "the hostile page's requests")
        finally:
            hostile.shutdown()
            hostile.server_close()
        self.assertIsNone(self.bench.serve.poll(), "the server ended")
        status = self.bench.status()
        self.assertEqual((status["output"]["playing"], status["output"]["source"]), (False, ""))
        self.bench.stop_serve()
        summary, _ = self.bench.stop_devsim()
        self.assertEqual(summary["start_commands"], [])


if __name__ == "__main__":
    unittest.main()
