// Runs the web-platform-tests URL suite (data/urltestdata.json, see data/README.md) against
// our parser. Cases listed in known_differences.txt are skipped.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/url/url.h"
#include "test_paths.h"

namespace corvane::url {
namespace {

const std::string suite_path = std::string(test_paths::source_dir) + "/tests/platform/url/data/urltestdata.json";
const std::string differences_path = std::string(test_paths::source_dir) + "/tests/platform/url/known_differences.txt";

// The components as the suite names them (the URL API's getters).
std::map<std::string, std::string> components(const Url& url)
{
    const std::string hostname = url.host() ? url.host()->serialized : "";
    const std::string port = url.port() ? std::to_string(*url.port()) : "";
    // A query that is present but empty gives the same "" as no query, so only href can tell the
    // two apart; the fragment works likewise.
    const auto& query = url.query();
    const auto& fragment = url.fragment();
    return {
        {"href", url.href()},
        {"protocol", url.scheme() + ":"},
        {"username", url.username()},
        {"password", url.password()},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", url.pathname()},
        {"search", query && !query->empty() ? "?" + *query : ""},
        {"hash", fragment && !fragment->empty() ? "#" + *fragment : ""},
    };
}

// Each line of known_differences.txt: the input as a JSON string literal, a space, the reason.
std::set<std::string> read_known_differences()
{
    std::set<std::string> inputs;
    std::ifstream file(differences_path);
    std::string line;
    while (std::getline(file, line)) {
        // Only lines opening with a quote are entries, which leaves room for blank lines and
        // notes.
        if (line.empty() || line[0] != '"')
            continue;
        // Looks for the closing quote, stepping two characters over a backslash and what it
        // escapes. In "a\"b" the index goes 1, 2, 4, 5, so the escaped quote at 3 does not end the
        // literal. Parsing then undoes the escapes, giving the input as the suite's own parsed
        // strings hold it.
        std::size_t end = 1;
        while (end < line.size() && line[end] != '"')
            end += line[end] == '\\' ? 2 : 1;
        inputs.insert(nlohmann::json::parse(line.substr(0, end + 1)).get<std::string>());
    }
    return inputs;
}

// Written as a JSON literal, control characters stay visible and a failing input has the form
// known_differences.txt takes.
std::string shown(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(UrlConformance, EveryCaseOfTheSuite)
{
    std::ifstream file(suite_path);
    ASSERT_TRUE(file) << "cannot read " << suite_path;
    const auto suite = nlohmann::json::parse(file);
    const auto skipped = read_known_differences();

    int run = 0, failed = 0, skipped_count = 0;
    std::ostringstream report;
    for (const auto& entry : suite) {
        // The suite's array also holds plain strings as remarks between the cases.
        if (!entry.is_object())
            continue;
        const std::string input = entry["input"].get<std::string>();
        // The match is on the input alone, so a listed input is skipped with every base it comes
        // with.
        if (skipped.contains(input)) {
            ++skipped_count;
            continue;
        }
        ++run;
        std::optional<Url> base;
        // Keeps a base that fails to parse apart from a null one: the first makes the whole case a
        // failure, the second parses the input by itself.
        bool base_failed = false;
        if (entry["base"].is_string()) {
            base = parse(entry["base"].get<std::string>());
            base_failed = !base;
        }
        const auto url = base_failed ? std::nullopt : parse(input, base ? &*base : nullptr);
        const bool expect_failure = entry.value("failure", false);
        std::string problems;
        if (expect_failure) {
            if (url)
                problems = " parsed as " + shown(url->href()) + " but should fail";
        } else if (!url) {
            problems = " failed but should be " + shown(entry["href"].get<std::string>());
        } else {
            // Only the names components() gives are compared; other keys of the entry, such as
            // "origin", are not looked at.
            for (const auto& [name, value] : components(*url)) {
                const std::string expected = entry[name].get<std::string>();
                if (value != expected)
                    problems += " " + name + "=" + shown(value) + " (expected " + shown(expected) + ")";
            }
        }
        // Differences are gathered instead of asserted one by one, so a single run reports every
        // failing case.
        if (!problems.empty()) {
            ++failed;
            report << shown(input) << " against " << entry["base"].dump() << ":" << problems << "\n";
        }
    }
    EXPECT_EQ(failed, 0) << report.str();
    // Without this, a suite cut short or a list of differences grown too long could pass with
    // hardly any case run.
    EXPECT_GT(run, 800);
    std::cout << "URL suite: " << run << " cases run, " << failed << " failed, " << skipped_count
              << " skipped as known differences\n";
}

} // namespace
} // namespace corvane::url
