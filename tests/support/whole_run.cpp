/*
 * Sets up whole installer runs and judges what they leave behind. A WholeRun ties a published
 * build, a home and the options that join them; the options go to run_together, and its results to
 * the checks. Each check returns at the first thing that is wrong, with the evidence in its
 * message, so a test can wrap it in EXPECT_TRUE.
 */
#include "support/whole_run.h"

#include <sys/stat.h>

#include <regex>

#include "support/same_bytes.h"
#include "support/temp_home.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

// Members are made in the order the struct declares them, so home must stay declared before
// options, which is built from it.
WholeRun::WholeRun(const Publication& publication, const std::string& launcher_run)
    : build(publication), options(home.installer(launcher_run))
{
    build.route_through_proxy(options);
}

::testing::AssertionResult installed(const ChildResult& result, const Home& home)
{
    if (result.exit_code() != 0)
        return ::testing::AssertionFailure() << "wait status " << result.wait_status << "; " << result.err;
    if (!result.err.empty())
        return ::testing::AssertionFailure() << "standard error: " << result.err;
    // The newlines on both sides make the path match a whole line. More lines may follow it, as
    // when the launcher could not be started.
    if (result.out.find("\nГотово: " + home.appimage.string() + "\n") == std::string::npos)
        return ::testing::AssertionFailure() << "no \"Готово\" line naming " << home.appimage << ": " << result.out;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult empty_or_absent(const fs::path& folder)
{
    // The overload with an error code keeps a failed lookup from throwing; a folder that is not
    // there passes.
    std::error_code error;
    if (!fs::exists(folder, error))
        return ::testing::AssertionSuccess();
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        left += " " + fs::relative(entry.path(), folder).string();
    if (left.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << folder << " still holds" << left;
}

::testing::AssertionResult intact_launcher(const fs::path& appimage, std::string_view bytes)
{
    if (auto same = same_bytes(read_file(appimage), bytes); !same)
        return same << " in " << appimage;
    struct stat info {};
    if (::stat(appimage.c_str(), &info) != 0 || (info.st_mode & 07777) != 0755)
        return ::testing::AssertionFailure() << appimage << " lost its mode 0755";
    ChildOptions run;
    run.argv = {appimage.string()};
    run.env = {{"CORVANE_FAKE_RUN", "exit0"}, {"CORVANE_FAKE_RECORD", std::nullopt}};
    const ChildResult result = run_child(run);
    if (result.exit_code() != 0)
        return ::testing::AssertionFailure() << appimage << " does not run: wait status " << result.wait_status;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ended_in_download(const std::string& out)
{
    const std::string start = std::string(title_line) + find_status + download_status;
    if (!out.starts_with(start))
        return ::testing::AssertionFailure() << "output does not start with the first three lines: " << out;
    // Matches zero or more whole lines such as "  50%  2.0 из 4.0 МБ", so a download that failed
    // before any progress passes too. regex_match has to consume all the rest, so a later status
    // line fails the check.
    static const std::regex progress("(  [0-9]+%  [0-9]+\\.[0-9] из [0-9]+\\.[0-9] МБ\n)*");
    if (!std::regex_match(out.begin() + static_cast<std::ptrdiff_t>(start.size()), out.end(), progress))
        return ::testing::AssertionFailure() << "more than progress after the download's status line: " << out;
    return ::testing::AssertionSuccess();
}

std::vector<ChildResult> run_together(const std::vector<ChildOptions>& runs)
{
    std::vector<RunningChild> started;
    // Room for all of them up front means no running child is moved while later ones start.
    started.reserve(runs.size());
    for (const ChildOptions& options : runs)
        started.emplace_back(options);
    std::vector<ChildResult> results;
    // Waits in starting order, so results[i] belongs to runs[i] even when a later run finishes
    // first.
    for (RunningChild& child : started)
        results.push_back(child.wait());
    return results;
}

} // namespace corvane::test_support
