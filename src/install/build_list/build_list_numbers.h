#pragma once

#include <cstdint>

namespace corvane {

// The numbers that bound how much of a build list is read.

// The most bytes of one source's body that are read, and the largest declared length that is
// fetched at all: a build list is small, so a longer body is cut here and then fails to parse.
inline constexpr std::uint64_t build_list_size_limit = 65536;

} // namespace corvane
