#!/usr/bin/env python3
"""The test-path check on small trees: a tree whose tests sit where they belong passes, and
each tree with one file out of place is refused with the line that names it.

Usage: check_test_paths_test.py CHECK_TEST_PATHS
"""
import pathlib
import sys

# The shared runner is imported from the source tree, which is left without a bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from tree_check_cases import run_cases  # noqa: E402

# A tree that follows every rule: each case below adds one file to it.
GOOD = [
    "src/core/work_dir.h",
    "src/core/work_dir.cpp",
    "src/core/file_age.h",
    "src/install/pipeline.cpp",
    "src/install/download/size_probe.cpp",
    "src/platform/url/url.h",
    "src/platform/url/url_parser.cpp",
    "tests/CMakeLists.txt",
    "tests/test_paths.h.in",
    "tests/core/CMakeLists.txt",
    "tests/core/work_dir_test.cpp",
    "tests/core/file_age_test.cpp",
    "tests/core/work_dir_driver.cpp",
    "tests/install/download/size_probe_test.cpp",
    "tests/platform/url/url_parser_test.cpp",
    "tests/platform/url/data/urltestdata.json",
    "tests/platform/url/data/README.md",
    "tests/whole_run/install_run_test.cpp",
    "tests/faults/disk_fault_test.cpp",
    "tests/release/broken_promise_test.sh",
    "tests/layers/check_layers_test.py",
    "tests/support/child_run.h",
    "tests/support/fixture/https_fixture.py",
    "tests/support/fake-tools/xdg-mime",
]

# (what the case shows, the file added, the end of a line expected, or None for a tree that
# passes)
CASES = [
    ("a tree whose tests sit where they belong passes", None, None),
    ("a test named for no unit of its folder", "tests/core/message_text_test.cpp",
     "tests/core/message_text_test.cpp: names no unit of src/core"),
    ("a test named for a unit of another folder", "tests/install/download/work_dir_test.cpp",
     "tests/install/download/work_dir_test.cpp: names no unit of src/install/download"),
    ("a test of a unit one folder further down", "tests/install/size_probe_test.cpp",
     "tests/install/size_probe_test.cpp: names no unit of src/install"),
    ("a driver named for no unit", "tests/core/run_driver.cpp",
     "tests/core/run_driver.cpp: is named for no unit of src/core; a helper belongs in tests/support"),
    ("a helper header beside unit tests", "tests/install/download/install_folders.h",
     "install_folders.h: is named for no unit of src/install/download; a helper belongs in tests/support"),
    ("a helper among the whole runs", "tests/faults/mount_namespace.cpp",
     "tests/faults/mount_namespace.cpp: is no whole-run test; a helper belongs in tests/support"),
    ("a script among the whole runs", "tests/release/build_release.sh",
     "tests/release/build_release.sh: is no whole-run test; a helper belongs in tests/support"),
    ("a folder that mirrors nothing", "tests/fixture/connect_proxy.py",
     "tests/fixture/connect_proxy.py: tests/fixture mirrors no folder of src/"),
    ("a program without a suffix in a folder that mirrors nothing", "tests/install/desktop/fake-tools/xdg-mime",
     "xdg-mime: tests/install/desktop/fake-tools mirrors no folder of src/"),
    ("a test in a folder that mirrors nothing", "tests/install/fetch/http_client_test.cpp",
     "http_client_test.cpp: tests/install/fetch mirrors no folder of src/"),
]


def make_tree(root, extra):
    for name in GOOD + ([extra] if extra else []):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("")
        if path.suffix == "":
            path.chmod(0o755)
    return root


def main():
    cases = [(name, lambda root, file=extra: make_tree(root, file), expected) for name, extra, expected in CASES]
    return run_cases(sys.argv[1], cases, lambda lines, expected: len(lines) == 1 and lines[0].endswith(expected))


if __name__ == "__main__":
    sys.exit(main())
