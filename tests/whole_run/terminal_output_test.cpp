// Whole runs of the test build seen from the user's terminal: texts from a server reach it
// with their control characters replaced, and the progress line is gone before the error
// screen appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/status_console.h"
#include "platform/text/utf8.h"
#include "support/child_run.h"
#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::FixtureReply;
using test_support::find_status;
using test_support::Publication;
using test_support::title_line;
using test_support::WholeRun;

// A window title, an erase of the line, a carriage return back over it and a C1 control
// sequence introducer, each of which would act on a terminal.
constexpr char hostile_text[] = "\x1B]0;owned\x07\x1B[2K\rFAKE 9.9.9\xC2\x9B" "2J";
constexpr char hostile_shown[] = "\uFFFD]0;owned\uFFFD\uFFFD[2K\uFFFDFAKE 9.9.9\uFFFD" "2J";

TEST(TerminalOutput, ControlCharactersFromTheBuildListAreShownReplaced)
{
    const std::string address = std::string("https://evil.test/") + hostile_text;
    const std::string refused = std::string("адрес не с наших серверов: https://evil.test/") + hostile_shown
                                + "; сервер ответил 404 на https://storage.corvane.test/v2/latest.json"
                                  "; сервер ответил 404 на https://corvane.test/launcher/v2/install.json";
    const struct {
        const char* what;
        Publication publication;
        int exit_code;
        std::string line;  // a whole line of standard output
        std::string err;
    } cases[] = {
        {"version in the download status line", {.version = hostile_text}, 0,
         std::string("Скачиваем Corvane Launcher ") + hostile_shown + "…\n", ""},
        {"refused address in the error screen", {.address = address}, 1, find_status,
         test_support::error_screen(refused)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WholeRun run(c.publication);

        const ChildResult result = test_support::run_child(run.options);

        EXPECT_EQ(result.exit_code(), c.exit_code) << result.err;
        EXPECT_TRUE(result.out.starts_with(std::string(title_line) + find_status)) << result.out;
        EXPECT_NE(result.out.find("\n" + c.line), std::string::npos) << result.out;
        EXPECT_EQ(result.err, c.err);
        for (const std::string* stream : {&result.out, &result.err})
            EXPECT_EQ(stream->find_first_of("\x1B\x07\r"), std::string::npos) << *stream;
    }
}

// The bytes a terminal with its default settings passes on for text written to it: every
// line feed goes out as carriage return and line feed.
std::string as_terminal_shows(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

TEST(TerminalOutput, TheProgressLineIsErasedBeforeTheErrorScreenAppears)
{
    // Every request for the AppImage gets half its bytes and then a clean close, so each of
    // the three attempts draws some progress and the download fails.
    const auto breaking = [](const std::filesystem::path& file) {
        const std::size_t size = std::filesystem::file_size(file);
        FixtureReply reply = test_support::ok_reply(std::string(size / 2, 'b'));
        reply.declared_length = size;
        reply.end = test_support::ConnectionEnd::close;
        return std::vector<FixtureReply> {reply};
    };
    WholeRun run(Publication {.replies = breaking});
    ChildOptions& options = run.options;
    options.stdout_to = test_support::OutputTo::terminal;
    options.stderr_with_stdout = true;

    const ChildResult result = test_support::run_child(options);

    EXPECT_EQ(result.exit_code(), 1);
    // Both streams arrive on the one terminal, in the order they were written.
    const std::string screen = as_terminal_shows(test_support::error_screen("загрузка оборвалась на середине"));
    ASSERT_TRUE(result.out.ends_with(screen)) << result.out;
    const std::string before = result.out.substr(0, result.out.size() - screen.size());
    // The last progress text drawn, then its erasure, then at once the screen.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(before, match, std::regex("\r(  [0-9]+%  [0-9.]+ из [0-9.]+ МБ)(\r *\r)$")))
        << before;
    EXPECT_EQ(match[2].str(), StatusConsole::Blanking(code_point_count(match[1].str())).text());
}

} // namespace
} // namespace corvane
