#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "support/child_run.h"
#include "support/cut_log.h"
#include "support/temp_home.h"

// Whole runs of the installer under the cut shim (cut_shim.cpp).
namespace corvane::test_support {

// Where one run's log and the copies its syncs took go: a folder of its own.
class CutLog {
public:
    CutLog();

    [[nodiscard]] const std::filesystem::path& path() const { return log_; }
    [[nodiscard]] const std::filesystem::path& store() const { return store_; }
    [[nodiscard]] std::vector<CutRecord> records() const { return read_cut_log(log_); }

private:
    TempDir folder_;
    std::filesystem::path log_ = folder_ / "log";
    std::filesystem::path store_ = folder_ / "log.store";
};

// The options with the cut shim preloaded in front of whatever they preload already: every
// call under `root` recorded into `log`, and the program the options run (the cut program)
// killed at `cut`, if given.
[[nodiscard]] ChildOptions with_cut_shim(ChildOptions options, const std::filesystem::path& root, const CutLog& log,
                                         const std::optional<CutPoint>& cut);

} // namespace corvane::test_support
