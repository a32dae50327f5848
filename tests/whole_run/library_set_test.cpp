// The installer and the publishing tool start with the libraries of the library set they run
// under (see support/library_set.h), not with the system's by mistake: a set whose libraries
// were not used would pass for the wrong reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/child_run.h"
#include "support/library_set.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The folder the loader took the library from, as it reports it under LD_DEBUG=libs.
std::string loaded_from(const std::string& report, const std::string& library)
{
    const std::regex init("calling init: (.*)/" + library + "\n");
    std::smatch match;
    if (!std::regex_search(report, match, init))
        return "(not loaded)";
    return fs::canonical(match[1].str()).string();
}

TEST(LoadedLibraries, LibcurlAndTheCLibraryComeFromTheLibrarySet)
{
    const test_support::LibrarySetFolders set = test_support::library_set_folders();
    const std::string system = fs::canonical("/usr/lib/x86_64-linux-gnu").string();
    const auto expected = [&system](const std::string& folder) {
        return folder.empty() ? system : fs::canonical(folder).string();
    };
    const test_support::TempDir home;
    for (const auto program : {test_support::Program::installer, test_support::Program::publish_tool}) {
        test_support::ChildOptions run = test_support::installer_options(home.path());
        test_support::start_program(run, program, program == test_support::Program::installer ? test_paths::installer
                                                                                              : PUBLISH_TOOL);
        if (program == test_support::Program::publish_tool)
            run.argv.push_back("check");
        SCOPED_TRACE(run.argv.back());
        run.env["LD_DEBUG"] = "libs";

        const test_support::ChildResult result = test_support::run_child(run);

        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(loaded_from(result.err, "libcurl.so.4"), expected(set.curl));
        EXPECT_EQ(loaded_from(result.err, "libc.so.6"), expected(set.c_library));
    }
}

} // namespace
} // namespace corvane
