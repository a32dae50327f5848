#pragma once

#include <expected>

namespace corvane {

// The cause of a failed system call: its errno. The caller that knows the user's words
// turns it into a message (system_error_text).
struct OsError {
    int code;
    // Not errnos: a write that accepted no byte at all; a file found shorter or longer than
    // the length it was to have.
    static constexpr int write_zero = -1;
    static constexpr int size_changed = -2;
};

template <class T = void>
using OsResult = std::expected<T, OsError>;

} // namespace corvane
