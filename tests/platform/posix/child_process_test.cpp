/*
 * Starts real programs through ChildProcess and checks what they see and how they end. The usual
 * path is to fill in a SpawnOptions, run it with wait_status_of, and then read a file that the
 * child wrote, either from a shell script or from the fake AppImage, which records its
 * environment, descriptors and signal state. GatedChild holds a child at a FIFO for the tests that
 * need it to be still running.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/child_process.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::read_file;
using test_support::lines_starting;
using test_support::TempDir;
using test_support::write_file;

// Returns the raw status in the form waitpid gives, not the exit code, or -1 if the start or the
// wait failed. It uses EXPECT because ASSERT cannot leave a function that returns a value.
int wait_status_of(const SpawnOptions& options)
{
    auto child = ChildProcess::start(options);
    EXPECT_TRUE(child.has_value()) << (child ? 0 : child.error().code);
    if (!child)
        return -1;
    const auto status = child->wait();
    EXPECT_TRUE(status.has_value());
    return status.value_or(-1);
}

SpawnOptions shell(std::string script, std::vector<std::string> arguments = {})
{
    SpawnOptions options;
    options.program = "/bin/sh";
    // The word after the script becomes $0, so the arguments added next are $1, $2 and on.
    options.arguments = {"-c", std::move(script), "sh"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

// Sets a variable of this process for the length of a test.
class ScopedVariable {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive this object; string
    // literals do.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv, which may invalidate the text that getenv points
        // to.
        if (const char* old = ::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ChildProcess, PassesArgumentsUntouchedAndRunsInTheGivenFolder)
{
    TempDir folder;
    // printf repeats its format for each argument, so each ends in a bar and the empty one shows
    // as two bars together. Spaces, $, * and quotes would change if a shell parsed the arguments
    // again.
    SpawnOptions options = shell(R"(printf '%s|' "$@" "$PWD" > out)", {"two words", "$HOME;*", "", "\"q\""});
    options.current_folder = folder.path();
    const int status = wait_status_of(options);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder / "out"), "two words|$HOME;*||\"q\"|" + folder.path().string() + "|");
}

TEST(ChildProcess, EnvironmentChangesReplaceInheritedValuesAndAddNewOnes)
{
    TempDir folder;
    const ScopedVariable inherited("CORVANE_CHANGED", "old");
    const ScopedVariable kept("CORVANE_KEPT", "as before");
    SpawnOptions options;
    options.program = FAKE_APPIMAGE;
    options.standard_output = options.standard_error = StreamTarget::null_device;
    options.environment_changes = {{"CORVANE_CHANGED", "new"},
                                   {"CORVANE_ADDED", "a=b"},
                                   {"CORVANE_FAKE_RUN", "exit0"},
                                   {"CORVANE_FAKE_RECORD", (folder / "record").string()}};
    const int status = wait_status_of(options);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string record = read_file(folder / "record");
    // Comparing the whole list also catches a child that gets the old entry beside the new one.
    EXPECT_EQ(lines_starting(record, "env:CORVANE_CHANGED="), std::vector<std::string>{"new"});
    EXPECT_EQ(lines_starting(record, "env:CORVANE_ADDED="), std::vector<std::string>{"a=b"});
    EXPECT_EQ(lines_starting(record, "env:CORVANE_KEPT="), std::vector<std::string>{"as before"});
}

TEST(ChildProcess, StandardStreamsGoToTheNullDeviceOrAreShared)
{
    TempDir folder;
    // Where this process's own descriptor points, which is what a shared stream must show in the
    // child.
    const auto ours = [](int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); };
    const struct {
        StreamTarget target;
        std::string expected[3];
    } cases[] = {
        {StreamTarget::null_device, {"/dev/null", "/dev/null", "/dev/null"}},
        {StreamTarget::inherit, {ours(0), ours(1), ours(2)}},
    };
    for (const auto& row : cases) {
        SpawnOptions options;
        options.program = FAKE_APPIMAGE;
        options.environment_changes = {{"CORVANE_FAKE_RUN", "exit0"},
                                       {"CORVANE_FAKE_RECORD", (folder / "record").string()}};
        options.standard_input = options.standard_output = options.standard_error = row.target;
        ASSERT_EQ(wait_status_of(options), 0);
        const std::string record = read_file(folder / "record");
        for (int fd = 0; fd <= 2; ++fd)
            EXPECT_EQ(lines_starting(record, "fd" + std::to_string(fd) + ":"), std::vector<std::string>{row.expected[fd]});
    }
}

TEST(ChildProcess, GetsNoDescriptorAboveTheStandardStreams)
{
    TempDir folder;
    // Opened without close-on-exec, as a library might.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec clear, so a plain
    // exec would pass this descriptor on.
    const int stray = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(stray, 100);
    SpawnOptions options;
    options.program = FAKE_APPIMAGE;
    options.environment_changes = {{"CORVANE_FAKE_RUN", "exit0"},
                                   {"CORVANE_FAKE_DESCRIPTORS", (folder / "descriptors").string()}};
    options.standard_output = options.standard_error = StreamTarget::null_device;
    // stray stays open until the child has ended; closed earlier, it could not leak and the test
    // would prove nothing.
    const int status = wait_status_of(options);
    ::close(stray);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder / "descriptors"), "launcher: 0 1 2\n");
}

TEST(ChildProcess, ChildStartsWithNothingBlockedAndDefaultSignalActions)
{
    TempDir folder;
    // Blocked signals and ignored ones both survive exec, so the child would start with this state
    // unless it is reset.
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    const auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);

    SpawnOptions options;
    options.program = FAKE_APPIMAGE;
    options.environment_changes = {{"CORVANE_FAKE_RUN", "exit0"}, {"CORVANE_FAKE_RECORD", (folder / "record").string()}};
    options.standard_output = options.standard_error = StreamTarget::null_device;
    const int status = wait_status_of(options);

    ::signal(SIGPIPE, previous_pipe);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    // A failed ASSERT leaves the test at once, so the mask and the SIGPIPE action are put back
    // first, for the tests that follow.
    ASSERT_EQ(status, 0);
    const std::string record = read_file(folder / "record");
    EXPECT_EQ(lines_starting(record, "SigBlk:\t"), std::vector<std::string>{"0000000000000000"});
    const auto ignored = lines_starting(record, "SigIgn:\t");
    ASSERT_EQ(ignored.size(), 1u);
    // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is 0x1000. Other ignored signals
    // are not judged.
    const unsigned long long ignored_mask = std::stoull(ignored[0], nullptr, 16);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        EXPECT_EQ(ignored_mask & (1ull << (signal_number - 1)), 0u) << "signal " << signal_number;
}

TEST(ChildProcess, ReportsTheExitCodeOrTheSignal)
{
    // The exit code lies in the second byte, so 7 gives 1792. The signal is in the low seven bits;
    // the mask drops the core dump flag in bit 0x80.
    EXPECT_EQ(wait_status_of(shell("exit 7")), 7 << 8);
    EXPECT_EQ(wait_status_of(shell("kill -SEGV $$")) & 0x7f, SIGSEGV);
}

TEST(ChildProcess, StartFailuresComeBackAsTheirErrno)
{
    TempDir folder;
    write_file(folder / "not-executable", "#!/bin/sh\n");
    ::chmod((folder / "not-executable").c_str(), 0644);
    // The bare name sh is found on a usual PATH, so ENOENT shows that no search took place. The
    // last row's program exists, so its ENOENT comes from the folder.
    const struct {
        const char* name;
        std::filesystem::path program;
        ProgramLookup lookup;
        std::filesystem::path current_folder;
        int error;
    } cases[] = {
        {"missing file", folder / "missing", ProgramLookup::exact_path, {}, ENOENT},
        {"no execute bit (root too)", folder / "not-executable", ProgramLookup::exact_path, {}, EACCES},
        {"a folder", folder.path(), ProgramLookup::exact_path, {}, EACCES},
        {"a bare name is not searched", "sh", ProgramLookup::exact_path, folder.path(), ENOENT},
        {"name not on the PATH", "corvane-no-such-tool", ProgramLookup::search_path, {}, ENOENT},
        {"missing current folder", "/bin/sh", ProgramLookup::exact_path, folder / "missing", ENOENT},
    };
    for (const auto& row : cases) {
        SpawnOptions options;
        options.program = row.program;
        options.lookup = row.lookup;
        options.current_folder = row.current_folder;
        const auto child = ChildProcess::start(options);
        ASSERT_FALSE(child.has_value()) << row.name;
        EXPECT_EQ(child.error().code, row.error) << row.name;
    }
}

TEST(ChildProcess, SearchesThePathWhenAsked)
{
    SpawnOptions options = shell("exit 0");
    // Replaces the full path, so the start works only if the PATH is searched.
    options.program = "sh";
    options.lookup = ProgramLookup::search_path;
    EXPECT_EQ(wait_status_of(options), 0);
}

// A child that blocks until the test writes a line into a FIFO, so that "still running"
// holds for as long as the test wants, with no sleeping.
class GatedChild : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkfifo(gate().c_str(), 0600), 0); }
    std::filesystem::path gate() const { return folder_ / "gate"; }
    SpawnOptions gated() const { return shell(R"(read line < "$1")", {gate().string()}); }
    void open_gate() const
    {
        // Opening for writing waits until the child has opened the read end, so this needs no
        // check that the script has got that far; without a reader it blocks.
        const int fd = ::open(gate().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    }

private:
    TempDir folder_;
};

TEST_F(GatedChild, TryWaitSeesARunningChildThenItsEnd)
{
    auto child = ChildProcess::start(gated());
    ASSERT_TRUE(child.has_value());
    const auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    open_gate();
    const auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // Reaped: nothing is left to wait for.
    const auto again = child->try_wait();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, ECHILD);
}

TEST_F(GatedChild, ADetachedChildKeepsRunning)
{
    pid_t pid = -1;
    {
        auto child = ChildProcess::start(gated());
        ASSERT_TRUE(child.has_value());
        pid = child->id();
        child->detach();
    }
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    open_gate();
    int status = -1;
    // detach gives up the object's duty to wait, not the parenthood, so the test can reap the
    // child itself and leaves no zombie.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
}

TEST(ChildProcess, DroppingAChildWaitsForIt)
{
    TempDir folder;
    {
        // The pause makes the file appear well after the start, so finding it below shows that the
        // destructor waited for the end of the script.
        SpawnOptions options = shell(R"(sleep 0.2; : > "$1")", {(folder / "finished").string()});
        const auto child = ChildProcess::start(options);
        ASSERT_TRUE(child.has_value());
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "finished"));
}

} // namespace
} // namespace corvane
