/*
 * Drives the HTTPS client against a local fixture server, reached through a proxy named in the
 * environment, and covers redirects, address checks, limits, failure texts, connection reuse and
 * lifetimes. A typical test fills a route table with replies, builds a Network from it, fetches,
 * and then compares both the outcome and the requests the server saw. Replies on one route are
 * handed out in order and the last one repeats, so tables that share a route must be fetched in
 * table order. Connections belong to the thread that made them, which several tests depend on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/net/connection_watch.h"
#include "install/net/http_client.h"
#include "support/client_process.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ConnectionEnd;
using test_support::FixtureOptions;
using test_support::FixtureReply;
using test_support::HttpsFixture;
using test_support::ok_reply;
using test_support::redirect_reply;
using test_support::ScopedEnvironment;
using test_support::ServerCertificate;
using test_support::status_reply;

// There is no slash at the end, so the paths added to it must begin with one.
const std::string storage = std::string("https://") + test_paths::storage_host;

// The whole body, read in pieces of `piece` bytes, or the read failure's description.
std::expected<std::string, std::string> read_all(HttpResponse& response, std::size_t piece = 65536)
{
    std::string body;
    // The piece size caps what one read can return; a small one forces a body through many reads.
    std::vector<std::byte> buffer(piece);
    for (;;) {
        const auto got = response.read(buffer);
        if (!got)
            return std::unexpected(got.error().description);
        // Zero bytes mean the end of the body. A connection closed cleanly too early ends the same
        // way, so the result can be shorter than the declared length.
        if (*got == 0)
            return body;
        body.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

// A fixture server with the given routes, this process's HTTPS routed through its proxy,
// and a client.
class Network {
public:
    explicit Network(FixtureOptions options, HttpLimits limits = {})
        : fixture(std::move(options)), environment(fixture.proxy_environment()),
          client(HttpClient::create(limits).value())
    {
    }

    [[nodiscard]] std::vector<std::string> targets() const
    {
        // The order is that of the server's request list, with the hosts mixed together, since a
        // target holds the path alone.
        std::vector<std::string> seen;
        for (const auto& request : fixture.requests())
            seen.push_back(request.target);
        return seen;
    }

    // The order of these members matters. The fixture must run before its proxy address can go
    // into the environment, and the client is created with that environment in place. Destruction
    // goes the other way, so the client is gone before the old environment returns and the server
    // stops.
    HttpsFixture fixture;
    ScopedEnvironment environment;
    HttpClient client;
};

// Turning success into a text lets one comparison cover both a wrong message and an unexpected
// success.
std::string error_of(const Result<FetchedResponse>& result)
{
    return result ? "(success)" : result.error().message;
}

TEST(HttpClientRedirects, FiveAreFollowedAndASixthIsRefused)
{
    FixtureOptions options;
    // Five redirects, from /short0 to /short5, which is the longest chain the client accepts.
    for (int hop = 0; hop < 5; ++hop)
        options.routes["/short" + std::to_string(hop)] = {redirect_reply(302, "/short" + std::to_string(hop + 1))};
    options.routes["/short5"] = {ok_reply("arrived")};
    // Seven redirects, so the chain would go on after the limit; it is the client that has to
    // stop.
    for (int hop = 0; hop < 7; ++hop)
        options.routes["/long" + std::to_string(hop)] = {redirect_reply(301, "/long" + std::to_string(hop + 1))};
    Network network(options);

    auto fetched = network.client.fetch(storage + "/short0", 100, CacheControl::normal, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->final_address.href(), storage + "/short5");
    EXPECT_EQ(read_all(fetched->response), "arrived");

    EXPECT_EQ(error_of(network.client.fetch(storage + "/long0", 100, CacheControl::normal, std::nullopt)),
              "слишком много перенаправлений");
    // The second chain ends at /long5: its reply is the sixth redirect, and the client gives up
    // without asking for /long6.
    const std::vector<std::string> expected = {"/short0", "/short1", "/short2", "/short3", "/short4", "/short5",
                                               "/long0",  "/long1",  "/long2",  "/long3",  "/long4",  "/long5"};
    EXPECT_EQ(network.targets(), expected);
}

TEST(HttpClientRedirects, LocationIsResolvedAgainstTheAddressThatSentIt)
{
    const struct {
        std::string location;
        std::string final_address;
    } cases[] = {
        {"../b/c?x=1", storage + "/b/c?x=1"},
        {"next", storage + "/dir/next"},
        {"/top", storage + "/top"},
        {"//" + std::string(test_paths::site_host) + "/launcher/x", "https://" + std::string(test_paths::site_host) + "/launcher/x"},
        {"  /tab\tbed  ", storage + "/tabbed"},  // white space around it and tabs inside are dropped
        {"HTTPS://STORAGE.CORVANE.TEST:443/upper", storage + "/upper"},
    };
    // Case i gets the i-th reply.
    FixtureOptions options;
    for (const auto& c : cases)
        options.routes["/dir/start"].push_back(redirect_reply(307, c.location));
    Network network(options);
    for (const auto& c : cases) {
        // Nothing is at the targets, so the message names the resolved address.
        EXPECT_EQ(error_of(network.client.fetch(storage + "/dir/start", 100, CacheControl::normal, std::nullopt)),
                  "сервер ответил 404 на " + c.final_address);
    }
    // Each case costs two requests, one for /dir/start and one for the resolved address, so the
    // six cases make twelve.
    EXPECT_EQ(network.fixture.requests().size(), 2 * std::size(cases));
}

TEST(HttpClientRedirects, UnusableTargetsEndTheFetch)
{
    const std::string start = storage + "/start";
    // A Location with the bytes C3 A9 or 7F in it is treated like a missing one, and 300 and 304
    // count as redirects too. For a target that is refused, the message names the target; for the
    // other failures it names the address that was asked.
    const struct {
        FixtureReply reply;
        std::string message;
    } cases[] = {
        {redirect_reply(302, "http://storage.corvane.test/x"), "адрес не по https: http://storage.corvane.test/x"},
        {redirect_reply(302, "https://evil.test/x"), "адрес не с наших серверов: https://evil.test/x"},
        {redirect_reply(302, "//evil.test/y"), "адрес не с наших серверов: https://evil.test/y"},
        {redirect_reply(303, "https://corvane.test/other"), "адрес не с наших серверов: https://corvane.test/other"},
        {redirect_reply(302, "https://storage.corvane.test:8443/x"),
         "адрес с нестандартным портом: https://storage.corvane.test:8443/x"},
        {status_reply(300), "сервер перенаправил без адреса: " + start},
        {status_reply(304), "сервер перенаправил без адреса: " + start},
        {redirect_reply(302, "/caf\xC3\xA9"), "сервер перенаправил без адреса: " + start},
        {redirect_reply(302, "/del\x7F"), "сервер перенаправил без адреса: " + start},
        {redirect_reply(302, "https://[::1"), "непонятный адрес перенаправления: https://[::1"},
        {status_reply(404), "сервер ответил 404 на " + start},
        {status_reply(503), "сервер ответил 503 на " + start},
    };
    FixtureOptions options;
    for (const auto& c : cases)
        options.routes["/start"].push_back(c.reply);
    Network network(options);
    for (const auto& c : cases)
        EXPECT_EQ(error_of(network.client.fetch(start, 100, CacheControl::normal, std::nullopt)), c.message);
    // No target was contacted, not even through the proxy.
    EXPECT_EQ(network.targets(), std::vector<std::string>(std::size(cases), "/start"));
    // A fetch from another host would need a CONNECT of its own at the proxy, so this list would
    // show even an attempt that never became a request.
    for (const auto& connect : network.fixture.connects())
        EXPECT_EQ(connect.target, std::string(test_paths::storage_host) + ":443");
}

TEST(HttpClientFetch, RefusedAddressesCauseNoTraffic)
{
    Network network(FixtureOptions {});
    const struct {
        std::string address;
        std::string message;
    } cases[] = {
        {"http://storage.corvane.test/x", "адрес не по https: http://storage.corvane.test/x"},
        {"https://evil.test/", "адрес не с наших серверов: https://evil.test/"},
        {"https://127.0.0.1/", "адрес не с наших серверов: https://127.0.0.1/"},
        {"/relative", "непонятный адрес: /relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(network.client.fetch(c.address, 100, CacheControl::normal, std::nullopt)), c.message);
    // Not even a CONNECT was made, so the address was refused before any connection was opened.
    EXPECT_TRUE(network.fixture.connects().empty());
    EXPECT_TRUE(network.fixture.requests().empty());
}

TEST(HttpClientFetch, DeclaredLengthIsTestedOnlyWithoutARange)
{
    // With no length declared there is nothing to hold against the limit of 10, so all 25 bytes
    // come through; counting them is left to the caller.
    FixtureReply unlimited = ok_reply(std::string(25, 'u'));
    unlimited.omit_length = true;
    FixtureReply partial = ok_reply(std::string(11, 'p'));
    partial.status = 206;
    FixtureOptions options;
    options.routes = {
        {"/exact", {ok_reply(std::string(10, 'e'))}},
        {"/over", {ok_reply(std::string(11, 'o'))}},
        {"/unlimited", {unlimited}},
        {"/partial", {partial}},
    };
    Network network(options);
    // The limit is 10 bytes for each fetch here, which puts /exact right at it and /over one byte
    // above.
    const auto fetch = [&](const std::string& path, std::optional<ByteRange> range) {
        return network.client.fetch(storage + path, 10, CacheControl::normal, range);
    };

    auto exact = fetch("/exact", std::nullopt);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->response.content_length(), 10u);
    EXPECT_EQ(read_all(exact->response), std::string(10, 'e'));

    EXPECT_EQ(error_of(fetch("/over", std::nullopt)), "файл больше допустимого: " + storage + "/over");

    auto unlimited_fetch = fetch("/unlimited", std::nullopt);
    ASSERT_TRUE(unlimited_fetch) << unlimited_fetch.error().message;
    EXPECT_EQ(unlimited_fetch->response.content_length(), std::nullopt);
    EXPECT_EQ(read_all(unlimited_fetch->response), std::string(25, 'u'));

    // With a range the limit is not applied, even when the server ignores the range and answers
    // 200 with the whole file. A caller that asks for a range has to look at the status and the
    // length itself.
    for (const std::string path : {"/over", "/partial"}) {
        // Both ends are included, so this asks for one byte.
        auto ranged = fetch(path, ByteRange {0, 0});
        ASSERT_TRUE(ranged) << path << ": " << ranged.error().message;
        EXPECT_EQ(ranged->response.status(), path == "/over" ? 200 : 206);
        EXPECT_EQ(ranged->response.content_length(), 11u);
    }
}

TEST(HttpClientFetch, EveryHopCarriesTheSameRequestFields)
{
    // The chain moves from the storage host to the site host at its second redirect, so the fields
    // must survive a change of host as well.
    FixtureOptions options;
    options.routes = {
        {"/h0", {redirect_reply(302, "/h1")}},
        {"/h1", {redirect_reply(302, "https://corvane.test/launcher/h2")}},
        {"/launcher/h2", {ok_reply("end")}},
    };
    Network network(options);
    // The two ends of a range go into the field as they are: 5 and 9 become "bytes=5-9", which is
    // five bytes. An empty list means that the field must be absent.
    const struct {
        CacheControl cache;
        std::optional<ByteRange> range;
        std::vector<std::string> cache_control;
        std::vector<std::string> range_field;
    } cases[] = {
        {CacheControl::no_cache, ByteRange {5, 9}, {"no-cache"}, {"bytes=5-9"}},
        {CacheControl::normal, ByteRange {0, 1073741823}, {}, {"bytes=0-1073741823"}},
        {CacheControl::no_cache, std::nullopt, {"no-cache"}, {}},
        {CacheControl::normal, std::nullopt, {}, {}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        auto fetched = network.client.fetch(storage + "/h0", 100, c.cache, c.range);
        ASSERT_TRUE(fetched) << fetched.error().message;
        const auto requests = network.fixture.requests();
        // Three hops for each case, so the server's list grows to 3, 6, 9 and 12. The assertion
        // also guards the indexing below.
        ASSERT_EQ(requests.size(), seen + 3);
        // The counter runs on from case to case, so only the new requests are looked at, and
        // afterwards seen - 1 is the last hop.
        for (; seen < requests.size(); ++seen) {
            const auto& request = requests[seen];
            SCOPED_TRACE(request.target);
            EXPECT_EQ(request.values("User-Agent"), std::vector<std::string> {"CorvaneLauncherSetup/1"});
            EXPECT_EQ(request.values("Accept"), std::vector<std::string> {"*/*"});
            EXPECT_EQ(request.values("Cache-Control"), c.cache_control);
            EXPECT_EQ(request.values("Range"), c.range_field);
            // Without Accept-Encoding the client asks for no compression, so lengths and ranges
            // refer to the bytes of the file itself.
            EXPECT_TRUE(request.values("Accept-Encoding").empty());
            EXPECT_TRUE(request.values("Referer").empty());
            EXPECT_EQ(request.alpn, "http/1.1");
        }
        EXPECT_EQ(requests[seen - 1].host, test_paths::site_host);
    }
}

