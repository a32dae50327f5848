#pragma once

#include <filesystem>

#include "core/setup_error.h"

namespace corvane {

// HOME when it is set and not empty, taken as it is; otherwise
// "не найдена домашняя папка: переменная HOME пуста".
[[nodiscard]] Result<std::filesystem::path> home_folder();

} // namespace corvane
