#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace corvane::test_support {

// Compares file contents without printing them (they may be megabytes): a difference is
// told by the sizes and the offset of the first differing byte.
[[nodiscard]] inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const auto difference = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at offset "
                                         << (difference.first - actual.begin());
}

} // namespace corvane::test_support