TEST(HttpClientFetch, ResponseHeadIsReadable)
{
    FixtureReply reply = ok_reply("x");
    // Names are matched without regard to case and the first of two equal names wins. White space
    // is cut at the ends of a value but kept inside, so "  a  b \t" is read as "a  b".
    reply.headers = {{"X-Twice", "first"}, {"x-twice", "second"}, {"X-Spaced", "  a  b \t"}};
    FixtureOptions options;
    options.routes["/head"] = {reply};
    Network network(options);
    auto fetched = network.client.fetch(storage + "/head", 100, CacheControl::normal, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->response.status(), 200);
    EXPECT_EQ(fetched->response.header("x-TWICE"), "first");
    EXPECT_EQ(fetched->response.header("X-Spaced"), "a  b");
    EXPECT_EQ(fetched->response.header("Content-Length"), "1");
    EXPECT_EQ(fetched->response.header("X-Missing"), std::nullopt);
}

TEST(HttpClientFetch, InformationalHeadsBeforeTheResponseAreSkipped)
{
    FixtureReply reply = ok_reply("the final body");
    reply.headers = {{"X-Final", "yes"}};
    // Two interim heads, 100 and 103, come before the 200. Fields of the 103 must not leak into
    // the final head, which is why X-Early is expected to be missing.
    reply.interim = {{100, {}}, {103, {{"Link", "</a.css>; rel=preload"}, {"X-Early", "hint"}}}};
    FixtureOptions options;
    options.routes["/early"] = {reply};
    Network network(options);
    auto fetched = network.client.fetch(storage + "/early", 100, CacheControl::normal, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->response.status(), 200);
    EXPECT_EQ(fetched->response.header("X-Final"), "yes");
    EXPECT_EQ(fetched->response.header("X-Early"), std::nullopt);
    EXPECT_EQ(fetched->response.content_length(), 14u);
    EXPECT_EQ(read_all(fetched->response), "the final body");
}

