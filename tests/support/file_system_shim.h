#pragma once

#include "support/child_run.h"

// Running a child with the file-system shim preloaded (file_system_shim.cpp).
namespace corvane::test_support {

// Whether the file system a child writes to has unnamed files (O_TMPFILE); where it has none,
// replacements make their new files at the ".new" names.
enum class UnnamedFiles { available, missing };

inline constexpr UnnamedFiles both_ways[] = {UnnamedFiles::available, UnnamedFiles::missing};

[[nodiscard]] inline const char* described(UnnamedFiles unnamed)
{
    return unnamed == UnnamedFiles::available ? "unnamed files" : "no unnamed files";
}

// The options with the shim preloaded, taking unnamed files away when asked.
[[nodiscard]] inline ChildOptions with_file_system_shim(ChildOptions options, UnnamedFiles unnamed)
{
    options.env["LD_PRELOAD"] = FILE_SYSTEM_SHIM;
    options.env["ASAN_OPTIONS"] = asan_options_with("verify_asan_link_order=0");
    if (unnamed == UnnamedFiles::missing)
        options.env["CORVANE_NO_UNNAMED_FILES"] = "1";
    return options;
}

} // namespace corvane::test_support
