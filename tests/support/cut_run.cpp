/*
 * Prepares a run under the shim: a folder for its log and copies, and the environment variables it
 * reads.
 */
#include "support/cut_run.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

// The shim creates files in this folder but never the folder itself.
CutLog::CutLog() { fs::create_directory(store_); }

ChildOptions with_cut_shim(ChildOptions options, const fs::path& root, const CutLog& log, const std::optional<CutPoint>& cut)
{
    const auto preloaded = options.env.find("LD_PRELOAD");
    std::string preload = CUT_SHIM;
    if (preloaded != options.env.end() && preloaded->second)
        preload += ":" + *preloaded->second;
    options.env["LD_PRELOAD"] = preload;
    options.env["ASAN_OPTIONS"] = asan_options_with("verify_asan_link_order=0");
    options.env["CORVANE_CUT_ROOT"] = root.string();
    options.env["CORVANE_CUT_LOG"] = log.path().string();
    // The shim compares this with /proc/self/exe, where links are resolved; a path through a link
    // would not match.
    options.env["CORVANE_CUT_PROGRAM"] = fs::canonical(options.argv.at(0)).string();
    options.env["CORVANE_CUT_AT"] = cut ? std::optional(cut->setting()) : std::nullopt;
    return options;
}

} // namespace corvane::test_support