TEST(HttpClientFetch, ConnectionFailuresNameTheAddressTwice)
{
    const std::string address = storage + "/v";
    // A failed certificate check, a head that comes too late and a proxy that refuses the
    // connection all give this one text, so it cannot tell a caller which of them happened.
    const std::string message = "не достучаться до " + address + ": error sending request for url (" + address + ")";

    // Certificates that fail verification: no request reaches the server. The untrusted
    // issuer stays untrusted where the environment names it for OpenSSL's default store and
    // for curl's: the compiled-in roots are the only trust, whichever way libcurl is given them.
    const std::string untrusted_ca = std::string(test_paths::keys) + "/untrusted-ca.pem";
    const ScopedEnvironment elsewhere({{"SSL_CERT_FILE", untrusted_ca}, {"CURL_CA_BUNDLE", untrusted_ca}});
    for (const ServerCertificate certificate : {ServerCertificate::untrusted_issuer, ServerCertificate::other_host}) {
        FixtureOptions refused;
        refused.certificate = certificate;
        refused.routes["/v"] = {ok_reply("never")};
        Network refused_network(refused);
        EXPECT_EQ(error_of(refused_network.client.fetch(address, 100, CacheControl::normal, std::nullopt)), message)
            << static_cast<int>(certificate);
        EXPECT_TRUE(refused_network.fixture.requests().empty()) << static_cast<int>(certificate);
    }

    FixtureReply slow_head = ok_reply("late");
    slow_head.head_delay = 3s;
    FixtureOptions slow;
    slow.routes["/v"] = {slow_head};
    // The head takes 3 seconds and the request limit is 300 ms. The connect limit stays at 15
    // seconds, so it cannot be what ends this fetch.
    Network slow_network(slow, HttpLimits {.connect = 15s, .request = 300ms});
    EXPECT_EQ(error_of(slow_network.client.fetch(address, 100, CacheControl::normal, std::nullopt)), message);

    // A proxy port where nothing listens any more.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the kernel picks a free one and getsockname tells which. Once the
    // socket is closed, a connection to that port is refused.
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    ::close(probe);
    const std::string closed_proxy = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    // Set while the proxy settings of slow_network are still in force, so it has to come after
    // them and before the client is created. Both spellings are given, since a proxy variable may
    // be looked up under either.
    ScopedEnvironment nowhere({{"HTTPS_PROXY", closed_proxy}, {"https_proxy", closed_proxy}});
    const HttpClient client = HttpClient::create().value();
    EXPECT_EQ(error_of(client.fetch(address, 100, CacheControl::normal, std::nullopt)), message);
}

