/*
 * Checks the text made from a raw wait status. A table fixes the wording for exits, named and
 * unnamed signals and core dumps, and a loop compares signals 1 to 31 with glibc's own
 * abbreviations. The small helpers build the statuses, so no child process has to die for a case.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>

#include "install/launch/exit_status_text.h"

namespace corvane {
namespace {

// Raw waitpid statuses as Linux builds them.
constexpr int exited(int code) { return code << 8; }
constexpr int killed(int signal_number) { return signal_number; }
// Bit 0x80 marks a core dump beside the signal number in the low bits, so killed_with_core(11) is
// 139, while exited(1) is 256.
constexpr int killed_with_core(int signal_number) { return signal_number | 0x80; }

TEST(ExitStatusText, TellsExitCodesAndSignals)
{
    const struct {
        int wait_status;
        const char* text;
    } cases[] = {
        {exited(0), "exit status: 0"},
        {exited(1), "exit status: 1"},
        {exited(255), "exit status: 255"},
        {killed(11), "signal: 11 (SIGSEGV)"},
        {killed_with_core(11), "signal: 11 (SIGSEGV) (core dumped)"},
        {killed(9), "signal: 9 (SIGKILL)"},
        {killed_with_core(6), "signal: 6 (SIGABRT) (core dumped)"},
        {killed(34), "signal: 34"},
        {killed_with_core(64), "signal: 64 (core dumped)"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(exit_status_text(row.wait_status), row.text) << "wait status " << row.wait_status;
}

TEST(ExitStatusText, NamesEveryStandardSignalAsTheCLibraryDoes)
{
    for (int signal_number = 1; signal_number <= 31; ++signal_number) {
        // glibc names 29 by its System V synonym; Linux itself (kill -l, signal(7)) says SIGIO.
        const std::string name = signal_number == SIGIO ? "IO" : ::sigabbrev_np(signal_number);
        // sigabbrev_np leaves the prefix out, giving "SEGV" for 11, so SIG is put back here.
        const std::string expected = "signal: " + std::to_string(signal_number) + " (SIG" + name + ")";
        EXPECT_EQ(exit_status_text(killed(signal_number)), expected);
    }
}

} // namespace
} // namespace corvane
