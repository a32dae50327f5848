#pragma once

#include <string>

#include "core/setup_error.h"

namespace corvane {

// What `corvane-publish --version` prints, so that the maker sees before a release which
// installer the tool serves: its own version, then the hosts and the update key's id (as
// minisign shows it) that it and that installer were built with:
//   corvane-publish 1.0.0
//   хранилище: storage.corvane.net
//   сайт: corvane.net
//   ключ обновлений: FD663ED6B2254FD7
// Fails with built_in_update_key's text.
[[nodiscard]] Result<std::string> version_text();

} // namespace corvane