TEST(HttpClientBody, EndsOfTheConnection)
{
    const std::string sent(40000, 'b');
    const struct {
        ConnectionEnd end;
        std::expected<std::string, std::string> outcome;
    } cases[] = {
        // A clean close before the declared length ends the body; the caller counts bytes.
        {ConnectionEnd::close, sent},
        {ConnectionEnd::reset, std::unexpected("request or response body error")},
    };
    FixtureOptions options;
    for (const auto& c : cases) {
        FixtureReply reply = ok_reply(sent);
        // 40000 of 100000 declared bytes are sent, so both connections end in the middle of the
        // body.
        reply.declared_length = 100000;
        reply.end = c.end;
        options.routes["/cut"].push_back(reply);
    }
    Network network(options);
    for (const auto& c : cases) {
        auto fetched = network.client.fetch(storage + "/cut", 100000, CacheControl::normal, std::nullopt);
        ASSERT_TRUE(fetched) << fetched.error().message;
        // Pieces of 1000 bytes take at least 40 reads, so the end of the connection is met well
        // after the first data was handed out.
        EXPECT_EQ(read_all(fetched->response, 1000), c.outcome);
        // Reading on after a failure has to repeat the same error. An answer of zero bytes would
        // make a broken body look complete.
        if (!c.outcome) {
            std::array<std::byte, 16> more {};
            const auto again = fetched->response.read(more);
            ASSERT_FALSE(again) << "a failed body stays failed";
            EXPECT_EQ(again.error().description, c.outcome.error());
        }
    }
}

