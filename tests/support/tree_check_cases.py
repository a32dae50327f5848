"""Runs a tree check on one small tree per case and reports each case it judges otherwise.

A case is (what it shows, a function that lays its tree out in an empty folder and returns
the path to give the check, the end of the line the check must print, or None for a tree
that passes). A passing tree must leave the check silent with status 0; any other must make
it exit 1 with output that `shows_finding(lines, expected)` accepts.
"""
import pathlib
import subprocess
import tempfile


def run_cases(check, cases, shows_finding):
    """Returns 1 when any case was judged otherwise, after printing each such case, else 0."""
    failures = 0
    for name, lay_out, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            target = lay_out(pathlib.Path(folder))
            result = subprocess.run([check, str(target)], capture_output=True, text=True)
        lines = result.stdout.splitlines()
        if expected is None:
            good = result.returncode == 0 and not lines
        else:
            good = result.returncode == 1 and shows_finding(lines, expected)
        if not good:
            failures += 1
            print(f"{name}: status {result.returncode}, output:\n{result.stdout}{result.stderr}")
    return 1 if failures else 0
