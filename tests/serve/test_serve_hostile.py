"""`rheo serve` against hostile clients, files and devices: bytes that are not UTF-8 anywhere, files
that lead out of the records folder, slow clients, a huge file, the listen address, and HTTPS."""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import ssl
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from serve_harness import PORT, RHEO, Bench, wait_for


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def signal_file(count=2000):
    """count samples of one format-16 signal: a saw tooth of 0..995 ADC units."""
    return struct.pack("<%dh" % count, *[(i % 200) * 5 for i in range(count)])


def read_bytes(pid):
    """Bytes the process has read through read() and its kin so far."""
    with open("/proc/%d/io" % pid) as f:
        return int(re.search(r"rchar: (\d+)", f.read()).group(1))


class HostileTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="rheo-hostile-")
        self.records = os.path.join(self.work.name, "records")
        os.mkdir(self.records)
        self.benches = []

    def tearDown(self):
        for bench in self.benches:
            bench.close()
        self.work.cleanup()

    def start(self, devsim_args=(), serve_args=(), **options):
        bench = Bench(devsim_args, records=self.records, serve_args=serve_args, **options)
        self.benches.append(bench)
        return bench

    def test_bytes_that_are_not_utf8_in_paths_headers_and_bodies_leave_the_server_answering(self):
        bench = self.start()
        token = bench.token.encode()
        host = bench.host.encode()

        def get(path, *headers, method=b"GET", body=b""):
            lines = [method + b" " + path + b" HTTP/1.1", b"Host: " + host, *headers,
                     b"Content-Length: %d" % len(body), b"Connection: close"]
            return b"\r\n".join(lines) + b"\r\n\r\n" + body

        bearer = b"Authorization: Bearer " + token
        cases = [
            # (what, request bytes, the status, words of the reason or None)
            ("invalid byte in the path", get(b"/%ff"), 404, "there is nothing at '/\\xff'"),
            ("overlong slash", get(b"/%c0%af"), 404, "'/\\xc0\\xaf'"),
            ("surrogate", get(b"/%ed%a0%80"), 404, "'/\\xed\\xa0\\x80'"),
            ("past U+10FFFF", get(b"/%f4%90%80%80"), 404, "\\xf4\\x90"),
            ("NUL in the path", get(b"/a%00b"), 404, None),
            ("raw byte in the path", get(b"/\xff\xfe"), None, None),
            ("API path", get(b"/api/%ff", bearer), 404, "'/api/\\xff'"),
            ("token not UTF-8", get(b"/api/status?token=%ff%00"), 401, "not the one printed"),
            ("Host not UTF-8", get(b"/", b"Host: \xff\xfe:1"), None, None),
            ("Origin not UTF-8", get(b"/api/status", bearer, b"Origin: http://\xc0\xaf"), 403,
             "'http://\\xc0\\xaf'"),
            ("Bearer not UTF-8", get(b"/api/status", b"Authorization: Bearer \xff" * 3), 401, None),
            ("cookie not UTF-8", get(b"/api/status", b"Cookie: rheo_token_1=\xff"), 401, None),
            ("body not UTF-8", get(b"/api/play", bearer, method=b"POST", body=b'{"source": "\xff"}'),
             400, "not a JSON object"),
            ("body with an overlong form",
             get(b"/api/play", bearer, method=b"POST", body=b'{"source": "mit:\xc0\xae\xc0\xae/x.hea"}'),
             400, "not a JSON object"),
            ("NUL in a source", get(b"/api/play", bearer, method=b"POST",
                                    body=b'{"source": "mit:a\\u0000.hea"}'), 403, "zero byte"),
            ("lone surrogate escape", get(b"/api/play", bearer, method=b"POST",
                                          body=b'{"source": "mit:\\udcff.hea"}'), 400, None),
            ("escaped name of no file", get(b"/api/play", bearer, method=b"POST",
                                            body=b'{"source": "mit:caf\\\\xe9.hea"}'), 403,
             "'caf\\xe9.hea' is not in the records folder"),
            ("backslash of no escape", get(b"/api/play", bearer, method=b"POST",
                                           body=b'{"source": "mit:a\\\\q.hea"}'), 400, "\\xNN"),
            ("noise body not UTF-8", get(b"/api/noise", bearer, method=b"POST", body=b'{"on": "\xff"}'),
             400, "{\"on\": true}"),
        ]
        for what, request, status, reason in cases:
            with self.subTest(what):
                code, head, body = bench.raw(request)
                if status is not None:
                    self.assertEqual(code, status, body)
                if code is not None and "application/json" in head:
                    answer = body.decode()  # the answer itself is valid UTF-8
                    if reason:
                        self.assertIn(reason, json.loads(answer)["error"])
                self.assertEqual(bench.serve.poll(), None, "the server ended")
                self.assertEqual(bench.request("GET", "/api/status")[0], 200)
        self.assertFalse(bench.status()["output"]["playing"])

    def test_names_and_device_texts_that_are_not_utf8_are_shown_escaped_and_still_play(self):
        write(os.path.join(os.fsencode(self.records), b"caf\xe9.txt"),
              "500\n4\nstart\nLead I\n100\n200\nLead II\n-100\nV1\n1000\n")
        write(os.path.join(self.records, "back\\slash.txt"), "500\n2\nstart\nLead I\n100\n")
        # A device without a block names its serial number in its model information: here with
        # bytes above 127.
        bench = self.start(["--no-block", "--model-info", b"RHEO2.0  TR16\xe9\xff123 "])
        code, sources = bench.request("GET", "/api/sources")
        self.assertEqual(code, 200, sources)
        self.assertEqual(sorted(r["source"] for r in sources["records"]),
                         ["native:back\\x5cslash.txt", "native:caf\\xe9.txt"])
        self.assertIn("ANE20000", sources["builtin"]["records"])
        self.assertEqual(bench.status()["device"]["serial_number"], "TR16\\xe9\\xff123")
        for record in sources["records"]:
            with self.subTest(record["source"]):
                code, answer = bench.play(record["source"], loop=True)
                self.assertEqual(code, 200, answer)
                self.assertEqual((answer["output"]["playing"], answer["output"]["source"]),
                                 (True, record["source"]))
                code, answer = bench.request("POST", "/api/stop", {})
                self.assertEqual((code, answer["output"]["end"]), (200, "stopped"))
                code, svg = bench.request("GET", "/api/strip.svg")
                self.assertEqual(code, 200)
                self.assertIn("played on TR16\\xe9\\xff123", svg)
        bench.stop_serve()
        summary, _ = bench.stop_devsim()
        self.assertEqual(len(summary["start_commands"]), 2)

    def test_files_a_record_names_outside_the_folder_are_refused(self):
        outside = os.path.join(self.work.name, "outside")
        write(os.path.join(outside, "secret.dat"), signal_file())
        os.chmod(os.path.join(outside, "secret.dat"), 0o600)
        write(os.path.join(self.records, "inside.dat"), signal_file())
        write(os.path.join(self.records, "inside.hea"), "inside 1 1000 2000\ninside.dat 16 200 16 0 0 0 0 I\n")
        write(os.path.join(self.records, "climbs.hea"),
              "climbs 1 1000 2000\n../outside/secret.dat 16 200 16 0 0 0 0 I\n")
        write(os.path.join(self.records, "sub/deep.hea"),
              "deep 1 1000 2000\n../../outside/secret.dat 16 200 16 0 0 0 0 I\n")
        os.symlink(os.path.join(outside, "secret.dat"), os.path.join(self.records, "linked.dat"))
        write(os.path.join(self.records, "linked.hea"), "linked 1 1000 2000\nlinked.dat 16 200 16 0 0 0 0 I\n")
        # A second signal line naming a file outside: the loader reads only the first today.
        write(os.path.join(self.records, "second.hea"),
              "second 2 1000 2000\ninside.dat 16 200 16 0 0 0 0 I\n../outside/secret.dat 16 200 16 0 0 0 0 II\n")
        bench = self.start()
        cases = [
            ("climbs", "mit:climbs.hea", "'../outside/secret.dat'"),
            ("climbs from a subfolder", "mit:sub/deep.hea", "'../../outside/secret.dat'"),
            ("link out", "mit:linked.hea", "'linked.dat'"),
            ("second signal", "mit:second.hea", "'../outside/secret.dat'"),
        ]
        for what, source, name in cases:
            with self.subTest(what):
                code, answer = bench.play(source)
                self.assertEqual(code, 403, answer)
                self.assertIn("names the signal file " + name + ", which lies outside the records folder",
                              answer["error"])
        self.assertFalse(bench.status()["output"]["playing"])
        code, answer = bench.play("mit:inside.hea")
        self.assertEqual(code, 200, answer)
        bench.request("POST", "/api/stop", {})
        bench.stop_serve()
        summary, _ = bench.stop_devsim()
        self.assertEqual(len(summary["start_commands"]), 1)  # the inside record's only

    def test_the_browser_mapping_plan_and_log_endpoints_refuse_what_leaves_the_folder(self):
        outside = os.path.join(self.work.name, "outside")
        write(os.path.join(outside, "x.hea"), "x 1 250 2000\nx.dat 16 200 12 0 0 0 0 I\n")
        write(os.path.join(outside, "x.dat"), signal_file())
        write(os.path.join(outside, "p.toml"), '[[step]]\nsource = "cal:1:1"\nseconds = 1\n')
        write(os.path.join(self.records, "r.hea"), "r 1 250 2000\nr.dat 16 200 12 0 0 0 0 II\n")
        write(os.path.join(self.records, "r.dat"), signal_file())
        os.symlink(os.path.join(outside, "p.toml"), os.path.join(self.records, "link.toml"))
        os.mkfifo(os.path.join(self.records, "fifo.toml"))
        # Plans whose steps name files outside the folder, or that a step does not fit.
        write(os.path.join(self.records, "climbs.toml"),
              'title = "t"\n[[step]]\nsource = "cal:1:1"\nseconds = 1\n[[step]]\nsource = "mit:../outside/x.hea"\n')
        write(os.path.join(self.records, "absolute.toml"),
              'title = "t"\n[[step]]\nsource = "mit:%s/x.hea"\n' % outside)
        write(os.path.join(self.records, "by-name.toml"), 'title = "t"\n[[step]]\nsource = "100s"\n')
        write(os.path.join(self.records, "long.toml"), 'title = "t"\n[[step]]\nsource = "mit:r.hea"\nseconds = 60\n')
        write(os.path.join(self.records, "prompt.toml"),
              'title = "t"\noperator = "prompt"\n[[step]]\nsource = "cal:1:1"\nseconds = 1\n')
        write(os.path.join(self.records, "bad.toml"), 'title = "t"\n[[step]]\nsorce = "cal:1:1"\n')
        bench = self.start()
        cases = [
            # (what, path, body, status, words of the reason)
            ("plan climbs out", "/api/plan/start", {"file": "../outside/p.toml"}, 403, "climbs out"),
            ("plan absolute", "/api/plan/start", {"file": outside + "/p.toml"}, 403, "relative to the folder"),
            ("plan through a link", "/api/plan/start", {"file": "link.toml"}, 403, "link out of the records folder"),
            ("plan a FIFO", "/api/plan/start", {"file": "fifo.toml"}, 403, "not a regular file"),
            ("plan missing", "/api/plan/start", {"file": "none.toml"}, 403, "not in the records folder"),
            ("plan name not text", "/api/plan/start", {"file": 5}, 400, "{\"file\": PLAN"),
            ("plan name escape", "/api/plan/start", {"file": "a\\q.toml"}, 400, "backslash"),
            ("step climbs out", "/api/plan/start", {"file": "climbs.toml"}, 400, "climbs.toml:5: step 2: '../outside/x.hea' climbs out"),
            ("step absolute", "/api/plan/start", {"file": "absolute.toml"}, 400, "give it relative to the folder"),
            ("step by name", "/api/plan/start", {"file": "by-name.toml"}, 400, "is a record name"),
            ("step too long", "/api/plan/start", {"file": "long.toml"}, 400, "long.toml:2: step 1: it plays 60 s"),
            ("unknown key", "/api/plan/start", {"file": "bad.toml"}, 400, "bad.toml:3"),
            ("no operator", "/api/plan/start", {"file": "prompt.toml"}, 400, "operator's name"),
            ("answer, no run", "/api/plan/answer", {"step": 1, "answer": "yes"}, 409, "no check is being asked"),
            ("answer not a number", "/api/plan/answer", {"step": "1", "answer": "yes"}, 400, "{\"step\": N"),
            ("report before a run", "/api/plan/report.pdf", None, 409, "no test plan has finished"),
            ("check climbs out", "/api/check", {"source": "mit:../outside/x.hea"}, 403, "climbs out"),
            ("check absolute", "/api/check", {"source": "mit:" + outside + "/x.hea"}, 403, "relative to the folder"),
            ("check generator limit", "/api/check", {"source": "rect:0:1:1"}, 400, "rect:0:1:1"),
            ("mapping climbs out", "/api/mapping", {"source": "mit:../outside/x.hea"}, 403, "climbs out"),
            ("mapping no signal", "/api/mapping", {"source": "mit:r.hea", "map": "V1=NOPE"}, 400, "NOPE"),
            ("mapping no output", "/api/mapping", {"source": "mit:r.hea", "map": "aVR=II"}, 400, "aVR"),
            ("mapping not a map", "/api/mapping", {"source": "mit:r.hea", "map": "V1"}, 400, "LEAD=SIGNAL"),
            ("mapping generated", "/api/mapping", {"source": "sine:1:1", "map": "V1=II"}, 400, "lead mapping"),
            ("noise record out", "/api/play", {"source": "mit:r.hea", "noise_record": "mit:../outside/x.hea", "snr": 6},
             403, "climbs out"),
            ("noise not a record", "/api/play", {"source": "mit:r.hea", "noise_record": "sine:1:1", "snr": 6},
             400, "must both be one"),
            ("snr alone", "/api/play", {"source": "mit:r.hea", "snr": 6}, 400, "go together"),
            ("snr fraction", "/api/play", {"source": "mit:r.hea", "noise_record": "mit:r.hea", "snr": 1.5}, 400,
             "whole number of dB"),
            ("start text", "/api/play", {"source": "mit:r.hea", "start": "1:5"}, 400, "HH:MM:SS"),
            ("map not text", "/api/play", {"source": "mit:r.hea", "map": ["V1=II"]}, 400, "\"map\" must be a string"),
        ]
        for what, path, body, status, reason in cases:
            with self.subTest(what):
                code, answer = bench.request("GET" if body is None else "POST", path, body)
                self.assertEqual(code, status, answer)
                self.assertIn(reason, answer["error"])
                self.assertNotIn(self.records, answer["error"], "a refusal names a machine path")
        # The plan and log endpoints are behind the token like the rest.
        for path in ("/api/plan", "/api/log.json", "/api/log.csv", "/api/plan/results.json"):
            with self.subTest(path):
                code, answer = bench.request("GET", path, token=False)
                self.assertEqual((code, "carries no access token" in answer["error"]), (401, True))
        code, answer = bench.request("POST", "/api/plan/start", {"file": "climbs.toml"},
                                     headers={"Origin": "http://evil.example"})
        self.assertEqual((code, "'http://evil.example'" in answer["error"]), (403, True))
        self.assertEqual(bench.request("GET", "/api/plan")[1]["phase"], "idle")
        self.assertIsNone(bench.serve.poll())

    def test_a_huge_text_file_is_sniffed_by_its_first_bytes_and_its_kind_follows_changes(self):
        big = os.path.join(self.records, "big.txt")
        with open(big, "wb") as f:
            f.truncate(512 << 20)  # sparse: no newline in 512 MiB
        changing = os.path.join(self.records, "changing.txt")
        write(changing, "1\n2\n3\n")
        bench = self.start()
        before = read_bytes(bench.serve.pid)
        for _ in range(3):
            code, sources = bench.request("GET", "/api/sources")
            self.assertEqual(code, 200)
        read = read_bytes(bench.serve.pid) - before
        self.assertLess(read, 4 << 20, "the listings read %d bytes" % read)
        kinds = {r["path"]: r["kind"] for r in sources["records"]}
        self.assertEqual(kinds, {"big.txt": "aha", "changing.txt": "aha"})
        write(changing, "500\n1\nstart\nLead I\n100\n")
        kinds = {r["path"]: r["kind"] for r in bench.request("GET", "/api/sources")[1]["records"]}
        self.assertEqual(kinds["changing.txt"], "native")

    def test_slow_clients_neither_block_others_nor_the_stop(self):
        bench = self.start()
        self.assertEqual(bench.play("sine:1:1", loop=True)[0], 200)
        slow, closed = [], []
        stop = threading.Event()

        def trickle(sock):
            # One header byte a second: each read comes well inside any per-read timeout.
            try:
                for byte in b"GET /api/status HTTP/1.1\r\nHost: " * 10:
                    if stop.is_set():
                        return
                    sock.send(bytes([byte]))
                    time.sleep(1)
            except OSError:
                pass
            finally:
                closed.append(sock)

        for _ in range(16):
            sock = socket.create_connection(("127.0.0.1", bench.port))
            slow.append(sock)
            threading.Thread(target=trickle, args=(sock,), daemon=True).start()
        time.sleep(0.5)
        # Served while they trickle: at once (another address would be), or after the slowest
        # request's time ran out; never only when they give up.
        answered = wait_for(lambda: bench.request("GET", "/api/status")[0] == 200, 30, "/api/status")
        self.assertTrue(answered)
        # The server closed every one of them, long before their 320 bytes were sent.
        wait_for(lambda: len(closed) == 16, 30, "the server to close the slow connections")
        stop.set()
        for sock in slow:
            sock.close()

        # A stop while a dozen more trickle: the device is stopped and closed, the server ends.
        stop.clear()
        closed.clear()
        for _ in range(12):
            sock = socket.create_connection(("127.0.0.1", bench.port))
            threading.Thread(target=trickle, args=(sock,), daemon=True).start()
        time.sleep(1.5)
        began = time.monotonic()
        code, stderr = bench.stop_serve()
        took = time.monotonic() - began
        stop.set()
        self.assertEqual(code, 128 + signal.SIGTERM)
        self.assertIn("the output is stopped and the device closed", stderr)
        self.assertLess(took, 10, "a generous bound; the server used to wait for every slow client")
        summary, _ = bench.stop_devsim()
        self.assertEqual(summary["messages"]["close"], 1)
        self.assertGreaterEqual(summary["messages"]["stop"], 1)

    def test_listen_says_where_it_serves_and_what_crosses_the_network(self):
        unresolved = subprocess.run([RHEO, "serve", "--listen", "no-such-host.invalid:0", "--port", str(PORT)],
                                    capture_output=True, text=True, timeout=60)
        self.assertEqual(unresolved.returncode, 2)
        self.assertIn("cannot resolve no-such-host.invalid", unresolved.stderr)
        for options, words in [(["--tls-cert", "c.pem"], "go together"),
                               (["--tls-cert", "c", "--tls-key", "k", "--insecure-http"], "exclude each other")]:
            refused = subprocess.run([RHEO, "serve", *options], capture_output=True, text=True, timeout=60)
            self.assertEqual(refused.returncode, 2)
            self.assertIn(words, refused.stderr)

        bench = self.start(serve_args=["--listen", "0.0.0.0:0", "--insecure-http"])
        self.assertEqual(bench.status()["device"]["connected"], True)
        code, stderr = bench.stop_serve()
        self.assertIn("plain HTTP off loopback (--insecure-http): the access token and all the panel "
                      "shows cross the network in clear", stderr)
        printed = [bench.url] + re.findall(r"also on (\S+)", bench.serve.stdout.read())
        self.assertTrue(all(url.startswith("http://") and url.endswith(":%d/?token=%s" % (bench.port, bench.token))
                            for url in printed), printed)
        if shutil.which("ip"):
            listed = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True).stdout
            addresses = re.findall(r"inet (\d+\.\d+\.\d+\.\d+)/", listed)
            self.assertEqual(sorted(re.search(r"//([\d.]+):", u).group(1) for u in printed), sorted(addresses))

    @unittest.skipUnless(os.geteuid() == 0, "port 80 needs root")
    def test_a_host_without_the_default_port_is_this_server(self):
        # A loopback address of its own, so that no other test's port 80 is in the way.
        address = "127.%d.%d.%d" % (os.getpid() % 250 + 1, (os.getpid() >> 8) % 250 + 1, 7)
        bench = self.start(serve_args=["--listen", address + ":80"])
        self.assertEqual(bench.url, "http://%s:80/?token=%s" % (address, bench.token))
        for host, status in [(address, 200), (address + ":80", 200), (address + ":8080", 403)]:
            with self.subTest(host):
                self.assertEqual(bench.request("GET", "/api/status", headers={"Host": host})[0], status)

    def test_https_off_loopback_keeps_its_certificate_and_moves_the_token_to_a_cookie(self):
        state = os.path.join(self.work.name, "state")
        env = {"XDG_STATE_HOME": state}
        cert, key = os.path.join(state, "rheo", "serve-cert.pem"), os.path.join(state, "rheo", "serve-key.pem")
        fingerprints = []
        for run in ("made", "serving with"):
            bench = self.start(serve_args=["--listen", "0.0.0.0:0"], env=env, cafile=cert)
            self.assertTrue(bench.tls, bench.url)
            # Checked against the kept certificate, for the address it was opened by.
            self.assertEqual(bench.request("GET", "/api/status")[0], 200)
            self.assertIsNone(bench.raw(b"GET /api/status HTTP/1.1\r\nHost: %s\r\n\r\n" % bench.host.encode(),
                                        timeout=8)[0], "plain HTTP is answered")
            code, stderr = bench.stop_serve()
            self.assertIn("rheo serve: %s the self-signed certificate %s" % (run, cert), stderr)
            fingerprints.append(re.search(r"certificate (SHA-256 [0-9A-F:]+);", stderr).group(1))
            bench.close()
            self.benches.remove(bench)
        for path in (cert, key):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
        with open(cert) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        digest = hashlib.sha256(der).hexdigest().upper()
        self.assertEqual(fingerprints, ["SHA-256 " + ":".join(re.findall("..", digest))] * 2)

        # The pair given, on loopback; the page's first visit gets the token as a cookie.
        bench = self.start(serve_args=["--tls-cert", cert, "--tls-key", key], cafile=cert)
        self.assertTrue(bench.tls)
        code, page = bench.request("GET", "/?token=" + bench.token, token=False)
        self.assertEqual(code, 200)
        cookie = bench.last_headers["Set-Cookie"]
        name = "rheo_token_%d" % bench.port
        self.assertEqual(cookie, "%s=%s; Path=/; HttpOnly; SameSite=Strict; Secure" % (name, bench.token))
        policy = bench.last_headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)
        self.assertEqual(re.findall(r"<script(?![^>]*\bsrc=)", page), [], "an inline script")
        bench.request("GET", "/?token=" + "0" * 32, token=False)
        self.assertIsNone(bench.last_headers["Set-Cookie"], "a cookie for a wrong token")
        jar = {"Cookie": "%s=%s" % (name, bench.token)}
        cases = [
            ("the cookie", jar, 200, None),
            ("the cookie from the page itself", dict(jar, **{"Sec-Fetch-Site": "same-origin"}), 200, None),
            ("the cookie sent by a page on another port", dict(jar, **{"Sec-Fetch-Site": "same-site"}), 403,
             "comes from another page ('same-site')"),
            ("another server's cookie", {"Cookie": "rheo_token_1=%s" % bench.token}, 401, "no access token"),
            ("the plain-HTTP origin", dict(jar, Origin="http://" + bench.host), 403, "not from this server's"),
        ]
        for what, headers, status, reason in cases:
            with self.subTest(what):
                code, answer = bench.request("GET", "/api/status", headers=headers, token=False)
                self.assertEqual(code, status, answer)
                if reason:
                    self.assertIn(reason, answer["error"])
                self.assertEqual((bench.last_headers["Cache-Control"], bench.last_headers["X-Content-Type-Options"]),
                                 ("no-store", "nosniff"))


if __name__ == "__main__":
    unittest.main()
