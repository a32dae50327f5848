#pragma once

#include <expected>
#include <string_view>

namespace corvane {

// Why a minisign public key or signature text was not accepted.
enum class MinisignFailure {
    invalid_encoding,       // a line missing, bad base64, a wrong length or a missing prefix
    unsupported_algorithm,  // algorithm bytes this verifier does not know
};

template <class T>
using MinisignResult = std::expected<T, MinisignFailure>;

// The description that reaches the user.
[[nodiscard]] constexpr std::string_view minisign_failure_text(MinisignFailure failure)
{
    return failure == MinisignFailure::invalid_encoding
        ? "Invalid encoding in minisign data"
        : "This signature algorithm is not supported by this implementation";
}

} // namespace corvane
