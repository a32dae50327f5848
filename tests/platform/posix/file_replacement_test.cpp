// Putting a file in place through its ".new" name: the checked file itself where it can be,
// an exact copy elsewhere, and one complete version under the final name whatever else
// replaces it at the same moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"
#include "support/child_run.h"
#include "support/file_system_shim.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A folder on another file system than the test's temporary folders, when there is one.
std::optional<fs::path> other_file_system(const fs::path& here)
{
    struct stat ours {};
    struct stat shm {};
    if (::stat(here.c_str(), &ours) != 0 || ::stat("/dev/shm", &shm) != 0 || ours.st_dev == shm.st_dev)
        return std::nullopt;
    return fs::path("/dev/shm");
}

TEST(ReplaceWithFile, PutsExactlyTheGivenLengthInPlaceOrFails)
{
    const std::string bytes(300000, 'x');
    const struct {
        const char* name;
        std::size_t length;  // the length the source is said to have
        bool succeeds;
    } cases[] = {
        {"the source as long as said", bytes.size(), true},
        {"a source longer than said", bytes.size() - 1, false},
        {"a source shorter than said", bytes.size() + 1, false},
    };
    TempDir target_folder;
    const std::optional<fs::path> elsewhere = other_file_system(target_folder.path());
    for (const bool same_file_system : {true, false}) {
        if (!same_file_system && !elsewhere) {
            std::fprintf(stderr, "skipped the copy across file systems: /dev/shm is on the same one\n");
            continue;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (same_file_system ? ", one file system" : ", two file systems"));
            TempDir here;
            const fs::path source_folder = same_file_system ? here.path() : *elsewhere;
            const fs::path source = source_folder / ("corvane-test-source-" + std::to_string(::getpid()));
            write_file(source, bytes);
            const auto opened = open_file(source, O_RDONLY);
            ASSERT_TRUE(opened);
            const fs::path target = here / "CorvaneLauncher.AppImage";
            write_file(target, "previous");

            const auto replaced = replace_with_file(target, 0755, opened->borrow(), c.length);
            fs::remove(source);

            EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".new")));
            if (c.succeeds) {
                ASSERT_TRUE(replaced) << replaced.error().error.code;
                EXPECT_EQ(read_file(target), bytes);
                EXPECT_EQ(test_support::mode_of(target), 0755u);
            } else {
                ASSERT_FALSE(replaced);
                EXPECT_EQ(replaced.error().step, ReplaceStep::write);
                EXPECT_EQ(replaced.error().error.code, OsError::size_changed);
                EXPECT_EQ(read_file(target), "previous");
            }
        }
    }
}

// Two programs replacing one file at once (as two installer runs overtaking each other
// would): whoever reads the final name meanwhile finds one whole version every time.
TEST(ReplaceFile, TwoProcessesReplacingOneFileLeaveOneCompleteVersionAtEveryMoment)
{
    constexpr std::size_t size = 2 * 1048576;
    constexpr int replacements = 30;
    TempDir folder;
    const fs::path target = folder / "CorvaneLauncher.AppImage";
    write_file(target, std::string(size, 'z'));
    std::vector<test_support::RunningChild> writers;
    for (const char* byte : {"a", "b"}) {
        ChildOptions options;
        options.argv = {REPLACE_LOOP, target.string(), byte, std::to_string(size), std::to_string(replacements)};
        writers.emplace_back(options);
    }

    // Read over and over while they work.
    std::atomic<bool> done = false;
    int reads = 0;
    int whole = 0;
    std::vector<std::string> broken;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = read_file(target);
            ++reads;
            if (seen.size() == size && seen.find_first_not_of(seen[0]) == std::string::npos)
                ++whole;
            else if (broken.size() < 3)
                broken.push_back(std::to_string(seen.size()) + " bytes, the first " + seen.substr(0, 1));
        }
    });
    for (auto& writer : writers)
        EXPECT_EQ(writer.wait().exit_code(), 0);
    done = true;
    reader.join();

    EXPECT_GT(reads, 0);
    EXPECT_EQ(whole, reads) << ::testing::PrintToString(broken);
    const std::string last = read_file(target);
    EXPECT_TRUE(last == std::string(size, 'a') || last == std::string(size, 'b'));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".new")));
}

