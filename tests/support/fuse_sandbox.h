#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test_support {

// What a private mount namespace shows of FUSE: /dev holds only "null" (the real one) and,
// if asked, a "fuse" entry; /usr/local/lib holds only the library file described.
enum class FuseDevice { present, absent };
enum class FuseLibrary {
    none,
    file,          // libfuse.so.2
    link_to_file,  // libfuse.so.2 -> libfuse.so.2.9.9, which exists
    broken_link,   // libfuse.so.2 -> libfuse.so.2.9.9, which does not
    fuse3_only,    // libfuse3.so.3
};

// argv wrapped so it runs in such a namespace (needs root; nothing outside it changes).
// `scratch` is an empty folder the wrapper may mount over for a moment.
[[nodiscard]] std::vector<std::string> in_fuse_sandbox(const std::filesystem::path& scratch, FuseDevice device,
                                                       FuseLibrary library, std::vector<std::string> argv);

// True when libfuse.so.2 lies in one of the library folders a sandbox cannot hide, so FUSE
// cannot be made to look missing on this machine.
[[nodiscard]] bool fuse2_outside_sandbox_reach();

} // namespace corvane::test_support
