"""Installs a build tree into a temporary DESTDIR with another prefix and imports the package
from there with Debian's interpreter: the package and the library it loads must both be the
installed ones (the module finds the library relative to itself).

install_check.py CMAKE BUILD_DIR PYTHON_INSTALL_DIR LIBDIR
"""
import os
import subprocess
import sys
import tempfile

PREFIX = "/opt/rheo-test"

CHILD = """
import sys
import rheo
print(rheo.__file__)
print(rheo._rheo.__file__)
print(next(line.split()[-1] for line in open('/proc/self/maps') if 'librheo.so' in line))
header = rheo.read_header(sys.argv[1])
print(header.name, header.rate, header.frames, [s.description for s in header.signals])
from importlib.metadata import entry_points
print([e.value for e in entry_points(group="pytest11") if e.name == "rheo.pytest"])
"""


def main(cmake, build, python_dir, libdir):
    with tempfile.TemporaryDirectory(prefix="rheo-python-install-") as work:
        stage = os.path.join(work, "stage")
        subprocess.run([cmake, "--install", build, "--prefix", PREFIX], check=True,
                       env=dict(os.environ, DESTDIR=stage), stdout=subprocess.DEVNULL)
        root = stage + PREFIX
        header = os.path.join(work, "rec.hea")
        with open(header, "w") as f:
            f.write("rec 2 360 650000\nrec.dat 212 200 11 1024 995 21537 0 MLII\n"
                    "rec.dat 212 100 11 1024 1011 20052 0 V5\n")
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = os.path.join(root, python_dir)
        result = subprocess.run([sys.executable, "-c", CHILD, header], env=env, cwd=work,
                                capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"install_check: the installed package does not import:\n{result.stderr}")
        package, module, library, record, plugin = result.stdout.splitlines()
        package_dir = os.path.join(root, python_dir, "rheo")
        failures = []
        if os.path.dirname(package) != package_dir:
            failures.append(f"rheo came from {package}, not {package_dir}")
        if os.path.dirname(module) != package_dir:
            failures.append(f"_rheo came from {module}, not {package_dir}")
        if os.path.realpath(library) != os.path.realpath(os.path.join(root, libdir, "librheo.so.1")):
            failures.append(f"librheo was loaded from {library}, not from {root}/{libdir}")
        if record != "rec 360 650000 ['MLII', 'V5']":
            failures.append(f"the installed package read the header as {record!r}")
        if plugin != "['rheo.pytest']":
            failures.append(f"the pytest plugin's entry point is {plugin}, not rheo.pytest")
        if any(name == "__pycache__" for name in os.listdir(package_dir)):
            failures.append("byte code was installed")
        if failures:
            sys.exit("install_check: " + "; ".join(failures))
        print("install_check: ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