// One replacement by the loop program, with the file-system shim; what it printed.
test_support::ChildResult replace_once(const fs::path& target, std::size_t size, test_support::UnnamedFiles unnamed,
                                       const std::map<std::string, std::string>& shim_settings)
{
    ChildOptions options;
    options.argv = {REPLACE_LOOP, target.string(), "n", std::to_string(size), "1"};
    options = test_support::with_file_system_shim(options, unnamed);
    for (const auto& [name, value] : shim_settings)
        options.env[name] = value;
    return test_support::run_child(options);
}

// A step that fails once the new file exists, named or about to be: the replacement fails
// with it, the final name keeps the old file and the temporary name holds nothing of this
// replacement.
TEST(ReplaceFile, AFailureOnceTheNewFileExistsLeavesNoTemporaryName)
{
    const struct {
        const char* name;
        const char* failing;
    } cases[] = {
        {"its fstat fails", "fstat"},
        {"its close reports a late write error", "close"},
    };
    for (const auto& row : cases) {
        for (const test_support::UnnamedFiles unnamed : test_support::both_ways) {
            SCOPED_TRACE(std::string(row.name) + ", " + test_support::described(unnamed));
            TempDir folder;
            const fs::path target = folder / "CorvaneLauncher.AppImage";
            write_file(target, "previous");

            const auto result = replace_once(target, 65536, unnamed, {{"CORVANE_FAIL_NEW_FILE", row.failing}});

            EXPECT_EQ(result.exit_code(), 0) << result.err;
            EXPECT_EQ(result.out, "write " + std::to_string(EIO) + "\n1\n");
            EXPECT_EQ(read_file(target), "previous");
            EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".new")));
        }
    }
}

// Another program puts a file of its own (here a link to a file of the user's) at the
// temporary name just before the rename: it is never renamed into place nor touched, and the
// replacement fails as whenever it finds another's file there.
TEST(ReplaceFile, AFileSomeoneElsePutsAtTheTemporaryNameIsNeverRenamedIntoPlace)
{
    for (const test_support::UnnamedFiles unnamed : test_support::both_ways) {
        SCOPED_TRACE(test_support::described(unnamed));
        TempDir folder;
        const fs::path target = folder / "CorvaneLauncher.AppImage";
        write_file(target, "previous");
        const fs::path victim = folder / "victim";
        write_file(victim, "not to be touched");
        const fs::path temporary = target.string() + ".new";

        const auto result = replace_once(target, 65536, unnamed,
                                         {{"CORVANE_PLANT_AT", temporary.string()},
                                          {"CORVANE_PLANT_TARGET", victim.string()},
                                          {"CORVANE_PLANT_WHEN", "close"}});

        EXPECT_EQ(result.out, "write " + std::to_string(EEXIST) + "\n1\n");
        EXPECT_EQ(read_file(target), "previous");
        EXPECT_EQ(read_file(victim), "not to be touched");
        EXPECT_EQ(read_file(temporary), "not to be touched") << "another's file is left where it was put";
    }
}

// Where there are no unnamed files, the new file has its name while it is filled: nobody else
// may open it until it is complete.
TEST(ReplaceFile, ANamedNewFileIsTheOwnersAloneUntilItIsComplete)
{
    constexpr std::size_t size = 4 * 1048576;
    TempDir folder;
    const fs::path target = folder / "CorvaneLauncher.AppImage";
    const fs::path temporary = target.string() + ".new";
    ChildOptions options;
    options.argv = {REPLACE_LOOP, target.string(), "m", std::to_string(size), "1"};
    test_support::RunningChild child(test_support::with_file_system_shim(options, test_support::UnnamedFiles::missing));

    int partial_looks = 0;
    std::vector<std::string> open_to_others;
    while (!child.ended_within(std::chrono::milliseconds(0))) {
        struct stat seen {};
        if (::lstat(temporary.c_str(), &seen) != 0 || static_cast<std::size_t>(seen.st_size) == size)
            continue;
        ++partial_looks;
        if ((seen.st_mode & 07777) != 0600 && open_to_others.size() < 3)
            open_to_others.push_back(std::to_string(seen.st_size) + " bytes with mode " + std::to_string(seen.st_mode & 07777));
    }
    EXPECT_EQ(child.wait().out, "0\n");
    EXPECT_GT(partial_looks, 0) << "the file was never seen while it was written";
    EXPECT_TRUE(open_to_others.empty()) << ::testing::PrintToString(open_to_others);
    EXPECT_EQ(test_support::mode_of(target), 0644u);
}

} // namespace
} // namespace corvane
