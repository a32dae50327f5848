// The publishing tool's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"

namespace corvane {
namespace {

using test_support::ChildOptions;
using test_support::ChildResult;

const std::string usage =
    "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
    "               corvane-publish check [--deadline СЕКУНДЫ] [--speed-limit БАЙТ] [--speed-time СЕКУНДЫ]\n";

TEST(PublishMain, AnswersEachCommandLine)
{
    enum class Stream { out, err };
    const struct {
        std::vector<std::string> arguments;
        Stream stream;
        std::string text;
        int exit_code;
    } cases[] = {
        {{}, Stream::err, usage, 2},
        {{"checks"}, Stream::err, usage, 2},
        {{"check", "now"}, Stream::err, usage, 2},
        {{"a", "b", "c"}, Stream::err, usage, 2},
        {{"check", "--deadline"}, Stream::err, usage, 2},
        {{"check", "--deadline", "0"}, Stream::err, usage, 2},
        {{"check", "--deadline", "-5"}, Stream::err, usage, 2},
        {{"check", "--deadline", "+5"}, Stream::err, usage, 2},
        {{"check", "--deadline", "5s"}, Stream::err, usage, 2},
        {{"check", "--deadline", ""}, Stream::err, usage, 2},
        {{"check", "--deadline", "4294967296"}, Stream::err, usage, 2},
        {{"check", "--speed-limit", "0"}, Stream::err, usage, 2},
        {{"check", "--speed-time", "x"}, Stream::err, usage, 2},
        {{"check", "--deadline", "5", "--speed-time"}, Stream::err, usage, 2},
        {{"check", "--speed", "5"}, Stream::err, usage, 2},
        {{"check", "5", "--deadline"}, Stream::err, usage, 2},
    };
    for (const auto& c : cases) {
        std::string line = "corvane-publish";
        for (const std::string& argument : c.arguments)
            line += " '" + argument + "'";
        SCOPED_TRACE(line);
        ChildOptions run;
        run.argv = {PUBLISH_TOOL};
        run.argv.insert(run.argv.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = test_support::run_child(run);
        EXPECT_EQ(result.exit_code(), c.exit_code);
        EXPECT_EQ(result.out, c.stream == Stream::out ? c.text : "");
        EXPECT_EQ(result.err, c.stream == Stream::err ? c.text : "");
    }
}

} // namespace
} // namespace corvane
