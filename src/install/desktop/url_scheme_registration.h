#pragma once

#include "install/desktop/installed_layout.h"

namespace corvane {

// Makes the written desktop entry the handler of corvane URLs: runs "update-desktop-database"
// on the entry folder, so that desktops read the entry's MimeType, then
// "xdg-mime default corvane-launcher.desktop x-scheme-handler/corvane". Both are looked up in
// the PATH, waited for, and their output discarded; whether they exist or succeed is ignored.
void register_url_scheme(const InstalledLayout& layout);

} // namespace corvane