TEST(HttpClientBody, EachWaitForDataIsBounded)
{
    const std::string body(30000, 's');
    const struct {
        std::chrono::milliseconds stall;
        std::chrono::milliseconds limit;
        std::expected<std::string, std::string> outcome;
    } cases[] = {
        {3000ms, 300ms, std::unexpected("error decoding response body")},
        {200ms, 5000ms, body},
    };
    FixtureOptions options;
    for (const auto& c : cases) {
        FixtureReply reply = ok_reply(body);
        // The server stops after 10000 of 30000 bytes. A 3000 ms pause breaks the 300 ms limit,
        // while a 200 ms pause is well inside 5000 ms, and the body then arrives whole.
        reply.stall_at = 10000;
        reply.stall = c.stall;
        options.routes["/stall"].push_back(reply);
    }
    Network network(options);
    for (const auto& c : cases) {
        // Limits are fixed when a client is created, so each case makes its own. It goes through
        // the same proxy, because the Network's environment is in force.
        const HttpClient client = HttpClient::create(HttpLimits {.connect = 15s, .request = c.limit}).value();
        auto fetched = client.fetch(storage + "/stall", 100000, CacheControl::normal, std::nullopt);
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(read_all(fetched->response), c.outcome) << c.stall.count() << " ms";
    }
}

// The maker's check: a client with a deadline, a speed floor and a watch, over one fixture
// with a route per case; the cases run at once, each on its own thread and client.
TEST(HttpClientCheckLimits, ACutTransferEndsTheClientsTime)
{
    const std::string body(3000, 'd');
    FixtureReply silent = ok_reply(body);
    // Longer than the one-second deadline and the floor's one second, so whichever rule a case
    // sets is met before the head comes.
    silent.head_delay = 20s;
    FixtureReply dripping = ok_reply(body);
    // At this pace the 3000 bytes would take about five minutes, so one of the limits has to end
    // the transfer.
    dripping.drip = 100ms;  // 10 bytes a second
    FixtureReply pausing = ok_reply(body);
    pausing.stall_at = 1000;
    // Half a second of silence is less than the floor's one second, so this body must arrive
    // complete.
    pausing.stall = 500ms;
    constexpr SpeedFloor floor {100, 1s};
    const struct Case {
        const char* name;
        std::vector<FixtureReply> replies;  // all but the last are fetched in full first, on one connection
        // Counted from the start of the case's own run. Where it is 20000 ms it lies far behind
        // the floor's time, so that the floor is what cuts.
        std::chrono::milliseconds deadline;
        std::optional<SpeedFloor> speed_floor;
        // Empty when nothing may be cut; the later checks then expect the client to stay usable.
        std::optional<CutRule> cut;
        std::expected<std::string, std::string> outcome;  // the body, or the failure's text
    } cases[] = {
        {"no head before the deadline", {silent}, 1000ms, std::nullopt, CutRule::deadline, std::unexpected("head")},
        {"no head above the floor", {silent}, 20000ms, floor, CutRule::speed_floor, std::unexpected("head")},
        {"no head on a reused connection", {ok_reply("first"), silent}, 20000ms, floor, CutRule::speed_floor,
         std::unexpected("head")},
        {"a body dripping past the deadline", {dripping}, 1000ms, std::nullopt, CutRule::deadline,
         std::unexpected("error decoding response body")},
        {"a body dripping below the floor", {dripping}, 20000ms, floor, CutRule::speed_floor,
         std::unexpected("request or response body error")},
        {"a pause shorter than the floor's time", {pausing}, 20000ms, floor, std::nullopt, body},
    };
    FixtureOptions options;
    options.routes["/after"] = {ok_reply("after")};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        options.routes["/case" + std::to_string(i)] = cases[i].replies;
    // The environment is set here, before the case threads start, so they all create their clients
    // under the same proxy settings.
    Network network(options);

    const auto run = [](const Case& c, const std::string& address) {
        struct Outcome {
            std::expected<std::string, std::string> body;
            std::chrono::steady_clock::duration elapsed;
            std::optional<CutRule> cut;
            bool may_fetch;
            std::string after;
        } outcome;
        const auto started = std::chrono::steady_clock::now();
        // The client shares this watch, which is how the test learns afterwards which rule, if
        // any, made the cut.
        const auto watch = std::make_shared<ConnectionWatch>();
        const HttpClient client =
            HttpClient::create(HttpLimits {.deadline = started + c.deadline, .speed_floor = c.speed_floor}, watch)
                .value();
        // Reading the earlier replies to their end leaves the connection free for the next fetch.
        // The loop does nothing for a case with a single reply.
        for (std::size_t earlier = 1; earlier < c.replies.size(); ++earlier) {
            auto fetched = client.fetch(address, 100000, CacheControl::normal, std::nullopt);
            if (fetched)
                (void)read_all(fetched->response);
        }
        auto fetched = client.fetch(address, 100000, CacheControl::normal, std::nullopt);
        // "head" stands for a fetch that failed before there was a response, which keeps it apart
        // from the texts of a failed body.
        outcome.body = fetched ? read_all(fetched->response) : std::unexpected("head");
        // Taken before the follow-up fetch, whose time must not count against the bound on the
        // cut.
        outcome.elapsed = std::chrono::steady_clock::now() - started;
        outcome.cut = watch->cut();
        // Even with no waiting time asked for, a client that was cut has to say no.
        outcome.may_fetch = client.may_fetch_after(0s);
        // Goes through the same client, to show that a cut ends every later fetch as well and not
        // just the transfer it hit.
        outcome.after = error_of(client.fetch(storage + "/after", 100, CacheControl::normal, std::nullopt));
        return outcome;
    };
    // Declared after network, so it is destroyed first. A future from std::async waits for its
    // thread in its destructor, so the fixture and the environment outlast the threads even if the
    // test is left early.
    std::vector<std::future<decltype(run(cases[0], ""))>> running;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        running.push_back(std::async(std::launch::async, run, std::cref(cases[i]), storage + "/case" + std::to_string(i)));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto outcome = running[i].get();
        EXPECT_EQ(outcome.body, c.outcome);
        EXPECT_EQ(outcome.cut, c.cut);
        EXPECT_EQ(outcome.may_fetch, !c.cut);
        // A deadline of 1000 ms has to show before 1500 ms have passed; a cut by the floor gets up
        // to 3 seconds.
        if (c.cut) {
            // At the deadline, or after the floor's time with a second of libcurl's checks.
            EXPECT_LT(outcome.elapsed, c.cut == CutRule::deadline ? c.deadline + 500ms : 3s);
            EXPECT_EQ(outcome.after, "не достучаться до " + storage + "/after: error sending request for url ("
                                         + storage + "/after)");
        } else {
            EXPECT_EQ(outcome.after, "(success)");
        }
    }
    // Nothing was asked after a cut; the earlier fetch and the stalled one shared a connection.
    std::map<std::string, std::vector<int>> connections;
    for (const auto& request : network.fixture.requests())
        connections[request.target].push_back(request.connection);
    // Of the six clients only the one with the short pause was not cut, so /after was asked for
    // once.
    EXPECT_EQ(connections["/after"].size(), 1u);
    // /case2 is the third row of the table, the one with a reused connection. If rows are moved,
    // this index has to follow.
    ASSERT_EQ(connections["/case2"].size(), 2u);
    EXPECT_EQ(connections["/case2"][0], connections["/case2"][1]);
}

