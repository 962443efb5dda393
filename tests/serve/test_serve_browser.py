"""The panel in a real browser: headless Chromium driven by selenium sees the device, plays
builtin:ANE20000, watches the trace advance, stops and exports the strip. Screenshots at a desktop
and a narrow width are kept in $RHEO_LOOK_DIR. Exits 77 (skipped) without a browser."""
import os
import re
import shutil
import sys
import tempfile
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

from serve_harness import Bench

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
        self.bench = Bench(["--delay-report", "250"])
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


if __name__ == "__main__":
    unittest.main()
