/*
 * Turns CORVANE_TEST_LIBRARY_SET into the command line and environment that start a program under
 * a chosen set of libraries. Both public functions parse the variable afresh through
 * library_set(), so the run and the folders expected for it follow from the same value. A global
 * test environment handles one case before any test runs: a root folder that is absent for a user
 * who is not root.
 */
#include "support/library_set.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "test_paths.h"

namespace corvane::test_support {

namespace {

enum class Kind { system, library_path, root };

struct LibrarySet {
    Kind kind;
    std::string folder;
};

std::optional<LibrarySet> library_set()
{
    const char* value = std::getenv("CORVANE_TEST_LIBRARY_SET");
    // An empty value counts as unset and selects the test build.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    const std::string text = value;
    LibrarySet set {Kind::system, ""};
    // The rest after the prefix is the folder: "root:/srv/r" gives Kind::root and "/srv/r".
    if (text.starts_with("library-path:"))
        set = {Kind::library_path, text.substr(std::strlen("library-path:"))};
    else if (text.starts_with("root:"))
        set = {Kind::root, text.substr(std::strlen("root:"))};
    else if (text != "system")
        throw std::runtime_error("CORVANE_TEST_LIBRARY_SET: no such library set: " + text);
    if (set.kind != Kind::system && !std::filesystem::is_directory(set.folder))
        throw std::runtime_error("the library set's folder " + set.folder + " is not there: the set was not made");
    return set;
}

// Only root can make a root (debootstrap): for anyone else the set's preparation was skipped,
// and so is every case under it, rather than run with the system's libraries.
class UnmadeRootSkipsEveryCase : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* value = std::getenv("CORVANE_TEST_LIBRARY_SET");
        if (value != nullptr && std::string_view(value).starts_with("root:") && ::geteuid() != 0
            && !std::filesystem::is_directory(std::string_view(value).substr(std::strlen("root:"))))
            GTEST_SKIP() << "the library set's root is made only by root";
    }
};

// Registered during static initialisation, ahead of the test run; GoogleTest takes ownership, so
// nothing here may delete it.
[[maybe_unused]] const ::testing::Environment* const unmade_root =
    ::testing::AddGlobalTestEnvironment(new UnmadeRootSkipsEveryCase);

} // namespace

void start_program(ChildOptions& options, Program program, const std::string& test_build)
{
    const std::optional<LibrarySet> set = library_set();
    if (!set) {
        options.argv = {test_build};
        return;
    }
    const std::string build =
        program == Program::installer ? test_paths::release_installer : test_paths::release_publish_tool;
    options.argv = {build};
    if (set->kind == Kind::library_path)
        options.env["LD_LIBRARY_PATH"] = set->folder;
    if (set->kind == Kind::root) {
        // The root's loader is started directly, because executing the build itself would use the
        // host loader named in it. Unlike LD_LIBRARY_PATH, --library-path is not inherited by
        // children.
        options.argv = {set->folder + "/lib64/ld-linux-x86-64.so.2", "--library-path",
                        set->folder + "/usr/lib/x86_64-linux-gnu:" + set->folder + "/lib/x86_64-linux-gnu", build};
    }
}

LibrarySetFolders library_set_folders()
{
    const std::optional<LibrarySet> set = library_set();
    if (!set || set->kind == Kind::system)
        return {};
    if (set->kind == Kind::library_path)
        return {set->folder, ""};
    // The C library is expected under /usr/lib although the loader also searches /lib.
    return {set->folder + "/usr/lib/x86_64-linux-gnu", set->folder + "/usr/lib/x86_64-linux-gnu"};
}

} // namespace corvane::test_support
