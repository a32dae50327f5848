/*
 * Checks how a build list becomes a version, a download address and a signature, first from JSON
 * text alone and then over HTTPS. The BuildListEntry tests hand documents to
 * BuildList::read_entry; the BuildListSources tests let BuildList::find_build ask a fixture server
 * for up to three sources in turn. Both flatten the result with outcome(), so entries and failures
 * are compared as plain strings. The tests that use the network set the fixture's proxy
 * environment before they create the client and run the stage.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/build_list/build_list.h"
#include "support/client_process.h"
#include "support/https_fixture.h"
#include "support/small_stack.h"
#include "test_paths.h"

namespace corvane {
namespace {

using test_support::ConnectionEnd;
using test_support::FixtureOptions;
using test_support::FixtureReply;
using test_support::HttpsFixture;
using test_support::ok_reply;
using test_support::ScopedEnvironment;

// Numbered in the order they are tried, which is also the order in which their failures are joined
// into one message.
const std::string first_source = std::string("https://") + test_paths::storage_host + "/v2/install.json";
const std::string second_source = std::string("https://") + test_paths::storage_host + "/v2/latest.json";
const std::string third_source = std::string("https://") + test_paths::site_host + "/launcher/v2/install.json";

// A build list whose version member is the given JSON text.
std::string list_with_version(std::string_view version_json)
{
    // The text goes in as it is, so a case can pass a number, null or an array; a string has to
    // bring its own quotes.
    return R"({"version": )" + std::string(version_json)
        + R"(, "platforms": {"linux-x86_64": {"url": "https://storage.corvane.test/a.AppImage", "signature": "sig"}}})";
}

// Here the version is fixed and the given text becomes the whole linux-x86_64 member, so it need
// not be an object.
std::string list_with_build(std::string_view build_json)
{
    return R"({"version": "1.0", "platforms": {"linux-x86_64": )" + std::string(build_json) + "}}";
}

// A failure gives its message alone and an entry its three fields joined by " | ", so one
// comparison settles both which of the two it was and what it held.
std::string outcome(const Result<BuildEntry>& entry)
{
    if (!entry)
        return entry.error().message;
    return entry->version + " | " + entry->url + " | " + entry->signature;
}

// White space at both ends, Unicode spaces included, is trimmed first, then each leading small v
// is stripped, and the rest is not trimmed again: " \tv2.0\n" gives "2.0", but "v 1.0" keeps its
// space. A capital V stays. A value that is not a string, or of which nothing is left, counts as
// no version.
TEST(BuildListEntry, VersionRules)
{
    const struct {
        std::string_view version_json;
        std::string_view version;  // empty: the list has no version
    } cases[] = {
        {R"("1.2.3")", "1.2.3"},
        {R"("v1.2.3")", "1.2.3"},
        {R"("vv1.2.3")", "1.2.3"},
        {R"("V1.2.3")", "V1.2.3"},
        {R"("v 1.0")", " 1.0"},  // white space is trimmed before the v is stripped
        {R"(" \tv2.0\n")", "2.0"},
        {"\"\u00A0\u30001.0\u2029\"", "1.0"},
        {R"("1.0 v2")", "1.0 v2"},
        {R"("v")", ""},
        {R"("vvv")", ""},
        {R"("  ")", ""},
        {R"("")", ""},
        {"123", ""},
        {"null", ""},
        {R"(["1.0"])", ""},
    };
    for (const auto& c : cases) {
        const Result<BuildEntry> entry = BuildList::read_entry(list_with_version(c.version_json));
        // An empty version is never a valid result, so it can mark the rows that must fail.
        if (c.version.empty())
            EXPECT_EQ(outcome(entry), "в списке сборок нет версии") << c.version_json;
        else
            EXPECT_EQ(outcome(entry), std::string(c.version) + " | https://storage.corvane.test/a.AppImage | sig")
                << c.version_json;
    }
}

// The version is judged before the platforms, so an empty platforms object without a version is
// reported as a missing version. The platform name must match exactly, case included. A build
// without a usable url or with a blank signature counts as no build, while a refused address has a
// message of its own that quotes it trimmed. The host alone does not decide: corvane.test passes
// under /launcher/ but not under /files/.
TEST(BuildListEntry, DocumentRules)
{
    const std::string no_build = "в списке сборок нет сборки под linux-x86_64";
    // The last rows do not parse, and their messages carry the position. In the final one the list
    // takes 119 characters and the space is the 120th, so the extra brace is reported at column
    // 121.
    const struct {
        std::string document;
        std::string outcome;
    } cases[] = {
        {"{}", "в списке сборок нет версии"},
        {R"({"platforms": {}})", "в списке сборок нет версии"},
        {"[1]", "в списке сборок нет версии"},
        {R"({"version": "1.0"})", no_build},
        {R"({"version": "1.0", "platforms": []})", no_build},
        {R"({"version": "1.0", "platforms": {"Linux-x86_64": {"url": "https://storage.corvane.test/a", "signature": "s"}}})",
         no_build},
        {R"({"version": "1.0", "platforms": {"windows-x86_64": {"url": "https://storage.corvane.test/a", "signature": "s"}}})",
         no_build},
        {list_with_build(R"("https://storage.corvane.test/a")"), no_build},
        {list_with_build(R"({"signature": "s"})"), no_build},
        {list_with_build(R"({"url": 5, "signature": "s"})"), no_build},
        {list_with_build(R"({"url": "https://storage.corvane.test/a", "signature": " \n "})"), no_build},
        {list_with_build(R"({"url": "https://evil.test/a.AppImage", "signature": "s"})"),
         "адрес не с наших серверов: https://evil.test/a.AppImage"},
        {list_with_build(R"({"url": " http://storage.corvane.test/a\n", "signature": "s"})"),
         "адрес не по https: http://storage.corvane.test/a"},
        {list_with_build(R"({"url": "https://corvane.test/files/a", "signature": "s"})"),
         "адрес не с наших серверов: https://corvane.test/files/a"},
        {list_with_build(R"({"url": "\thttps://storage.corvane.test/b.AppImage \r\n", "signature": "  line one\nline two\n"})"),
         "1.0 | https://storage.corvane.test/b.AppImage | line one\nline two"},
        {list_with_build(R"({"url": "https://corvane.test/launcher/c.AppImage", "signature": "s", "size": 5})"),
         "1.0 | https://corvane.test/launcher/c.AppImage | s"},
        {R"({"version": "2", "channel": "beta", "platforms": {"darwin": 1, "linux-x86_64": {"url": "https://storage.corvane.test/d", "signature": "s"}}})",
         "2 | https://storage.corvane.test/d | s"},
        {"{", "список сборок не разобран: EOF while parsing an object at line 1 column 2"},
        {"\xEF\xBB\xBF" + list_with_version(R"("1")"), "список сборок не разобран: expected value at line 1 column 1"},
        {list_with_version(R"("1")") + " {}", "список сборок не разобран: trailing characters at line 1 column 121"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(BuildList::read_entry(c.document)), c.outcome) << c.document;
}

// Nothing read_entry does with a document may use stack in proportion to its depth. Both documents
// are valid JSON, so the expected failures come from the lookup after parsing, not from the
// parser.
TEST(BuildListEntry, DeepNestingNeedsNoDeepStack)
{
    std::string nested_platforms = R"({"version": "1", "platforms": )";
    for (int i = 0; i < 10000; ++i)
        nested_platforms += R"({"a":)";
    nested_platforms += "1" + std::string(10000, '}') + "}";
    // Together 65536 bytes, as much as is read from a source, so no deeper balanced array can
    // arrive.
    const std::string nested_arrays = std::string(32768, '[') + std::string(32768, ']');
    test_support::run_with_small_stack([&] {
        EXPECT_EQ(outcome(BuildList::read_entry(nested_platforms)), "в списке сборок нет сборки под linux-x86_64");
        EXPECT_EQ(outcome(BuildList::read_entry(nested_arrays)), "в списке сборок нет версии");
    });
}

// Status lines written by the stage, captured in memory.
class CapturedConsole {
public:
    CapturedConsole() : stream_(open_memstream(&text_, &size_)), console(stream_) {}
    // A copy would close the same stream and free the same buffer a second time.
    CapturedConsole(const CapturedConsole&) = delete;
    ~CapturedConsole()
    {
        // The stream is closed before the buffer is freed, because closing flushes and may still
        // move the buffer; only then is text_ final.
        std::fclose(stream_);
        std::free(text_);
    }
    std::string text()
    {
        // A memory stream brings text_ and size_ up to date only when it is flushed or closed.
        std::fflush(stream_);
        return std::string(text_, size_);
    }

private:
    // Members are initialised in the order they are declared. These two must come before stream_,
    // or their initialisers would wipe out what open_memstream has stored in them.
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;

public:
    // Declared after stream_, since it is built on it.
    StatusConsole console;
};

// Runs the stage against a fixture server with these routes.
struct StageRun {
    explicit StageRun(FixtureOptions options)
        : fixture(std::move(options)), environment(fixture.proxy_environment()),
          client(HttpClient::create().value()), entry(BuildList::find_build(captured.console, client))
    {
    }

    // Host and path of each request in the order the fixture recorded them, without the scheme.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> seen;
        for (const auto& request : fixture.requests())
            seen.push_back(request.host + request.target);
        return seen;
    }

    // The order of these members is the order of the run: the server is up before its proxy
    // settings are applied, the client is created under those settings, and entry comes last
    // because initialising it runs the stage, which needs both the client and the console.
    HttpsFixture fixture;
    ScopedEnvironment environment;
    HttpClient client;
    CapturedConsole captured;
    Result<BuildEntry> entry;
};

// The v is there to be stripped: a run that takes this list yields version 3.1.
const std::string valid_list = list_with_version(R"("v3.1")");

// The first source has no route and answers 404, the second has a valid list, and the third is
// then not asked at all.
TEST(BuildListSources, TheFirstSourceThatYieldsAnEntryWins)
{
    FixtureOptions options;
    options.routes["/v2/latest.json"] = {ok_reply(valid_list)};
    StageRun run(options);
    EXPECT_EQ(outcome(run.entry), "3.1 | https://storage.corvane.test/a.AppImage | sig");
    EXPECT_EQ(run.captured.text(), "Ищем последнюю версию…\n");
    const std::vector<std::string> expected = {"storage.corvane.test/v2/install.json", "storage.corvane.test/v2/latest.json"};
    EXPECT_EQ(run.targets(), expected);
    for (const auto& request : run.fixture.requests())
        EXPECT_EQ(request.values("Cache-Control"), std::vector<std::string> {"no-cache"});
}

// A list that parses but names a refused address counts as a failed source like any other. The
// second source answers 404, so the entry comes from the third.
TEST(BuildListSources, AForeignDownloadAddressFallsBackToTheNextSource)
{
    FixtureOptions options;
    options.routes["/v2/install.json"] = {ok_reply(list_with_build(R"({"url": "https://evil.test/x", "signature": "s"})"))};
    options.routes["/launcher/v2/install.json"] = {ok_reply(list_with_version(R"("9")"))};
    StageRun run(options);
    EXPECT_EQ(outcome(run.entry), "9 | https://storage.corvane.test/a.AppImage | sig");
    EXPECT_EQ(run.targets().size(), 3u);
    // The address is refused before any connection to its host is attempted.
    for (const auto& connect : run.fixture.connects())
        EXPECT_NE(connect.target, "evil.test:443");
}

// The failures are joined in source order, and the status line appears once for the stage, not
// once for each source.
TEST(BuildListSources, AllThreeFailing)
{
    StageRun run(FixtureOptions {});
    EXPECT_EQ(outcome(run.entry), "сервер ответил 404 на " + first_source + "; сервер ответил 404 на " + second_source
                                      + "; сервер ответил 404 на " + third_source);
    EXPECT_EQ(run.captured.text(), "Ищем последнюю версию…\n");
}

TEST(BuildListSources, OnlyTheFirst64KiBAreRead)
{
    // A complete list padded with white space to 65536 bytes, then bytes that would spoil it.
    std::string body = valid_list;
    body.resize(65536, ' ');
    body += "garbage";
    FixtureReply reply = ok_reply(body);
    // With its true length of 65543 bytes declared, the reply would be refused as too large
    // instead of being read up to the limit.
    reply.omit_length = true;
    FixtureOptions options;
    options.routes["/v2/install.json"] = {reply};
    StageRun run(options);
    EXPECT_EQ(outcome(run.entry), "3.1 | https://storage.corvane.test/a.AppImage | sig");
}

TEST(BuildListSources, WhyTheFirstSourceFailed)
{
    // Lets a body longer than the limit be read up to it and cut there, rather than be refused for
    // its declared length.
    const auto without_length = [](std::string body) {
        FixtureReply reply = ok_reply(std::move(body));
        reply.omit_length = true;
        return reply;
    };
    // The body is only two bytes: the declared length, one byte over 65536, is enough for a
    // refusal.
    FixtureReply declared_too_long = ok_reply("{}");
    declared_too_long.declared_length = 65537;
    // Only 3000 of the 5000 declared bytes arrive before the reset, so this fails as a read error
    // and the partial text is not parsed.
    FixtureReply broken = ok_reply(std::string(3000, ' '));
    broken.declared_length = 5000;
    broken.end = ConnectionEnd::reset;
    const std::string unreadable = "не прочитать ответ " + first_source + ": ";

    // Two rows show the cut at 65536 bytes. The long string loses its end, so the parser runs out
    // at column 65537. The two-byte letter after 65535 spaces loses its second byte, so the text
    // is no longer UTF-8. Encoding is checked before the JSON, which is why the bad bytes inside
    // strings give a read error and not a parser fault.
    const struct {
        FixtureReply reply;
        std::string message;
    } cases[] = {
        {without_length(R"({"version": ")" + std::string(70000, 'x')),
         "список сборок не разобран: EOF while parsing a string at line 1 column 65537"},
        {without_length(std::string(65535, ' ') + "й"), unreadable + "stream did not contain valid UTF-8"},
        {ok_reply("{\"version\": \"\xFF\"}"), unreadable + "stream did not contain valid UTF-8"},
        {ok_reply("{\"version\": \"\xED\xA0\x80\"}"), unreadable + "stream did not contain valid UTF-8"},  // surrogate
        {ok_reply("{\"version\": \"\xC0\xAF\"}"), unreadable + "stream did not contain valid UTF-8"},      // overlong
        {ok_reply("{\"version\": \"\xF4\x90\x80\x80\"}"), unreadable + "stream did not contain valid UTF-8"},
        {declared_too_long, "файл больше допустимого: " + first_source},
        {broken, unreadable + "request or response body error"},
        {ok_reply(valid_list + "\n]"), "список сборок не разобран: trailing characters at line 2 column 1"},
        {ok_reply(""), "список сборок не разобран: EOF while parsing a value at line 1 column 1"},
        {ok_reply(std::string(65536, '[')), "список сборок не разобран: EOF while parsing a list at line 1 column 65537"},
        {ok_reply(list_with_build(R"({"url": "https://evil.test/x", "signature": "s"})")),
         "адрес не с наших серверов: https://evil.test/x"},
    };
    // One server for all cases: run i gets the i-th reply at the first source; the other
    // two sources answer 404.
    FixtureOptions options;
    for (const auto& c : cases)
        options.routes["/v2/install.json"].push_back(c.reply);
    HttpsFixture fixture(options);
    ScopedEnvironment environment(fixture.proxy_environment());
    const HttpClient client = HttpClient::create().value();
    const std::string rest = "; сервер ответил 404 на " + second_source + "; сервер ответил 404 на " + third_source;
    // The cases must run in the order their replies were queued, and each run must ask the first
    // source exactly once; a repeated request would shift the replies of all later cases.
    for (const auto& c : cases) {
        CapturedConsole captured;
        EXPECT_EQ(outcome(BuildList::find_build(captured.console, client)), c.message + rest);
    }
}

} // namespace
} // namespace corvane
