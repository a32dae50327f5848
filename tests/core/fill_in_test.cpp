/*
 * Checks that fill_in puts values in place of the {} marks, in order.
 */
#include <gtest/gtest.h>

#include "core/fill_in.h"

namespace corvane {
namespace {

TEST(FillIn, ValuesInOrder)
{
    EXPECT_EQ(fill_in("не создать папку {}: {}", {"/a", "b"}), "не создать папку /a: b");
    // A value that is itself "{}" stays as text; scanning it again would give "x{}".
    EXPECT_EQ(fill_in("{}{}", {"{}", "x"}), "{}x");
    EXPECT_EQ(fill_in("без значений", {}), "без значений");
}

} // namespace
} // namespace corvane
