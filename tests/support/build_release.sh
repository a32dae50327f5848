#!/bin/sh
# build_release.sh SOURCE_DIR BUILD_DIR TEST_TREE
# The release build of the installer as players get it: the default settings, build type
# Release, target corvane-setup, in BUILD_DIR (configured anew when missing, else brought up
# to date), with its verbose log in BUILD_DIR/build.log for the release check. That log
# must show every line that made the binary: a build that remade only some objects is done
# again from the start. The tree's test settings take the keys of TEST_TREE, whose tests run
# the release builds with them.
set -eu
cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TEST_KEYS_OF="$3" >/dev/null
log="$2/build.log"
if [ -f "$log" ] && [ -e "$2/corvane-setup" ]; then
    cmake --build "$2" --target corvane-setup -j"$(nproc)" --verbose > "$log.new"
    # Nothing remade: the log of the last whole build still tells how the binary was made.
    if ! grep -q -- ' -o ' "$log.new"; then
        rm "$log.new"
        exit 0
    fi
fi
cmake --build "$2" --target corvane-setup -j"$(nproc)" --clean-first --verbose > "$log.new"
mv "$log.new" "$log"
