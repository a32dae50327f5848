#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/setup_error.h"
#include "core/status_console.h"

namespace corvane {

struct PublishRequest {
    std::filesystem::path appimage;
    std::string version;
    std::filesystem::path secret_key;  // minisign secret key; minisign asks for its password, if any
    std::string url;                   // where the AppImage will be served
};

// Signs the AppImage with the real minisign and returns the build-list document that names
// it. Refuses what the installer built alongside would refuse: an address outside its policy
// (with the policy's message), a document it could not read, and a signature that does not
// verify with its built-in update key.
[[nodiscard]] Result<std::string> publish_build(StatusConsole& console, const PublishRequest& request);

} // namespace corvane
