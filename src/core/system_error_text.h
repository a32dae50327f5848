#pragma once

#include <string>

#include "platform/posix/os_error.h"

namespace corvane {

// How an operating-system error appears inside messages: the C library's (English)
// description, then " (os error N)". The two causes of OsError that are not errnos have
// texts of their own, without a number.
[[nodiscard]] std::string system_error_text(int error_number);
[[nodiscard]] inline std::string system_error_text(OsError error) { return system_error_text(error.code); }

} // namespace corvane
