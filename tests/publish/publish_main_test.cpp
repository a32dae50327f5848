// The publishing tool's command line: what it answers to each, on which stream, with which status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text_format.h"
#include "publish/certificate_expiry.h"
#include "publish/mirror_check.h"
#include "support/child_run.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;

// Both the general usage and the check's own help are built from this line, so a change to the
// options is made once for the two.
const std::string check_usage =
    "corvane-publish check [--json] [--deadline СЕКУНДЫ] [--speed-limit БАЙТ] [--speed-time СЕКУНДЫ]\n";
// Needs check_usage already built, which holds because namespace-scope objects of one file are
// initialised in the order they are defined. The 15 spaces are as wide as the label before the
// first command, so the commands line up.
const std::string usage = "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
                          "               " + check_usage
                          + "               corvane-publish --help | --version\n";

// The update key's id as minisign wrote it into the comment of the test build's key file.
std::string update_key_id()
{
    const std::string key_file = test_support::read_file(fs::path(test_paths::keys) / "update.pub");
    const std::string comment = key_file.substr(0, key_file.find('\n'));
    // The id is the last word of the line: a comment ending in "key ABC" gives "ABC". With no
    // space at all, npos + 1 wraps to 0 and the whole line comes back.
    return comment.substr(comment.rfind(' ') + 1);
}

TEST(PublishMain, AnswersEachCommandLine)
{
    enum class Stream { out, err };
    // Help and the version, asked for, go to standard output with status 0; a mistake gets
    // the usage on standard error and status 2.
    const std::string version = std::string("corvane-publish ") + PUBLISH_VERSION + "\nхранилище: "
                                + test_paths::storage_host + "\nсайт: " + test_paths::site_host
                                + "\nключ обновлений: " + update_key_id() + "\n";
    // check_usage already ends in a line break, so the added one makes the blank line that has to
    // separate the usage from the text after it.
    const std::string check_help = "использование: " + check_usage + "\n";
    // The refused rows try one mistake at a time: a missing, empty, zero, signed or unit-suffixed
    // value, an unknown or wrongly cased option, a stray argument. 4294967296 is 2 to the power
    // 32, one more than an unsigned 32-bit number can hold.
    const struct {
        std::vector<std::string> arguments;
        Stream stream;
        std::string text;  // what the stream holds; for help, what it begins with
        bool help;         // the help goes on, with the check's defaults in it
        int exit_code;
    } cases[] = {
        {{"--help"}, Stream::out, usage + "\n", true, 0},
        {{"-h"}, Stream::out, usage + "\n", true, 0},
        {{"check", "--help"}, Stream::out, check_help, true, 0},
        {{"check", "-h"}, Stream::out, check_help, true, 0},
        {{"check", "--deadline", "5", "--help"}, Stream::out, check_help, true, 0},
        {{"check", "--json", "--help"}, Stream::out, check_help, true, 0},
        {{"--version"}, Stream::out, version, false, 0},
        {{"--help", "check"}, Stream::err, usage, false, 2},
        {{"--version", "x"}, Stream::err, usage, false, 2},
        {{"--Help"}, Stream::err, usage, false, 2},
        {{}, Stream::err, usage, false, 2},
        {{"checks"}, Stream::err, usage, false, 2},
        {{"check", "now"}, Stream::err, usage, false, 2},
        {{"a", "b", "c"}, Stream::err, usage, false, 2},
        {{"check", "--deadline"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "0"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "-5"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "+5"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "5s"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", ""}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "4294967296"}, Stream::err, usage, false, 2},
        {{"check", "--speed-limit", "0"}, Stream::err, usage, false, 2},
        {{"check", "--speed-time", "x"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "5", "--speed-time"}, Stream::err, usage, false, 2},
        {{"check", "--speed", "5"}, Stream::err, usage, false, 2},
        {{"check", "5", "--deadline"}, Stream::err, usage, false, 2},
        // --json takes no value, and is none.
        {{"check", "--json", "1"}, Stream::err, usage, false, 2},
        {{"check", "--deadline", "--json"}, Stream::err, usage, false, 2},
        {{"check", "--JSON"}, Stream::err, usage, false, 2},
    };
    for (const auto& c : cases) {
        // The quotes keep an empty argument visible in a failure's trace, as in corvane-publish
        // 'check' '--deadline' ''.
        std::string line = "corvane-publish";
        for (const std::string& argument : c.arguments)
            line += " '" + argument + "'";
        SCOPED_TRACE(line);
        ChildOptions run;
        run.argv = {PUBLISH_TOOL};
        run.argv.insert(run.argv.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = test_support::run_child(run);
        EXPECT_EQ(result.exit_code(), c.exit_code);
        const std::string& shown = c.stream == Stream::out ? result.out : result.err;
        // The other stream has to stay empty, so a usage printed on both streams fails here.
        EXPECT_EQ(c.stream == Stream::out ? result.err : result.out, "");
        if (!c.help) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_TRUE(shown.starts_with(c.text)) << shown;
        // The expected numbers are read from CheckRules and expiry_warning, not written out, so a
        // changed default needs no edit here while a help text with an old number fails.
        const CheckRules defaults;
        // The first two entries are spelled as std::string because a braced list in a range-for
        // needs one element type throughout, and the others are strings made at run time.
        for (const std::string& named :
             {std::string("--deadline СЕКУНДЫ"), std::string("--json"),
              "по умолчанию " + std::to_string(defaults.deadline.count()),
              format_text("по умолчанию {} и {}", {std::to_string(defaults.speed_floor.bytes_per_second),
                                               std::to_string(defaults.speed_floor.time.count())}),
              format_text("в ближайшие {} дн.", {std::to_string(expiry_warning.count())})})
            EXPECT_NE(shown.find(named), std::string::npos) << named;
    }
}

} // namespace
} // namespace corvane
