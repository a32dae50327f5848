#pragma once

#include <cstdint>

namespace corvane {

// The largest installer file accepted, by declared length, by Content-Range total and by
// bytes actually received.
inline constexpr std::uint64_t installer_size_limit = 1073741824;

} // namespace corvane
