"""A virtual simulator and `rheo serve` on it, in a private folder, for the serve tests."""
import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import tempfile
import time

RHEO = os.environ.get("RHEO_CLI_BIN", "rheo")
DEVSIM = os.environ.get("RHEO_DEVSIM_BIN", "rheo-devsim")
PORT = 5  # the simulator's node ttyACM5 in the private device folder


def wait_for(predicate, seconds=10.0, what="the condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Bench:
    """rheo-devsim on ttyACM5 of a temporary device folder, and rheo serve holding it."""

    def __init__(self, devsim_args=(), records=None, serve_args=(), env=None, cafile=None,
                 devsim_later=False):
        """devsim_later: rheo serve starts first, with --wait; start_devsim() plugs one in."""
        self.work = tempfile.TemporaryDirectory(prefix="rheo-serve-")
        self.dir = self.work.name
        for sub in ("dev", "lock", "dac"):
            os.mkdir(os.path.join(self.dir, sub))
        self.env = dict(os.environ, RHEO_DEV_DIR=os.path.join(self.dir, "dev"),
                        RHEO_LOCK_DIR=os.path.join(self.dir, "lock"),
                        RHEO_DAC_DIR=os.path.join(self.dir, "dac"),
                        XDG_STATE_HOME=os.path.join(self.dir, "state"))
        self.env.update(env or {})
        self.capture = os.path.join(self.dir, "capture.csv")
        self.summary = os.path.join(self.dir, "summary.json")
        self.devsim = None
        self.serve = None
        try:
            if not devsim_later:
                self.start_devsim(*devsim_args)
            command = [RHEO, "serve", "--port", str(PORT)] + (["--wait"] if devsim_later else [])
            if "--listen" not in serve_args:
                command += ["--listen", "127.0.0.1:0"]
            command += list(serve_args)
            if records is not None:
                command += ["--records", records]
            self.serve = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True, env=self.env)
            line = self.serve.stdout.readline()
            found = re.search(r"(https?)://([^/\s]+):(\d+)/\?token=([0-9a-f]{32})", line)
            if not found:
                self.serve.kill()
                stderr = self.serve.stderr.read()
                raise AssertionError("rheo serve printed no URL: %r %r" % (line, stderr))
            self.url = found.group(0)
            self.tls = found.group(1) == "https"
            self.address = found.group(2).strip("[]")
            self.port = int(found.group(3))
            self.token = found.group(4)
            self.host = "%s:%d" % (found.group(2), self.port)
            self.cafile = cafile
        except BaseException:
            self.close()
            raise

    def start_devsim(self, *devsim_args):
        self.devsim = subprocess.Popen(
            [DEVSIM, "--dir", os.path.join(self.dir, "dev"), "--port", str(PORT),
             "--capture", self.capture, "--summary", self.summary, *devsim_args],
            stdout=subprocess.PIPE, text=True, env=self.env)
        assert self.devsim.stdout.readline().startswith("ready ")

    def connect(self):
        """An HTTP or HTTPS connection to the server (HTTPS checked against cafile when given)."""
        if not self.tls:
            return http.client.HTTPConnection(self.address, self.port, timeout=10)
        context = ssl.create_default_context(cafile=self.cafile) if self.cafile else \
            ssl._create_unverified_context()
        return http.client.HTTPSConnection(self.address, self.port, timeout=10, context=context)

    def raw(self, data, timeout=10):
        """(status, headers text, body bytes) of bytes sent as they are; status None when the
        connection closed without an answer."""
        with socket.create_connection((self.address, self.port), timeout=timeout) as sock:
            sock.sendall(data)
            answer = b""
            while True:
                try:
                    chunk = sock.recv(65536)
                except (ConnectionResetError, socket.timeout):
                    break
                if not chunk:
                    break
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        match = re.match(rb"HTTP/1\.[01] (\d+)", head)
        return (int(match.group(1)) if match else None), head.decode("latin-1"), body

    def request(self, method, path, body=None, headers=None, token=True):
        """(status, parsed JSON or text) of one request; headers may replace Host."""
        connection = self.connect()
        sent = {"Host": self.host}
        if token:
            sent["Authorization"] = "Bearer " + self.token
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if method == "POST" and body is None:
            body = ""
        sent.update(headers or {})
        connection.putrequest(method, path, skip_host=True)
        for name, value in sent.items():
            if value is not None:
                connection.putheader(name, value)
        if body is not None:
            data = body.encode() if isinstance(body, str) else body
            connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
        else:
            connection.endheaders()
        response = connection.getresponse()
        text = response.read().decode()
        connection.close()
        self.last_headers = response.headers
        if response.getheader("Content-Type", "").startswith("application/json"):
            return response.status, json.loads(text)
        return response.status, text

    def status(self):
        code, answer = self.request("GET", "/api/status")
        assert code == 200, answer
        return answer

    def play(self, source, **options):
        return self.request("POST", "/api/play", dict(source=source, **options))

    def unplug(self):
        """Pulls the simulator's cable now (rheo-devsim's SIGUSR1)."""
        self.devsim.send_signal(signal.SIGUSR1)

    def replug(self):
        """Plugs it back in (SIGUSR2)."""
        self.devsim.send_signal(signal.SIGUSR2)

    def stop_serve(self, signo=signal.SIGTERM):
        """Signals rheo serve; its exit status and standard error."""
        if self.serve.poll() is None:
            self.serve.send_signal(signo)
        code = self.serve.wait(timeout=20)
        return code, self.serve.stderr.read()

    def stop_devsim(self):
        """Stops the simulator; its summary and the captured slots [(index, [8 codes])]."""
        if self.devsim.poll() is None:
            self.devsim.send_signal(signal.SIGTERM)
        self.devsim.wait(timeout=20)
        with open(self.summary) as f:
            summary = json.load(f)
        slots = []
        with open(self.capture) as f:
            next(f)
            for line in f:
                if line.startswith("#"):  # a run's start or end mark
                    continue
                fields = [int(x) for x in line.split(",")]
                slots.append(fields[1:])
        return summary, slots

    def close(self):
        for process in (getattr(self, "serve", None), getattr(self, "devsim", None)):
            if process is None:
                continue
            if process.poll() is None:
                process.kill()
                process.wait()
            for pipe in (process.stdout, process.stderr):
                if pipe:
                    pipe.close()
        self.work.cleanup()


class LeadStream:
    """One client of /api/leads: reads its batches on demand."""

    def __init__(self, bench):
        self.connection = http.client.HTTPConnection("127.0.0.1", bench.port, timeout=10)
        self.connection.request("GET", "/api/leads?token=" + bench.token)
        self.response = self.connection.getresponse()
        assert self.response.status == 200, self.response.read()
        assert self.response.getheader("Content-Type").startswith("text/event-stream")

    def batch(self):
        """The next data event's object (idle comments are skipped)."""
        while True:
            line = self.response.readline().decode()
            if not line:
                raise AssertionError("the lead stream ended")
            if line.startswith("data: "):
                return json.loads(line[len("data: "):])

    def close(self):
        self.connection.close()
