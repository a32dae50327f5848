/*
 * Turns HOME into a path without checking that the folder exists.
 */
#include "core/home_folder.h"

#include <cstdlib>

namespace corvane {

Result<std::filesystem::path> home_folder()
{
    const char* home = std::getenv("HOME");
    // Null must be ruled out before the dereference.
    if (home == nullptr || *home == '\0')
        return fail("не найдена домашняя папка: переменная HOME пуста");
    return std::filesystem::path(home);
}

} // namespace corvane
