#pragma once

#include <filesystem>

namespace corvane {

// The per-user folder of the lock file and the working folders:
// $XDG_CACHE_HOME/corvane/setup, else $HOME/.cache/corvane/setup, else the temporary folder
// itself ($TMPDIR as it is, even empty, else /tmp). The empty path stands for the current
// folder. Worked out afresh on every call; creates nothing and never fails.
[[nodiscard]] std::filesystem::path setup_cache_dir();

// The temporary folder: $TMPDIR as it is, even empty (the current folder), else /tmp.
[[nodiscard]] std::filesystem::path temporary_folder();

} // namespace corvane
