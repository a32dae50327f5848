#pragma once

#include <string_view>

#include "core/setup_error.h"
#include "platform/url/url.h"

namespace corvane {

// The one rule for every address the installer is about to contact (a build-list source,
// the download address, each redirect target): an https URL without credentials or a
// non-default port, whose host is the storage host (any path) or the site host (paths
// below "/launcher/" that hold no encoded "/" or "\" ("%2F", "%5C", in either case)),
// compared after parsing, so that case, the default port and dot segments are normalised
// first. White space around the text is ignored.
//
// Returns the parsed URL with the hex digits of the percent-encoded triplets of its path and
// query in upper case, the form judged and the one to send; or one of "непонятный адрес: {}",
// "адрес не по https: {}", "в адресе есть логин или пароль: {}", "адрес с нестандартным
// портом: {}", "адрес не с наших серверов: {}", checked in that order, {} being the text as
// passed in.
// Pure and thread-safe.
[[nodiscard]] Result<url::Url> check_address(std::string_view text);

} // namespace corvane
