#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::test_support {

// The bytes of an array as text, for comparing decoded fields.
template <std::size_t N>
std::string text_of(const std::array<std::byte, N>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// A record whose every byte tells its position, so a field read from the wrong offset shows.
inline std::string counting_bytes(std::string_view prefix, std::size_t length)
{
    std::string bytes(prefix);
    while (bytes.size() < length)
        bytes.push_back(static_cast<char>(bytes.size()));
    return bytes.substr(0, length);
}

} // namespace corvane::test_support
