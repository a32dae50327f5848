/*
 * Builds the text of the launcher's desktop entry in memory, then writes it as a separate step, so
 * building cannot fail on the disk. The Exec line is escaped in two layers whose order matters:
 * the path is first quoted as a command argument, then the whole command is escaped as a string
 * value. Writing creates the folder first and then replaces the entry file through a temporary.
 */
#include "install/desktop/desktop_entry.h"

#include "core/interrupt_cleanup.h"
#include "core/path_text.h"
#include "core/system_error_text.h"
#include "core/text_format.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

namespace corvane {

namespace {

// The escapes of every string value: applied last, undone first by a reader.
std::string string_value(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// One Exec argument that the launching desktop passes on unchanged: quoted, with the
// characters that are special inside quotes escaped and '%' kept from reading as a field
// code.
std::string quoted_argument(std::string_view text)
{
    // A path /a$b\c becomes "/a\$b\\c" here, and string_value then turns that into "/a\\$b\\\\c";
    // undoing the two layers in reverse gives the path back.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // The first '%' is added here and the second by the common append below, so "100%" is
        // written as "100%%".
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

} // namespace

std::string desktop_entry_text(const std::filesystem::path& appimage,
                               const std::optional<std::filesystem::path>& icon,
                               std::span<const EnvironmentSetting> launch_environment)
{
    // For one setting A=1 the command reads env A=1 "/x.AppImage" %u. Settings are joined as bare
    // words, each followed by one space, and only the path goes through quoted_argument.
    std::string command;
    if (!launch_environment.empty()) {
        command = "env ";
        for (const auto& setting : launch_environment) {
            command.append(setting.name);
            command += '=';
            command.append(setting.value);
            command += ' ';
        }
    }
    command += quoted_argument(path_text(appimage));
    // Added after the quoting, because quoted_argument would double the '%' and the desktop would
    // then pass a literal "%u" instead of the URL.
    command += " %u";

    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=Corvane Launcher\n"
                       "Comment=Лаунчер Minecraft от Corvane\n";
    text += "Exec=" + string_value(command) + "\n";
    // An icon path gets the string escapes alone, since Icon is not a command line and needs no
    // argument quoting. Without a path the value is a theme icon name rather than a file.
    text += "Icon=" + (icon ? string_value(path_text(*icon)) : std::string("corvane-launcher")) + "\n";
    text += "Terminal=false\n"
            "Categories=Game;\n"
            "StartupNotify=true\n"
            "StartupWMClass=Corvane Launcher\n"
            "MimeType=x-scheme-handler/corvane;\n";
    return text;
}

Result<> write_desktop_entry(const InstalledLayout& layout, std::string_view text)
{
    if (const auto created = create_durable_folders(layout.entry_folder); !created)
        return fail(format_text("не создать папку {}: {}",
                                {path_text(layout.entry_folder), system_error_text(created.error())}));

    // Covers the same ".new" name that replace_file writes through, and must outlive that call.
    const interrupt_cleanup::WatchedTemporary watch(temporary_path_of(layout.entry));
    const auto replaced =
        replace_file(layout.entry, std::nullopt, [text](BorrowedFd file) { return write_all(file, text); });
    // The failed step is not looked at here, unlike in place_appimage: one message serves them
    // all.
    if (!replaced)
        return fail("не записать ярлык: " + system_error_text(replaced.error().error));
    return {};
}

} // namespace corvane