TEST(HttpClientCheckLimits, TheConnectLimitCutsNothing)
{
    // A proxy that takes the connection and never answers the CONNECT.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    // Nobody calls accept. The kernel completes the connection from the backlog all the same, so
    // the client gets as far as sending its CONNECT and then waits.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    const std::string mute_proxy = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    ScopedEnvironment environment({{"HTTPS_PROXY", mute_proxy}, {"https_proxy", mute_proxy}});

    const auto watch = std::make_shared<ConnectionWatch>();
    // The connect limit of 1.5 seconds is longer than the floor's one second, and the deadline is
    // far off. The silence while connecting must therefore not be taken for a transfer below the
    // floor.
    const HttpClient client =
        HttpClient::create(HttpLimits {.connect = 1500ms,
                                       .deadline = std::chrono::steady_clock::now() + 20s,
                                       .speed_floor = SpeedFloor {100, 1s}},
                           watch)
            .value();
    EXPECT_FALSE(client.fetch(storage + "/v", 100, CacheControl::normal, std::nullopt));
    EXPECT_EQ(watch->cut(), std::nullopt);
    // A failed connection leaves the client's time intact, so it may try again.
    EXPECT_TRUE(client.may_fetch_after(0s));
    ::close(listener);
}

// Each connection made is told of with the chain OpenSSL verified for it, from the server's
// certificate to the test CA's root, though the server sends its own certificate alone.
TEST(HttpClientWatch, TellsOfEachConnectionWithTheChainItVerified)
{
    const std::string site = std::string("https://") + test_paths::site_host;
    FixtureOptions options;
    options.routes["/a"] = {ok_reply("a")};
    options.routes["/launcher/b"] = {ok_reply("b")};
    Network network(options);
    const auto watch = std::make_shared<ConnectionWatch>();
    const HttpClient client = HttpClient::create({}, watch).value();
    // The third fetch goes back to the storage host and finds the first connection still open,
    // because that body was read to its end. It adds no chain of its own.
    for (const std::string& address : {storage + "/a", site + "/launcher/b", storage + "/a"}) {
        auto fetched = client.fetch(address, 100, CacheControl::normal, std::nullopt);
        ASSERT_TRUE(fetched) << fetched.error().message;
        (void)read_all(fetched->response);
    }
    // A thread of its own makes a new connection, which resumes no TLS session of the others.
    std::thread([&client] { (void)client.fetch(storage + "/a", 100, CacheControl::normal); }).join();

    const std::filesystem::path keys = test_paths::keys;
    // The order is from the server's certificate to the root. Both hosts are served with the same
    // certificate, so one expected list fits the three connections.
    const std::vector<ChainCertificate> verified = {
        {std::string("CN=") + test_paths::storage_host, test_support::certificate_not_after(keys / "server.pem")},
        {"CN=Corvane Test Root", test_support::certificate_not_after(keys / "ca.pem")},
    };
    const ConnectionRoute proxy {"127.0.0.1:" + std::to_string(network.fixture.proxy_port()), true};
    const std::vector<VerifiedChain> chains = watch->chains();
    // Four fetches but three connections: storage, site, and storage again from the other thread,
    // in the order in which they were made.
    ASSERT_EQ(chains.size(), 3u);
    const std::string hosts[] = {test_paths::storage_host, test_paths::site_host, test_paths::storage_host};
    const std::string urls[] = {storage + "/a", site + "/launcher/b", storage + "/a"};
    for (std::size_t i = 0; i < chains.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chains[i].host, hosts[i]);
        EXPECT_EQ(chains[i].url, urls[i]);
        EXPECT_EQ(chains[i].route, proxy);
        EXPECT_EQ(chains[i].certificates, verified);
    }
    EXPECT_EQ(watch->cut(), std::nullopt);
    // In a resumed TLS session the server sends no certificate, so each connection here must have
    // made a full handshake for its chain to be checked.
    for (const auto& request : network.fixture.requests())
        EXPECT_FALSE(request.resumed) << request.target;
}

