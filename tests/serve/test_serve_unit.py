"""The rheo-serve user unit without systemd: its ExecStart line run the way systemd runs it, with
the environment its Environment= and EnvironmentFile= lines give, against rheo-devsim; the token
file and --show-url; SIGTERM; and `systemd-analyze verify` on the unit where it can run."""
import http.client
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

RHEO = os.environ.get("RHEO_CLI_BIN", "rheo")
DEVSIM = os.environ.get("RHEO_DEVSIM_BIN", "rheo-devsim")
UNIT = os.environ["RHEO_SERVE_UNIT"]          # the configured unit of the build
SETTINGS = os.environ["RHEO_SERVE_SETTINGS"]  # packaging/serve.env, installed as the unit names
MAN_DIR = os.environ.get("RHEO_MAN_DIR", "")
URL = re.compile(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})")


def service_section(path):
    """[(key, value)] of the unit's [Service] section, in order."""
    entries, section = [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]":
                key, value = line.split("=", 1)
                entries.append((key, value))
    return entries


def read_env_file(path, env):
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, value = line.split("=", 1)
                env[key] = value


def exec_words(line, env):
    """systemd's expansion: "${X}" inside a word stays one word; "$X" alone splits into words."""
    words = []
    for word in shlex.split(line):
        alone = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if alone:
            words += env.get(alone.group(1), "").split()
        else:
            words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""), word))
    return words


class ServeUnitTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="rheo-unit-")
        self.dir = self.work.name
        for sub in ("dev", "lock", "dac", "home", "config/rheo", "state", "records"):
            os.makedirs(os.path.join(self.dir, sub))
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "HOME": self.path("home"), "XDG_CONFIG_HOME": self.path("config"),
                    "XDG_STATE_HOME": self.path("state"), "RHEO_DEV_DIR": self.path("dev"),
                    "RHEO_LOCK_DIR": self.path("lock"), "RHEO_DAC_DIR": self.path("dac")}
        self.summary = self.path("summary.json")
        self.devsim = subprocess.Popen([DEVSIM, "--dir", self.path("dev"), "--port", "5",
                                        "--summary", self.summary],
                                       stdout=subprocess.PIPE, text=True, env=self.env)
        self.assertTrue(self.devsim.stdout.readline().startswith("ready "))
        self.serve = None

    def tearDown(self):
        for process in (self.serve, self.devsim):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            if process is not None:
                for pipe in (process.stdout, process.stderr):
                    if pipe:
                        pipe.close()
        self.work.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def unit_command(self):
        """ExecStart as systemd would run it for this test's user, and its environment."""
        env = dict(self.env)
        entries = service_section(UNIT)
        for key, value in entries:
            value = value.replace("%h", self.env["HOME"]).replace("%E", self.env["XDG_CONFIG_HOME"])
            if key == "Environment":
                for assignment in shlex.split(value):
                    name, setting = assignment.split("=", 1)
                    env[name] = setting
            elif key == "EnvironmentFile":
                optional = value.startswith("-")
                name = value.lstrip("-")
                if name.endswith("/etc/rheo/serve.env"):
                    name = SETTINGS  # the system-wide settings, as installed
                if os.path.exists(name) or not optional:
                    read_env_file(name, env)
        start = [value for key, value in entries if key == "ExecStart"]
        self.assertEqual(len(start), 1)
        words = exec_words(start[0], env)
        self.assertTrue(words[0].endswith("/rheo"), words)
        self.assertEqual(dict(entries)["KillSignal"], "SIGTERM")
        self.assertIn(str(128 + signal.SIGTERM), dict(entries)["SuccessExitStatus"].split())
        return [RHEO] + words[1:], env

    def start_unit(self):
        command, env = self.unit_command()
        self.serve = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, env=env)
        line = self.serve.stdout.readline()
        found = URL.search(line)
        self.assertIsNotNone(found, (command, line, self.serve.stderr.read() if not line else ""))
        return found, command, env

    def show_url(self):
        return subprocess.run([RHEO, "serve", "--show-url"], capture_output=True, text=True,
                              env=self.env, timeout=30)

    def test_the_units_command_serves_the_panel_until_sigterm(self):
        link = self.path("TA1605123")
        os.symlink(self.path("dev", "ttyACM5"), link)
        with open(self.path("config", "rheo", "serve.env"), "w") as f:
            f.write("# this user's own\nRHEO_SERVE_LISTEN=127.0.0.1:0\n"
                    "RHEO_SERVE_RECORDS=%s\nRHEO_SERVE_ARGS=--port %s\n" % (self.path("records"), link))
        found, command, _ = self.start_unit()
        self.assertEqual(command[1:], ["serve", "--listen", "127.0.0.1:0", "--records",
                                       self.path("records"), "--port", link])
        port, token = int(found.group(1)), found.group(2)

        shown = self.show_url()
        self.assertEqual((shown.returncode, shown.stdout), (0, found.group(0) + "\n"), shown.stderr)
        token_file = self.path("state", "rheo", "serve-token")
        self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("state", "rheo")).st_mode), 0o700)
        with open(token_file) as f:
            self.assertEqual(f.read(), token + "\n")
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/api/status?token=" + token)
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(response.read())["device"]["serial_number"], "TA1605123")
        connection.close()

        self.serve.send_signal(signal.SIGTERM)
        self.assertEqual(self.serve.wait(timeout=20), 128 + signal.SIGTERM)
        self.assertIn("stopped; the output is stopped and the device closed", self.serve.stderr.read())
        self.serve.stdout.close()
        self.serve.stderr.close()
        shown = self.show_url()
        self.assertEqual(shown.returncode, 1)
        self.assertIn("no panel is running for you", shown.stderr)

        # The kept token: the same URL after a restart.
        again, _, _ = self.start_unit()
        self.assertEqual(again.group(2), token)
        self.serve.send_signal(signal.SIGTERM)
        self.assertEqual(self.serve.wait(timeout=20), 128 + signal.SIGTERM)
        self.devsim.send_signal(signal.SIGTERM)
        self.devsim.wait(timeout=20)
        with open(self.summary) as f:
            self.assertEqual(json.load(f)["messages"]["close"], 2)  # each run closed the device

    def test_the_default_settings_give_the_loopback_address_and_the_home_folder(self):
        command, _ = self.unit_command()
        self.assertEqual(command[1:], ["serve", "--listen", "127.0.0.1:8080", "--records",
                                       self.env["HOME"]])

    def test_a_token_file_others_may_read_is_refused(self):
        os.makedirs(self.path("state", "rheo"), mode=0o700)
        token_file = self.path("state", "rheo", "serve-token")
        with open(token_file, "w") as f:
            f.write("0123456789abcdef0123456789abcdef\n")
        os.chmod(token_file, 0o644)
        result = subprocess.run([RHEO, "serve", "--listen", "127.0.0.1:0", "--port", "5"],
                                capture_output=True, text=True, env=self.env, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "rheo serve: '%s' is not a regular file of this user with "
                                        "mode 0600; it is left alone (remove it to have a new token "
                                        "made).\n" % token_file)

    def test_systemd_accepts_the_unit(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed")
        # The unit as installed, its program the one of this build; its man page findable.
        unit = self.path("rheo-serve.service")
        with open(UNIT) as f:
            text = f.read()
        program = exec_words([v for k, v in service_section(UNIT) if k == "ExecStart"][0], {})[0]
        with open(unit, "w") as f:
            f.write(text.replace(program, RHEO))
        os.makedirs(self.path("man", "man1"))
        os.symlink(os.path.join(MAN_DIR, "rheo.1"), self.path("man", "man1", "rheo.1"))
        runtime = self.path("runtime")
        os.mkdir(runtime, 0o700)
        result = subprocess.run([analyze, "verify", "--user", unit], capture_output=True, text=True,
                                env=dict(self.env, MANPATH=self.path("man"), XDG_RUNTIME_DIR=runtime),
                                timeout=60)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
