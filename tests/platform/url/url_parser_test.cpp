// The web-platform-tests URL suite (data/urltestdata.json, see data/README.md) against our
// parser, with the cases listed in known_differences.txt skipped; then what the installer
// relies on beyond it: arbitrary bytes in, resolution of redirect targets, and a stable
// serialized form.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "test_paths.h"

namespace corvane::url {
namespace {

const std::string suite_path = std::string(test_paths::source_dir) + "/tests/platform/url/data/urltestdata.json";
const std::string differences_path = std::string(test_paths::source_dir) + "/tests/platform/url/known_differences.txt";

// The components as the suite names them (the URL API's getters).
std::map<std::string, std::string> components(const Url& url)
{
    // An absent host and an empty one both come out as an empty string here; only href can still
    // tell them apart.
    const std::string hostname = url.host() ? url.host()->serialized : "";
    const std::string port = url.port() ? std::to_string(*url.port()) : "";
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
    // A file that cannot be opened yields no lines and so an empty set: nothing is then skipped,
    // and the listed cases run and are reported if they differ.
    std::ifstream file(differences_path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] != '"')
            continue;
        // Finds the closing quote, stepping over a backslash together with the character it
        // escapes. For "a\"b" the index goes 1, 2, 4, 5 and stops at the last quote, not at the
        // escaped one.
        std::size_t end = 1;
        while (end < line.size() && line[end] != '"')
            end += line[end] == '\\' ? 2 : 1;
        // Decoding the literal makes it comparable with the suite's inputs, which are decoded JSON
        // strings too. A literal without its closing quote makes the JSON parser throw, which
        // fails the test.
        inputs.insert(nlohmann::json::parse(line.substr(0, end + 1)).get<std::string>());
    }
    return inputs;
}

// Escapes control characters so that they stay visible in a failure message. The text must be
// valid UTF-8, as dump() throws otherwise.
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
        if (!entry.is_object())
            continue;
        const std::string input = entry["input"].get<std::string>();
        // The input alone is the key, so one listed line skips that input against each base it
        // occurs with.
        if (skipped.contains(input)) {
            ++skipped_count;
            continue;
        }
        ++run;
        std::optional<Url> base;
        // Keeps a base that does not parse apart from a case without a base. Both leave `base`
        // empty, but the first must count as a failure of the whole case, while the second parses
        // the input on its own; without the flag an absolute input would succeed against a broken
        // base.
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
            for (const auto& [name, value] : components(*url)) {
                const std::string expected = entry[name].get<std::string>();
                if (value != expected)
                    problems += " " + name + "=" + shown(value) + " (expected " + shown(expected) + ")";
            }
        }
        if (!problems.empty()) {
            ++failed;
            report << shown(input) << " against " << entry["base"].dump() << ":" << problems << "\n";
        }
    }
    EXPECT_EQ(failed, 0) << report.str();
    // Zero failures would also result from running nothing; this catches a suite that was cut
    // short or mostly skipped.
    EXPECT_GT(run, 800);
    std::cout << "URL suite: " << run << " cases run, " << failed << " failed, " << skipped_count
              << " skipped as known differences\n";
}

std::string parsed_href(std::string_view input, const Url* base = nullptr)
{
    const auto url = parse(input, base);
    // No serialized URL can equal this text, as one starts with a scheme and a colon; a table can
    // therefore hold failures and addresses in the same column.
    return url ? url->href() : "(failure)";
}

