"""The scripts of examples/python run against rheo-devsim and say what they should."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import DATA, data_file

EXAMPLES = os.environ.get("RHEO_EXAMPLES_DIR", "")


def run(*arguments, **env):
    return subprocess.run([sys.executable, *arguments], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, **env))


def example(name):
    path = os.path.join(EXAMPLES, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not in {EXAMPLES or '(RHEO_EXAMPLES_DIR unset)'}")
    return path


def test_play_and_verify(devsim):
    simulator = devsim()
    for source, samples in [("fixed:1", 1000), ("builtin:ANE20000", None)]:
        result = run(example("play_and_verify.py"), source, "--port", str(simulator.port),
                     "--seconds", "1")
        assert result.returncode == 0, result.stderr
        assert "equal to the preview" in result.stdout
        if samples:
            assert f"played {samples} samples" in result.stdout


def test_read_record():
    result = run(example("read_record.py"), data_file("100s"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("100s: 2 signals, 360 frames/s, 21600 frames")
    assert "annotations; codes" in result.stdout


def test_the_bench_example_passes(devsim):
    simulator = devsim()
    if not os.environ.get("RHEO_CLI_BIN"):
        pytest.skip("RHEO_CLI_BIN is not set: the bench runs a test plan")
    result = run("-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "rheo.pytest",
                 "--rheo-port", str(simulator.port), example("test_bench.py"))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "7 passed" in result.stdout


# Runs the notebook's code cells in order in one namespace, as a kernel would, and shows the
# value of each cell's last expression as Jupyter does: its _repr_svg_ when it has one.
NOTEBOOK_RUNNER = r"""
import ast, json, re, sys
notebook = json.load(open(sys.argv[1]))
assert notebook["nbformat"] == 4 and all("cell_type" in c and "source" in c for c in notebook["cells"])
namespace = {"__name__": "__main__"}
for number, cell in enumerate(c for c in notebook["cells"] if c["cell_type"] == "code"):
    tree = ast.parse("".join(cell["source"]))
    last = tree.body.pop() if tree.body and isinstance(tree.body[-1], ast.Expr) else None
    exec(compile(tree, f"cell {number}", "exec"), namespace)
    if last is not None:
        value = eval(compile(ast.Expression(last.value), f"cell {number}", "eval"), namespace)
        svg = getattr(value, "_repr_svg_", lambda: None)()
        shown = re.findall(r"<svg[^>]*>|<title>[^<]*</title>|layout [0-9x]+", svg or "")
        print(f"cell {number}:", "svg " + " ".join(shown) if svg else repr(value)[:200])
"""


def test_the_notebook_runs_top_to_bottom(devsim):
    notebook = example("notebook.ipynb")
    simulator = devsim()
    env = dict(WFDB=DATA, RHEO_PORT=str(simulator.port))
    if shutil.which("jupyter-nbconvert"):  # where Jupyter is installed, as it runs it
        result = subprocess.run(["jupyter-nbconvert", "--to", "notebook", "--execute", "--stdout",
                                 notebook], capture_output=True, text=True, timeout=300,
                                cwd=EXAMPLES, env=dict(os.environ, **env))
        assert result.returncode == 0, result.stderr
        assert result.stdout.count("image/svg+xml") == 3
        return
    result = subprocess.run([sys.executable, "-c", NOTEBOOK_RUNNER, notebook],
                            capture_output=True, text=True, timeout=120, cwd=EXAMPLES,
                            env=dict(os.environ, **env))
    assert result.returncode == 0, result.stderr
    shown = dict(line.split(": ", 1) for line in result.stdout.splitlines())
    assert shown["cell 1"].startswith("('100s', 360, ['MLII', 'V5'], ['mV', 'mV'], (3600, 2)")
    assert shown["cell 2"].startswith("[(18, '+'), (77, 'N'), (370, 'N')")
    for cell, words in (("cell 3", "layout 3x4"), ("cell 4", "layout 12x1"),
                        ("cell 6", "as played, 360 samples/s</title> layout 3x4")):
        assert shown[cell].startswith('svg <svg xmlns="http://www.w3.org/2000/svg" width="100%" '
                                      'viewBox=') and words in shown[cell], (cell, shown[cell])
    assert int(shown["cell 5"]) > 1000
