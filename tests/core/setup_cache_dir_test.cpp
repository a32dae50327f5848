/*
 * Checks how the cache folder and the home folder are derived from environment variables. A
 * non-empty XDG_CACHE_HOME wins, then a non-empty HOME, then TMPDIR, then /tmp; the last two are
 * used without a subfolder. The environment belongs to the whole process, so each case holds an
 * Environment object while it calls the function under test, and its destructor undoes the change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/home_folder.h"
#include "core/setup_cache_dir.h"

namespace corvane {
namespace {

// Sets the three variables for one case and puts the old values back afterwards.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before setenv or unsetenv can invalidate the pointer from
            // getenv. An empty optional records "was not set", which differs from an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~Environment()
    {
        // Only the names passed to the constructor are touched; one that did not exist before is
        // removed again, not left empty.
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SetupCacheDir, EnvironmentRules)
{
    const std::optional<std::string> unset;
    // Unset and empty are separate inputs here: an unset TMPDIR leads to /tmp, an empty one to an
    // empty path.
    const struct {
        std::optional<std::string> xdg_cache, home, tmpdir;
        std::string folder;
    } cases[] = {
        {"/x/cache", "/home/u", "/t", "/x/cache/corvane/setup"},
        {"", "/home/u", "/t", "/home/u/.cache/corvane/setup"},          // empty XDG_CACHE_HOME is ignored
        {unset, "/home/u", unset, "/home/u/.cache/corvane/setup"},
        {"rel/cache", unset, unset, "rel/cache/corvane/setup"},         // relative values stay relative
        {unset, unset, unset, "/tmp"},
        {unset, "", unset, "/tmp"},                                     // empty HOME is no home
        {unset, unset, "/var/tmp/x", "/var/tmp/x"},
        {unset, unset, "", ""},                                         // empty TMPDIR: the current folder
    };
    for (const auto& c : cases) {
        // Lives for one turn of the loop, so the next case starts from the original environment.
        Environment env({{"XDG_CACHE_HOME", c.xdg_cache}, {"HOME", c.home}, {"TMPDIR", c.tmpdir}});
        EXPECT_EQ(setup_cache_dir().string(), c.folder)
            << "XDG_CACHE_HOME=" << c.xdg_cache.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)")
            << " TMPDIR=" << c.tmpdir.value_or("(unset)");
    }
}

TEST(HomeFolder, MissingOrEmptyIsAnError)
{
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        Environment env({{"HOME", home}});
        const auto folder = home_folder();
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().message, "не найдена домашняя папка: переменная HOME пуста");
    }
    // A space in the value must come through unchanged.
    Environment env({{"HOME", std::optional<std::string>("/home/u s")}});
    EXPECT_EQ(home_folder().value(), "/home/u s");
}

} // namespace
} // namespace corvane
