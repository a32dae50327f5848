#pragma once

#include <string_view>

#include "install/fetch/build_entry.h"
#include "install/fetch/http_client.h"
#include "main/setup_error.h"
#include "main/status_console.h"

namespace corvane {

// The maker's list of current builds, published at three addresses: the storage host's
// /v2/install.json and /v2/latest.json, then the site host's /launcher/v2/install.json.
class BuildList {
public:
    // Prints "Ищем последнюю версию…" and tries the three sources in order; the first that
    // yields an entry for linux-x86_64 wins and the later ones are not contacted. When all
    // fail, the message is the three sources' messages joined with "; ".
    [[nodiscard]] static Result<BuildEntry> find_build(StatusConsole& console, const HttpClient& client);

    // Reads one build-list document (valid UTF-8 text): strict JSON, a version that is not
    // empty after trimming white space and every leading "v", the linux-x86_64 build with
    // a url and a signature, and a url that passes the address policy.
    [[nodiscard]] static Result<BuildEntry> read_entry(std::string_view document);
};

} // namespace corvane
