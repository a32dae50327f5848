#pragma once

#include <string_view>

// Values fixed when the installer is built (CMake cache options CORVANE_*). Each
// executable links exactly one generated definition of them.
namespace corvane::build_settings {

// Lower-case ASCII domain names of the maker's two hosts.
extern const std::string_view storage_host;
extern const std::string_view site_host;
// Standard base64 of the minisign public-key file that signs the builds.
extern const std::string_view update_key_base64;
// PEM text of the only root certificates the HTTPS client trusts.
extern const std::string_view ca_bundle_pem;

} // namespace corvane::build_settings
