// The publishing tool's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"

namespace corvane {
namespace {

using test_support::ChildOptions;
using test_support::ChildResult;

TEST(PublishMain, UsageErrors)
{
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {{{}}, {{"checks"}}, {{"check", "now"}}, {{"a", "b", "c"}}};
    for (const auto& c : cases) {
        ChildOptions run;
        run.argv = {PUBLISH_TOOL};
        run.argv.insert(run.argv.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = test_support::run_child(run);
        EXPECT_EQ(result.exit_code(), 2) << c.arguments.size();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
                              "               corvane-publish check\n");
    }
}

} // namespace
} // namespace corvane
