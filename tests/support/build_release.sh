#!/bin/sh
# build_release.sh SOURCE_DIR BUILD_DIR
# The release build of the installer as players get it: the default settings, build type
# Release, target corvane-setup, in BUILD_DIR (configured anew when missing, else brought up
# to date).
set -eu
cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$2" --target corvane-setup -j"$(nproc)"
