#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane {

// The failure of a stage: one complete user-facing message. The operation that fails
// builds the whole text; callers pass it up unchanged.
struct SetupError {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, SetupError>;

[[nodiscard]] inline std::unexpected<SetupError> fail(std::string message)
{
    return std::unexpected(SetupError{std::move(message)});
}

} // namespace corvane

// Evaluates a Result expression; on failure returns its error from the enclosing function,
// otherwise yields the value.
#define TRY(...)                                                   \
    ({                                                             \
        auto&& try_result_ = (__VA_ARGS__);                        \
        if (!try_result_)                                          \
            return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                            \
    })
