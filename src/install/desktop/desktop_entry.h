#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/setup_error.h"
#include "install/desktop/installed_layout.h"
#include "platform/posix/child_process.h"

namespace corvane {

// The desktop entry of the installed launcher: twelve lines, each ended by a line feed.
// It starts the AppImage with one "corvane" URL as its argument ("%u") and declares it the
// handler of x-scheme-handler/corvane.
//
// Values follow the Desktop Entry Specification's two levels of escaping. The AppImage
// path is one double-quoted argument of Exec, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled; then, as in every string value (Icon too), each backslash is
// doubled and line feed, tab and carriage return are written as \n, \t and \r. A path that
// is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
//
// `launch_environment` empty: Exec starts the AppImage itself. Otherwise Exec starts it
// through "env NAME=VALUE … ". `icon` absent: the icon is named "corvane-launcher".
[[nodiscard]] std::string desktop_entry_text(const std::filesystem::path& appimage,
                                             const std::optional<std::filesystem::path>& icon,
                                             std::span<const EnvironmentSetting> launch_environment);

// Writes the text to the entry file of the layout, mode 0666 less the umask, through
// "corvane-launcher.desktop.new", which is renamed over the entry (replace_file: made
// complete and flushed to the disk before it gets that name). Fails with
// "не создать папку {}: {}" (entry folder) or "не записать ярлык: {}" for any step of the
// replacement.
[[nodiscard]] Result<> write_desktop_entry(const InstalledLayout& layout, std::string_view text);

} // namespace corvane