TEST(UrlParser, InvalidUtf8CountsAsReplacementCharacter)
{
    // One replacement character stands for each longest run of bytes that could begin a valid
    // sequence. E2 82 is such a run and gives one; C0 and AF can begin nothing and give two; after
    // ED the byte A0 is not allowed, so ED A0 80 gives three. The literal "\xFF" "b" is split
    // because the hex escape would otherwise take in the b.
    const struct {
        std::string_view input;
        std::string_view href;
    } cases[] = {
        {"https://h/a\xFF" "b", "https://h/a%EF%BF%BDb"},
        {"https://h/\xC3", "https://h/%EF%BF%BD"},                          // cut at the end
        {"https://h/\xE2\x82?\xC0\xAF#\xED\xA0\x80", "https://h/%EF%BF%BD?%EF%BF%BD%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://u\xF5@h/", "https://u%EF%BF%BD@h/"},
        {"mailto:\xFEx", "mailto:%EF%BF%BDx"},
        {"foo://\x80h/", "foo://%EF%BF%BDh/"},                               // opaque host
        {"https://\xFF/", "(failure)"},                                      // U+FFFD is no domain character
        {"https://h/\xC3\xA9", "https://h/%C3%A9"},                          // valid UTF-8 for contrast
        // Tab and newline are removed after decoding, so they do not join broken bytes.
        {"https://h/\xC3\t\xA9", "https://h/%EF%BF%BD%EF%BF%BD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed_href(c.input), c.href) << c.input;
}

TEST(UrlParser, ResolvesRedirectTargetsAgainstTheAnsweringAddress)
{
    const auto base = parse("https://storage.corvane.test/builds/v2/list.json?x=1#f");
    ASSERT_TRUE(base);
    const struct {
        std::string_view location;
        std::string_view href;
    } cases[] = {
        {"next.json", "https://storage.corvane.test/builds/v2/next.json"},
        {"../v3/", "https://storage.corvane.test/builds/v3/"},
        {"../../../../up", "https://storage.corvane.test/up"},
        {"/launcher/install.json", "https://storage.corvane.test/launcher/install.json"},
        {"//corvane.test/launcher/", "https://corvane.test/launcher/"},
        {"?y=2", "https://storage.corvane.test/builds/v2/list.json?y=2"},
        {"", "https://storage.corvane.test/builds/v2/list.json?x=1"},
        {"HTTP://Corvane.Test:80/a", "http://corvane.test/a"},
        {"https:other", "https://storage.corvane.test/builds/v2/other"},
        {"\\\\corvane.test\\x", "https://corvane.test/x"},
        {"//", "(failure)"},
        {"https://[::1", "(failure)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed_href(c.location, &*base), c.href) << c.location;
}

// Input that an implementation with rescans or front erasing would take quadratic time on;
// a regression shows up as the test running into its time-out.
TEST(UrlParser, LongPathologicalInputs)
{
    constexpr std::size_t n = 100'000;
    const auto repeated = [](std::string_view piece) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    // Several failures come from limits that the length exceeds: a port above 65535, more than
    // four IPv4 parts, more than eight IPv6 pieces. A run of "@" fails for want of a host, whereas
    // "a:@" repeated before "h/" parses, since only the last "@" ends the credentials.
    const struct {
        std::string input;
        bool parses;
    } cases[] = {
        {"https://" + repeated("@"), false},
        {"https://" + repeated("a:@") + "h/", true},
        {"https://h/" + repeated("../"), true},
        {"https://h/" + repeated("%2e%2E/") + repeated("a/"), true},
        {"https://h:" + repeated("9"), false},
        {"https://" + repeated("1.") + "/", false},
        {"https://[" + repeated("1:") + "]/", false},
        {"file:///" + repeated("C|/"), true},
        {repeated(" \t") + "https://h/" + repeated("\n "), true},
        {"x:" + repeated("\xFF"), true},
        {"https://h/?" + repeated("\xF0\x9F\x98\x80"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.input).has_value(), c.parses) << c.input.substr(0, 40);
}

// Printable ASCII; a space stays only in an opaque path.
bool is_printable_ascii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Random inputs built from the pieces that steer the parser: whatever parses serializes to
// printable ASCII that parses again to the same URL.
TEST(UrlParser, RandomInputSerializesStably)
{
    constexpr std::string_view starts[] = {"", "https://", "http:", "file://", "foo://", "foo:"};
    // The NUL piece needs its explicit length; made from a plain literal it would end at the NUL
    // and be empty. A lone byte such as \xC3 can combine with whatever is drawn next into a broken
    // sequence.
    constexpr std::string_view pieces[] = {
        "http:", "https:", "file:", "ws:", "foo:", "//", "/", "\\", "@", ":", "[", "]", "%", "%2e", "%41", ".",
        "..",    "?",      "#",     "0x",  "1",    "255", "a", "xn--", "C|", " ", "\t", "\xFF", "\xC3", "\xC3\xA9",
        "\xEF\xBC\xA1", "::", "localhost", std::string_view("\0", 1), "\x7F", "^", "|",
    };
    const auto base = parse("https://user:pw@host:8080/a/b/c?q#f");
    const auto file_base = parse("file:///C:/dir/file");
    ASSERT_TRUE(base && file_base);
    // The fixed seed gives the same inputs on each run, so a failure can be repeated. The
    // distributions' algorithms are left to the standard library, so another library may draw
    // other inputs.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> pick_start(0, std::size(starts) - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string input(starts[pick_start(random)]);
        for (int i = length(random); i > 0; --i)
            input += pieces[pick(random)];
        const Url* bases[] = {nullptr, &*base, &*file_base};
        for (const Url* b : bases) {
            const auto url = parse(input, b);
            if (!url)
                continue;
            const std::string href = url->href();
            EXPECT_TRUE(is_printable_ascii(href)) << input << " -> " << href;
            // Parsed without a base, even when the first parse had one, because a serialized URL
            // must be complete in itself.
            const auto again = parse(href);
            ASSERT_TRUE(again) << input << " -> " << href << " does not parse again";
            EXPECT_EQ(again->href(), href) << input;
        }
    }
}

} // namespace
} // namespace corvane::url