TEST(HttpClientBody, LargeFileInSmallPiecesAndRanges)
{
    test_support::TempDir folder;
    std::string content;
    // Stops at the first number that brings the size to 3145745 bytes or more. Counting numbers
    // hardly repeat, so a piece that is lost, doubled or out of place shows in the comparison.
    for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i)
        content += std::to_string(i) + ",";
    test_support::write_file(folder / "file", content);
    FixtureReply file_reply;
    file_reply.file = folder / "file";
    FixtureOptions options;
    options.routes["/file"] = {file_reply};
    Network network(options);

    // The limit equals the file's size exactly, which is still allowed.
    auto whole = network.client.fetch(storage + "/file", content.size(), CacheControl::normal, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->response.content_length(), content.size());
    EXPECT_EQ(read_all(whole->response, 4096), content);

    // The limit of 10 does not matter once a range is given. With both ends included, the range
    // covers 1000000 bytes, the same count as in the substr below.
    auto part = network.client.fetch(storage + "/file", 10, CacheControl::normal, ByteRange {1000000, 1999999});
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_EQ(part->response.status(), 206);
    EXPECT_EQ(part->response.header("Content-Range"),
              "bytes 1000000-1999999/" + std::to_string(content.size()));
    // Pieces of 300000 do not divide the part evenly, so the last read has to return fewer bytes
    // than the buffer holds.
    EXPECT_EQ(read_all(part->response, 300000), content.substr(1000000, 1000000));
}

TEST(HttpClientConnections, ReusedAfterABodyWasReadToItsEnd)
{
    FixtureOptions options;
    options.routes["/a"] = {ok_reply("first"), ok_reply("second")};
    options.routes["/unread"] = {ok_reply(std::string(200000, 'u'))};
    Network network(options);
    for (const std::string expected : {"first", "second"}) {
        auto fetched = network.client.fetch(storage + "/a", 100, CacheControl::normal, std::nullopt);
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(read_all(fetched->response), expected);
    }
    // A response dropped unread gives its connection up; the next fetch opens a new one.
    {
        // The response goes away at the end of this block with its 200000 bytes unread.
        auto dropped = network.client.fetch(storage + "/unread", 200000, CacheControl::normal, std::nullopt);
        ASSERT_TRUE(dropped) << dropped.error().message;
    }
    auto after = network.client.fetch(storage + "/a", 100, CacheControl::normal, std::nullopt);
    ASSERT_TRUE(after) << after.error().message;
    // The route has two replies and this is its third request, so the last one is served again.
    EXPECT_EQ(read_all(after->response), "second");

    const auto requests = network.fixture.requests();
    // The order is /a, /a, /unread, /a. The first three share a connection, the last has its own.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_EQ(requests[1].connection, requests[2].connection);
    EXPECT_NE(requests[2].connection, requests[3].connection);
}

TEST(HttpClientConnections, AThreadUsesNoOtherThreadsConnectionButResumesItsTlsSession)
{
    FixtureOptions options;
    options.routes["/a"] = {ok_reply("main"), ok_reply("other"), ok_reply("main again")};
    Network network(options);
    // Uses the one shared client from whichever thread calls it, so a difference between the
    // connections comes from the thread alone.
    const auto fetch_body = [&network]() -> std::expected<std::string, std::string> {
        auto fetched = network.client.fetch(storage + "/a", 100, CacheControl::normal, std::nullopt);
        if (!fetched)
            return std::unexpected(fetched.error().message);
        return read_all(fetched->response);
    };
    EXPECT_EQ(fetch_body(), "main");
    std::expected<std::string, std::string> other;
    // Joined before the next fetch, which keeps the three replies in the order the checks expect.
    std::thread([&] { other = fetch_body(); }).join();
    EXPECT_EQ(other, "other");
    // The main thread's connection has to be still there after the other thread came and went.
    EXPECT_EQ(fetch_body(), "main again");

    const auto requests = network.fixture.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[2].connection, requests[0].connection);
    EXPECT_FALSE(requests[0].resumed);
    // Sessions are shared between the threads of a client while connections are not, so the second
    // connection is new but its handshake is short.
    EXPECT_TRUE(requests[1].resumed) << "the other thread made a full TLS handshake";
}

