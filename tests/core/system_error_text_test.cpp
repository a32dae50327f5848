/*
 * Pins the exact error wording: errno values give the system's description with their number,
 * while write_zero and size_changed give a fixed phrase without one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/system_error_text.h"

namespace corvane {
namespace {

TEST(SystemErrorText, DescriptionThenNumber)
{
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(OsError{OsError::write_zero}), "failed to write whole buffer");
    EXPECT_EQ(system_error_text(OsError{OsError::size_changed}), "file changed size");
}

} // namespace
} // namespace corvane
