#include "core/system_error_text.h"

#include <cstring>

namespace corvane {

std::string system_error_text(int error_number)
{
    if (error_number == OsError::write_zero)
        return "failed to write whole buffer";
    if (error_number == OsError::size_changed)
        return "file changed size";
    char buffer[256];
    // GNU strerror_r: thread-safe, returns a pointer that may or may not be the buffer.
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace corvane
