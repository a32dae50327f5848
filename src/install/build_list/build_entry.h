#pragma once

#include <string>

namespace corvane {

// The build the installer fetches and checks, as the build list names it. All three texts
// are trimmed and not empty; the url has passed the address policy.
struct BuildEntry {
    std::string version;    // shown to the user, e.g. "1.2.3"
    std::string url;        // the AppImage's download address
    std::string signature;  // standard base64 of the AppImage's minisign signature file
};

} // namespace corvane
