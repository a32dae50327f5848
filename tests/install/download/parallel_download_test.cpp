/*
 * Checks that split_into_chunks covers a total with consecutive ranges whose first and last
 * offsets are both inclusive, by comparing them in order with a table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "install/download/parallel_download.h"

namespace corvane {
namespace {

TEST(SplitIntoChunks, FourRangesOfTheCeilingSize)
{
    constexpr std::uint64_t mib = 1048576;
    // The chunk size is a quarter of the total, rounded up, and the last chunk takes what is left.
    // For 4 MiB + 1 that is 1048577 bytes three times and then 1048574; for 5 it is 2, 2 and 1,
    // with no fourth chunk.
    const struct {
        std::uint64_t total;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    } cases[] = {
        {4 * mib, {{0, mib - 1}, {mib, 2 * mib - 1}, {2 * mib, 3 * mib - 1}, {3 * mib, 4 * mib - 1}}},
        {4 * mib + 1,
         {{0, mib}, {mib + 1, 2 * mib + 1}, {2 * mib + 2, 3 * mib + 2}, {3 * mib + 3, 4 * mib}}},
        {4 * mib + 3,
         {{0, mib}, {mib + 1, 2 * mib + 1}, {2 * mib + 2, 3 * mib + 2}, {3 * mib + 3, 4 * mib + 2}}},
        {1073741824, {{0, 268435455}, {268435456, 536870911}, {536870912, 805306367}, {805306368, 1073741823}}},
        {5, {{0, 1}, {2, 3}, {4, 4}}},  // small totals may give fewer chunks
        {1, {{0, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const ChunkRange chunk : split_into_chunks(c.total))
            ranges.emplace_back(chunk.first, chunk.last);
        EXPECT_EQ(ranges, c.ranges) << c.total;
    }
}

} // namespace
} // namespace corvane