TEST(HttpClientConnections, FourThreadsFetchAtOnce)
{
    // The server answers only once all four requests wait together, so fetches that were
    // made one after the other would get 503.
    FixtureReply together = ok_reply(std::string(100000, 't'));
    together.gather = 4;
    FixtureOptions options;
    options.routes["/together"] = {together};
    Network network(options);
    // Each thread writes its own element, and the elements are read after the joins, so no lock is
    // needed.
    std::array<std::expected<std::string, std::string>, 4> bodies;
    std::vector<std::thread> threads;
    for (auto& body : bodies) {
        threads.emplace_back([&network, &body] {
            // Without the range argument, fetch gives the response itself, not a pair of response
            // and final address.
            auto fetched = network.client.fetch(storage + "/together", 100000, CacheControl::normal);
            if (!fetched) {
                body = std::unexpected(fetched.error().message);
                return;
            }
            body = read_all(*fetched, 7000);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& body : bodies)
        EXPECT_EQ(body, std::string(100000, 't'));
    std::set<int> connections;
    for (const auto& request : network.fixture.requests())
        connections.insert(request.connection);
    // Four requests in flight at once need four connections; fewer would mean that threads shared
    // one.
    EXPECT_EQ(connections.size(), 4u);
}

// The internet sockets this process has open, each with whether it is closed on exec.
std::map<int, bool> internet_sockets()
{
    std::map<int, bool> sockets;
    // The entries are named after the open descriptors, and the one used for this listing is among
    // them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int domain = 0;
        socklen_t size = sizeof domain;
        // getsockopt fails on a descriptor that is not a socket, which filters out files and
        // pipes. Sockets of other families, such as Unix ones, are dropped by the domain check.
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && (domain == AF_INET || domain == AF_INET6))
            sockets[fd] = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    return sockets;
}

TEST(HttpClientConnections, SocketsAreClosedOnExec)
{
    FixtureOptions options;
    options.routes["/open"] = {ok_reply(std::string(300000, 'o'))};
    Network network(options);
    auto fetched = network.client.fetch(storage + "/open", 300000, CacheControl::normal, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().message;
    // The connection is open while the body waits unread.
    const std::map<int, bool> sockets = internet_sockets();
    // Without this check an empty map would let the loop below pass without testing a thing.
    EXPECT_FALSE(sockets.empty());
    for (const auto& [fd, closed_on_exec] : sockets)
        EXPECT_TRUE(closed_on_exec) << "socket " << fd;
}

TEST(HttpClientLifetime, ConnectionsCloseWithTheirThreadAndWithTheClient)
{
    FixtureOptions options;
    options.routes["/kept"] = {ok_reply("k")};
    // Built by hand and not as a Network, because the client has to be destroyed while the fixture
    // is still running.
    test_support::HttpsFixture fixture(options);
    ScopedEnvironment environment(fixture.proxy_environment());
    const auto fetch_kept = [](const HttpClient& client) {
        auto fetched = client.fetch(storage + "/kept", 100, CacheControl::normal);
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(read_all(*fetched), "k");
    };
    // Whatever sockets are open already are part of this baseline, so later differences come from
    // the client's connections.
    const std::map<int, bool> before = internet_sockets();
    {
        const HttpClient client = HttpClient::create().value();
        // Read to its end, the connection is kept for the thread's next request, and closed
        // when the thread ends.
        std::thread([&] { fetch_kept(client); }).join();
        // The thread has ended but the client is still alive, so it was the end of the thread that
        // closed the connection.
        EXPECT_EQ(internet_sockets(), before);
        fetch_kept(client);
        // The main thread lives on, so its connection stays open after the body was read, as the
        // one additional socket.
        EXPECT_EQ(internet_sockets().size(), before.size() + 1);
    }
    // Leaving the block destroyed the client, and that has to close the main thread's kept
    // connection too.
    EXPECT_EQ(internet_sockets(), before);
    EXPECT_EQ(fixture.requests().size(), 2u);
}

TEST(HttpClientLifetime, ResponseOutlivesItsClient)
{
    FixtureOptions options;
    options.routes["/keep"] = {ok_reply(std::string(50000, 'k'))};
    test_support::HttpsFixture fixture(options);
    ScopedEnvironment environment(fixture.proxy_environment());
    // Declared outside the block and filled inside it, so that the response can stay when the
    // client goes.
    std::optional<HttpResponse> response;
    {
        const HttpClient client = HttpClient::create().value();
        auto fetched = client.fetch(storage + "/keep", 50000, CacheControl::normal);
        ASSERT_TRUE(fetched) << fetched.error().message;
        response.emplace(std::move(*fetched));
    }
    // The client is gone by now, so the response itself has to keep alive whatever it needs to
    // read its 50000 bytes to the end.
    EXPECT_EQ(read_all(*response), std::string(50000, 'k'));
}

} // namespace
} // namespace corvane
