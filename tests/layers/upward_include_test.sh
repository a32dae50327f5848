#!/bin/sh
# The layer check on small trees: one that includes only downwards passes; a foundation file
# that includes the pipeline, and a platform file that includes the foundation, are named.
set -eu
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/platform/text" "$tree/src/core" "$tree/src/install" "$tree/src/main"
echo '#include <string>' > "$tree/src/platform/text/utf8.h"
printf '#include "platform/text/utf8.h"\n' > "$tree/src/core/work_dir.h"
printf '#include "core/work_dir.h"\n#include "platform/text/utf8.h"\n' > "$tree/src/install/pipeline.h"
printf '#include "install/pipeline.h"\n#include "main/setup_run.h"\n' > "$tree/src/main/setup_run.cpp"
"$check" "$tree/src" || { echo "a downward tree was refused"; exit 1; }

printf '#include "install/pipeline.h"\n' >> "$tree/src/core/work_dir.h"
printf '#include "core/work_dir.h"\n' >> "$tree/src/platform/text/utf8.h"
if "$check" "$tree/src" > "$tree/out"; then
    echo "upward includes passed the check"; exit 1
fi
grep -q "src/core/work_dir.h:2: core includes install/" "$tree/out" || { cat "$tree/out"; exit 1; }
grep -q "src/platform/text/utf8.h:2: platform includes core/" "$tree/out" || { cat "$tree/out"; exit 1; }
[ "$(wc -l < "$tree/out")" -eq 2 ] || { cat "$tree/out"; exit 1; }
