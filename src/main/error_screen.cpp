/*
 * Builds the final failure screen as one string, apart from writing it, so the text can be had
 * without touching standard error.
 */
#include "main/error_screen.h"

#include <cstdio>

#include "core/build_settings.h"
#include "core/setup_error.h"
#include "core/terminal_text.h"
#include "core/text_format.h"

namespace corvane {

std::string error_screen_text(std::string_view message)
{
    const std::string hint = std::string("Проверьте подключение к интернету и антивирус, затем запустите установщик ещё раз. "
                                         "Если не помогает — скачайте полный установщик на странице ")
        + std::string(build_settings::site_host) + "/launcher.";
    return "\n" + format_text("Не удалось установить Corvane Launcher.\n\n{}\n\n{}", {message, hint}) + "\n";
}

void write_error_screen(std::string_view message)
{
    // The whole screen passes through the terminal filter, the hint and site host as well as the
    // message.
    write_terminal_text(stderr, error_screen_text(message));
    std::fflush(stderr);
}

} // namespace corvane
