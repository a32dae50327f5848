#!/usr/bin/env python3
"""The layer check on small trees, one for each rule: a tree that follows the rules passes,
and each tree that breaks one is refused with the line that names the break (an upward
include also closes circles through the downward ones, which are named too).

Usage: check_layers_test.py CHECK_LAYERS
"""
import pathlib
import sys

# The shared runner is imported from the source tree, which is left without a bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from tree_check_cases import run_cases  # noqa: E402

# A tree that follows every rule: each case below adds one include to it.
DOWNWARD = {
    "platform/text/utf8.h": [],
    "platform/posix/file_ops.h": [],
    "platform/url/url.h": ["platform/text/utf8.h"],
    "platform/appimage/fuse_check.h": ["platform/posix/file_ops.h"],
    "core/work_dir.h": ["platform/posix/file_ops.h"],
    "install/net/http_client.h": ["core/work_dir.h", "platform/url/url.h"],
    "install/net/transfer.h": [],
    "install/build_list/build_entry.h": [],
    "install/build_list/build_list.h": ["install/build_list/build_entry.h", "install/net/http_client.h"],
    "install/download/installer_download.h": ["install/build_list/build_entry.h", "install/net/http_client.h"],
    "install/verify/signature_check.h": ["core/work_dir.h"],
    "install/pipeline.h": [],
    "install/pipeline.cpp": ["install/download/installer_download.h", "install/verify/signature_check.h"],
    "main/setup_run.cpp": ["install/pipeline.h", "core/work_dir.h"],
    "publish/mirror_check.cpp": ["install/download/installer_download.h", "core/work_dir.h"],
}

# (what the case shows, the file that gets one more include, what it includes, the end of a
# line expected, or None for a tree that passes)
CASES = [
    ("a downward tree passes", None, None, None),
    ("the foundation includes the pipeline", "core/work_dir.h", "install/pipeline.h",
     "core/work_dir.h:2: core includes install/, a layer above it"),
    ("a platform folder includes the foundation", "platform/text/utf8.h", "core/work_dir.h",
     "platform/text/utf8.h:1: platform/text includes core/, a layer above it"),
    ("the publishing tool includes the application", "publish/mirror_check.cpp", "main/setup_run.h",
     "publish/mirror_check.cpp:3: publish includes main/, the layer beside it"),
    ("the application includes the publishing tool", "main/setup_run.cpp", "publish/mirror_check.h",
     "main/setup_run.cpp:3: main includes publish/, the layer beside it"),
    ("a stage includes another stage", "install/download/installer_download.h", "install/verify/signature_check.h",
     "installer_download.h:3: install/download includes install/verify/, a sibling at its own level"),
    ("a stage includes more of the stage before it than the handed-over type",
     "install/download/installer_download.h", "install/build_list/build_list.h",
     "installer_download.h:3: install/download includes install/build_list/, a sibling at its own level"),
    ("the client includes a stage", "install/net/http_client.h", "install/download/installer_download.h",
     "http_client.h:3: install/net includes install/download/, a folder above it"),
    ("a stage includes the pipeline", "install/verify/signature_check.h", "install/pipeline.h",
     "signature_check.h:2: install/verify includes install/, a folder above it"),
    ("a platform folder includes a sibling", "platform/url/url.h", "platform/posix/file_ops.h",
     "platform/url/url.h:2: platform/url includes platform/posix/, a sibling at its own level"),
    ("a platform folder includes one above it", "platform/text/utf8.h", "platform/url/url.h",
     "platform/text/utf8.h:1: platform/text includes platform/url/, a folder above it"),
    ("a folder the check does not know", "install/pipeline.cpp", "install/extra/thing.h",
     "install/pipeline.cpp:3: install/extra is not in the folder table of check-layers"),
    ("two headers include each other", "install/build_list/build_entry.h", "install/build_list/build_list.h",
     "cycle: install/build_list/build_entry -> install/build_list/build_list -> install/build_list/build_entry"),
    ("a source closes a circle through its header", "install/net/transfer.cpp", "install/net/http_client.h",
     "cycle: install/net/http_client -> install/net/transfer -> install/net/http_client"),
]


def make_tree(root, extra_file, extra_include):
    source = root / "src"
    files = {name: list(included) for name, included in DOWNWARD.items()}
    if extra_file is not None:
        files.setdefault(extra_file, []).append(extra_include)
        files.setdefault(extra_include, [])
    if extra_file == "install/net/transfer.cpp":
        files["install/net/http_client.h"].append("install/net/transfer.h")
    for name, included in files.items():
        path = source / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "{target}"\n' for target in included))
    return source


def main():
    cases = [(name, lambda root, file=extra_file, include=extra_include: make_tree(root, file, include), expected)
             for name, extra_file, extra_include, expected in CASES]
    return run_cases(sys.argv[1], cases, lambda lines, expected: any(line.endswith(expected) for line in lines))


if __name__ == "__main__":
    sys.exit(main())
