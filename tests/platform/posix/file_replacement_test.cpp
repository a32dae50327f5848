// Putting a file in place through its ".new" name: the checked file itself where it can be,
// an exact copy elsewhere, and one complete version under the final name whatever else
// replaces it at the same moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"
#include "support/child_run.h"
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

} // namespace
} // namespace corvane
