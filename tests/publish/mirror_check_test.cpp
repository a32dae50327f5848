// `corvane-publish check` as the maker runs it: the test build of the tool against mirrors on
// the local HTTPS server, its whole report (times and speeds aside), its exit status, the
// requests the AppImage got, and nothing written outside its working folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "install/net/curl_library.h"
#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/library_set.h"
#include "support/minisign_tool.h"
#include "support/mount_namespace.h"
#include "support/network_namespace.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::FixtureOptions;
using test_support::FixtureReply;
using test_support::RangeAnswer;
using test_support::ServerCertificate;
using test_support::TempDir;

// A size that the stand-in AppImage is padded to, above the parallel threshold, so that the
// report's figures are the same in every build of the stand-in.
constexpr std::size_t appimage_size = 6 * 1048576;
const std::string storage = std::string("https://") + test_paths::storage_host;
const std::string current_url = storage + test_support::appimage_target;
const std::string older_url = storage + "/files/CorvaneLauncher-3.1.3.AppImage";
const std::string moved_url = storage + "/files/moved/CorvaneLauncher-3.1.4.AppImage";
const std::string sources[] = {storage + "/v2/install.json", storage + "/v2/latest.json",
                               std::string("https://") + test_paths::site_host + "/launcher/v2/install.json"};
const std::string source_targets[] = {"/v2/install.json", "/v2/latest.json", "/launcher/v2/install.json"};

// What one build-list source serves.
enum class Listing {
    current,        // 3.1.4, the AppImage that is served, signed
    older,          // 3.1.3 at another address, signed
    badly_signed,   // 3.1.4 with the signature of other bytes
    moved,          // 3.1.4 with its signature, at another address
    down,           // 503
    silent,         // takes the request and sends nothing for a minute
};

// A reply that takes the request and sends nothing for a minute, as a stalled mirror does.
FixtureReply silent_reply()
{
    FixtureReply reply = test_support::ok_reply("late");
    reply.head_delay = 60s;
    return reply;
}

// The builds the mirrors may list, signed once for all cases by the real minisign.
class Builds {
public:
    Builds()
    {
        test_support::write_file(appimage, appimage_bytes);
        test_support::write_file(folder / "older", test_support::stand_in_appimage(1));
        test_support::write_file(folder / "other", test_support::stand_in_appimage(2));
        signatures[Listing::current] = signature_of(appimage);
        signatures[Listing::older] = signature_of(folder / "older");
        signatures[Listing::badly_signed] = signature_of(folder / "other");
    }

    [[nodiscard]] FixtureReply list_reply(Listing listing) const
    {
        if (listing == Listing::down)
            return test_support::status_reply(503);
        if (listing == Listing::silent)
            return silent_reply();
        const bool older = listing == Listing::older;
        const std::string& url = older ? older_url : listing == Listing::moved ? moved_url : current_url;
        const Listing signed_as = listing == Listing::moved ? Listing::current : listing;
        return test_support::ok_reply(test_support::build_list_text(older ? "3.1.3" : "3.1.4", url,
                                                                    signatures.at(signed_as)));
    }

    [[nodiscard]] const std::string& signature(Listing listing) const { return signatures.at(listing); }

    // The last 16 characters of a listing's signature, as a source's line shows them.
    [[nodiscard]] std::string tail(Listing listing) const
    {
        const std::string& signature = signatures.at(listing);
        return "…" + signature.substr(signature.size() - 16);
    }

    // Where the signature of `listing` first differs from the current one's, counted from 1.
    [[nodiscard]] std::string first_difference(Listing listing) const
    {
        const std::string& a = signatures.at(listing);
        const std::string& b = signatures.at(Listing::current);
        return std::to_string(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin() + 1);
    }

    TempDir folder;
    const fs::path appimage = folder / "launcher.AppImage";
    const std::string appimage_bytes = test_support::stand_in_appimage(
        appimage_size - test_support::stand_in_appimage().size());

private:
    static std::string signature_of(const fs::path& file)
    {
        return test_support::base64_of(test_support::minisign_sign(file, test_support::SignatureKind::prehashed));
    }

    std::map<Listing, std::string> signatures;
};

struct Mirror {
    std::array<Listing, 3> listings;
    RangeAnswer ranges = RangeAnswer::as_asked;  // how the AppImage's address answers a Range
    // The AppImage pauses this long after its first kilobyte (for the interrupt).
    std::chrono::milliseconds stall {0};
    // Answers the AppImage's address gives before the file's own, to the size probe first.
    std::vector<FixtureReply> before_file = {};
    // When set, the AppImage comes one byte at a time, this long apart.
    std::chrono::milliseconds drip {0};
};

// A 206 to the size probe whose Content-Range names a file of `total` bytes.
FixtureReply probe_answer(std::uint64_t total)
{
    FixtureReply reply = test_support::ok_reply("x");
    reply.status = 206;
    reply.headers = {{"Content-Range", "bytes 0-0/" + std::to_string(total)}};
    return reply;
}

FixtureOptions mirror_routes(const Builds& builds, const Mirror& mirror)
{
    FixtureOptions options;
    for (std::size_t i = 0; i < std::size(source_targets); ++i)
        options.routes[source_targets[i]] = {builds.list_reply(mirror.listings[i])};
    FixtureReply appimage;
    appimage.file = builds.appimage;
    appimage.ranges = mirror.ranges;
    if (mirror.stall > 0ms) {
        appimage.stall_at = 1024;
        appimage.stall = mirror.stall;
    }
    appimage.drip = mirror.drip;
    options.routes[test_support::appimage_target] = mirror.before_file;
    options.routes[test_support::appimage_target].push_back(appimage);
    return options;
}

// The tool's test build (or the library set's, see library_set.h) with a home and a temporary folder of its own, both empty, routed
// through the fixture's proxy.
struct CheckRun {
    explicit CheckRun(FixtureOptions options) : fixture(std::move(options))
    {
        run = test_support::installer_options(home.path());
        test_support::start_program(run, test_support::Program::publish_tool, PUBLISH_TOOL);
        run.argv.push_back("check");
        run.env["TMPDIR"] = temporary.path().string();
        for (const auto& [name, value] : fixture.proxy_environment())
            run.env[name] = value;
    }

    // The Range of every request for the AppImage, sorted ("" for none).
    [[nodiscard]] std::vector<std::string> appimage_ranges() const
    {
        std::vector<std::string> ranges;
        for (const auto& request : fixture.requests()) {
            if (request.target == test_support::appimage_target) {
                const auto values = request.values("Range");
                ranges.push_back(values.empty() ? "" : values.front());
            }
        }
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }

    test_support::HttpsFixture fixture;
    TempDir home;
    TempDir temporary;
    ChildOptions run;
};

// The report with each time as "T", each speed as "V" and the days a certificate still has
// beyond the warning as "N": they differ from run to run.
std::string without_figures(const std::string& report)
{
    static const std::regex speed("[0-9]+\\.[0-9] МБ/с");
    static const std::regex duration("[0-9]+\\.[0-9] (мс|с)");
    static const std::regex days_left("ещё [0-9]+ дн\\.");
    static const std::regex proxy("через прокси 127\\.0\\.0\\.1:[0-9]+");
    return std::regex_replace(
        std::regex_replace(std::regex_replace(std::regex_replace(report, speed, "V"), duration, "T"), days_left,
                           "ещё N дн."),
        proxy, "через прокси P");
}

// The tool's test build as CheckRun runs it, with `options` after "check", but with no proxy:
// the check resolves the hosts' names itself and connects to them.
ChildOptions check_without_proxy(const TempDir& home, const TempDir& temporary, const std::vector<std::string>& options)
{
    ChildOptions run = test_support::installer_options(home.path());
    test_support::start_program(run, test_support::Program::publish_tool, PUBLISH_TOOL);
    run.argv.push_back("check");
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.env["TMPDIR"] = temporary.path().string();
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        run.env[proxy] = std::nullopt;
    return run;
}

// "DD.MM.YYYY HH:MM UTC".
std::string utc_minute(std::chrono::sys_seconds time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M UTC", &parts);
    return text;
}

// What ends first in a chain that the test CA's root anchors, with that certificate's
// subject: the root or the server's own certificate in `pem`.
struct FirstEnding {
    std::string subject;
    std::chrono::sys_seconds not_after;
};

FirstEnding first_ending(const fs::path& pem, const fs::path& root = fs::path(test_paths::keys) / "ca.pem",
                         const std::string& root_subject = "CN=Corvane Test Root")
{
    const auto own = test_support::certificate_not_after(pem);
    const auto anchor = test_support::certificate_not_after(root);
    if (own <= anchor)
        return {std::string("CN=") + test_paths::storage_host, own};
    return {root_subject, anchor};
}

// The report's lines on the chains verified for both test hosts, through the fixture's proxy,
// with the test build's certificate, which ends years from now, keyed as the reports below
// name them.
std::map<std::string, std::string> test_certificate_lines()
{
    const FirstEnding first = first_ending(fs::path(test_paths::keys) / "server.pem");
    const std::string rest = ", через прокси P: " + first.subject + " — действует до " + utc_minute(first.not_after)
                             + ", ещё N дн.";
    return {
        {"storage certificate", std::string("Сертификат ") + test_paths::storage_host + rest},
        {"site certificate", std::string("Сертификат ") + test_paths::site_host + rest},
    };
}

// The start of a report whose three sources name the current build, with the certificate
// lines after the first step that met each host.
const std::string agreeing_sources = "Проверяем зеркала…\n"
                                     "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
                                     "{storage certificate}\n"
                                     "{s2}: 3.1.4, {current}, подпись {current tail} (T)\n"
                                     "{s3}: 3.1.4, {current}, подпись {current tail} (T)\n"
                                     "{site certificate}\n"
                                     "Сверка: все списки называют одну сборку\n";

// The text with every "{name}" replaced by its value.
std::string filled(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

const std::vector<std::string> in_parts = {"bytes=0-0", "bytes=0-1572863", "bytes=1572864-3145727",
                                           "bytes=3145728-4718591", "bytes=4718592-6291455"};

TEST(MirrorCheck, ReportsWhatPlayersGet)
{
    const Builds builds;
    std::map<std::string, std::string> values = {
        {"s1", sources[0]},
        {"s2", sources[1]},
        {"s3", sources[2]},
        {"current", current_url},
        {"older", older_url},
        {"current tail", builds.tail(Listing::current)},
        {"older tail", builds.tail(Listing::older)},
        {"bad tail", builds.tail(Listing::badly_signed)},
        {"older difference", builds.first_difference(Listing::older)},
        {"bad difference", builds.first_difference(Listing::badly_signed)},
        {"moved", moved_url},
    };
    values.merge(test_certificate_lines());
    const std::string probed_in_parts =
        "Проба размера: 6291456 байт, сервер отдаёт части — скачиваем в 4 части (T)\n"
        "Загрузка в 4 части: 6.0 МБ за T, V\n";
    const std::string verified = "Подпись: сошлась, 6291456 байт (T)\n";
    const std::string sound = "Итог: замечаний нет, игроки получат Corvane Launcher 3.1.4 (T)\n";

    const struct Case {
        const char* name;
        Mirror mirror;
        int exit_code;
        std::string report;
        std::vector<std::string> appimage_ranges;
    } cases[] = {
        {"all three agree", {{Listing::current, Listing::current, Listing::current}}, 0,
         agreeing_sources + probed_in_parts + verified + sound, in_parts},
        {"the third names an older build", {{Listing::current, Listing::current, Listing::older}}, 1,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{storage certificate}\n"
         "{s2}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{s3}: 3.1.3, {older}, подпись {older tail} (T)\n"
         "{site certificate}\n"
         "Сверка: {s3} называет другую сборку: версия 3.1.3 вместо 3.1.4, адрес {older} вместо {current}, "
         "подпись расходится с {older difference}-го знака\n"
             + probed_in_parts + verified + "Итог: замечаний: 1 (T)\n",
         in_parts},
        // The same version is not the same build: each text is compared.
        {"the third names the same version with another signature",
         {{Listing::current, Listing::current, Listing::badly_signed}}, 1,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{storage certificate}\n"
         "{s2}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{s3}: 3.1.4, {current}, подпись {bad tail} (T)\n"
         "{site certificate}\n"
         "Сверка: {s3} называет другую сборку: подпись расходится с {bad difference}-го знака\n"
             + probed_in_parts + verified + "Итог: замечаний: 1 (T)\n",
         in_parts},
        {"the second names the same version at another address",
         {{Listing::current, Listing::moved, Listing::current}}, 1,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{storage certificate}\n"
         "{s2}: 3.1.4, {moved}, подпись {current tail} (T)\n"
         "{s3}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{site certificate}\n"
         "Сверка: {s2} называет другую сборку: адрес {moved} вместо {current}\n"
             + probed_in_parts + verified + "Итог: замечаний: 1 (T)\n",
         in_parts},
        {"the storage host ignores Range",
         {{Listing::current, Listing::current, Listing::current}, RangeAnswer::whole_file}, 0,
         agreeing_sources + "Проба размера: сервер не отдаёт части: ответ 200 вместо 206 — скачиваем целиком (T)\n"
             "Загрузка целиком: 6.0 МБ за T, V\n" + verified + sound,
         {"", "bytes=0-0"}},
        // The figures of the installer's own limits.
        {"a probe that finds a small build",
         {{Listing::current, Listing::current, Listing::current}, RangeAnswer::as_asked, 0ms, {probe_answer(4194303)}},
         0,
         agreeing_sources + "Проба размера: 4194303 байт, меньше 4 МБ — скачиваем целиком (T)\n"
             "Загрузка целиком: 6.0 МБ за T, V\n" + verified + sound,
         {"", "bytes=0-0"}},
        {"a probe that finds a build too large",
         {{Listing::current, Listing::current, Listing::current}, RangeAnswer::as_asked, 0ms, {probe_answer(1073741825)}},
         0,
         agreeing_sources
             + "Проба размера: размер 1073741825 байт вне пределов от 1 байта до 1024 МБ — скачиваем целиком (T)\n"
               "Загрузка целиком: 6.0 МБ за T, V\n" + verified + sound,
         {"", "bytes=0-0"}},
        {"a bad signature", {{Listing::badly_signed, Listing::badly_signed, Listing::badly_signed}}, 1,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {bad tail} (T)\n"
         "{storage certificate}\n"
         "{s2}: 3.1.4, {current}, подпись {bad tail} (T)\n"
         "{s3}: 3.1.4, {current}, подпись {bad tail} (T)\n"
         "{site certificate}\n"
         "Сверка: все списки называют одну сборку\n"
             + probed_in_parts + "Подпись: подпись установщика не сошлась (T)\n" + "Итог: замечаний: 1 (T)\n",
         in_parts},
        // The installer would take the second source's build.
        {"the first source down", {{Listing::down, Listing::current, Listing::current}}, 1,
         "Проверяем зеркала…\n"
         "{s1}: сервер ответил 503 на {s1} (T)\n"
         "{storage certificate}\n"
         "{s2}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{s3}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{site certificate}\n"
         "Сверка: ответившие списки называют одну сборку\n"
             + probed_in_parts + verified + "Итог: замечаний: 1 (T)\n",
         in_parts},
    };

    // Every case gets its own server; they start together, as each takes a while.
    std::vector<std::future<std::unique_ptr<CheckRun>>> starting;
    for (const Case& c : cases) {
        starting.push_back(std::async(std::launch::async, [&builds, &c] {
            return std::make_unique<CheckRun>(mirror_routes(builds, c.mirror));
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CheckRun> check = starting[i].get();

        const ChildResult result = test_support::run_child(check->run);

        EXPECT_EQ(result.exit_code(), c.exit_code) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(without_figures(result.out), filled(c.report, values));
        EXPECT_EQ(check->appimage_ranges(), c.appimage_ranges);
        // Each source was asked once, past any cache, as the installer asks.
        for (const auto& request : check->fixture.requests()) {
            if (request.target != test_support::appimage_target) {
                EXPECT_EQ(request.values("Cache-Control"), std::vector<std::string> {"no-cache"}) << request.target;
            }
        }
        EXPECT_EQ(check->fixture.requests().size(), 3 + c.appimage_ranges.size());
        EXPECT_TRUE(test_support::empty_or_absent(check->home.path()));
        EXPECT_TRUE(test_support::empty_or_absent(check->temporary.path()));
    }
}

// Players' installers trust the compiled-in roots only, and judge the chain they verify to
// one of them: a certificate of that chain that ends within two weeks breaks every install
// then, the root included, while one that the server sends off that path breaks none.
TEST(MirrorCheck, JudgesTheChainPlayersVerify)
{
    const Builds builds;
    const fs::path keys = test_paths::keys;
    const std::string days_to_short_root = std::to_string(
        std::chrono::ceil<std::chrono::days>(test_support::certificate_not_after(keys / "short-root.pem")
                                             - std::chrono::system_clock::now())
            .count());
    ASSERT_LE(std::stoi(days_to_short_root), 14) << "the test keys are older than the short root's life: build anew";
    const struct Case {
        const char* name;
        std::optional<std::chrono::days> lifetime;  // of a server certificate issued as the server starts
        ServerCertificate certificate;
        bool sends_stale_cross;
        int exit_code;
        // How the line on each host's certificate goes on after "через прокси P: "; {until}
        // is the first-ending certificate's end.
        std::string expiry;
        std::string verdict;
    } cases[] = {
        {"the server's certificate ends in 3 days", std::chrono::days(3), ServerCertificate::test_hosts, false, 1,
         "CN={storage} — истекает {until}, через 3 дн.", "Итог: замечаний: 2 (T)\n"},
        {"the server's certificate ends in a year", std::chrono::days(365), ServerCertificate::test_hosts, false, 0,
         "CN={storage} — действует до {until}, ещё N дн.",
         "Итог: замечаний нет, игроки получат Corvane Launcher 3.1.4 (T)\n"},
        {"the root ends within 14 days", std::nullopt, ServerCertificate::short_root, false, 1,
         "CN=Corvane Short Root — истекает {until}, через " + days_to_short_root + " дн.", "Итог: замечаний: 2 (T)\n"},
        // A cross-signature of the test CA's root by a CA the installer does not trust, ending
        // in 3 days: the verified chain ends at the root itself.
        {"the server also sends a stale cross-signature", std::nullopt, ServerCertificate::test_hosts, true, 0,
         "{first} — действует до {until}, ещё N дн.",
         "Итог: замечаний нет, игроки получат Corvane Launcher 3.1.4 (T)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureOptions options = mirror_routes(builds, {{Listing::current, Listing::current, Listing::current}});
        options.certificate_lifetime = c.lifetime;
        options.certificate = c.certificate;
        options.sends_stale_cross = c.sends_stale_cross;
        CheckRun check(std::move(options));
        const FirstEnding first = c.certificate == ServerCertificate::short_root
                                      ? first_ending(check.fixture.served_certificate(), keys / "short-root.pem",
                                                     "CN=Corvane Short Root")
                                      : first_ending(check.fixture.served_certificate());
        const std::map<std::string, std::string> values = {
            {"s1", sources[0]}, {"s2", sources[1]}, {"s3", sources[2]},
            {"current", current_url}, {"current tail", builds.tail(Listing::current)},
            {"until", utc_minute(first.not_after)}, {"first", first.subject}, {"storage", test_paths::storage_host},
        };

        const ChildResult result = test_support::run_child(check.run);

        EXPECT_EQ(result.exit_code(), c.exit_code) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(without_figures(result.out),
                  filled("Проверяем зеркала…\n"
                         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
                         "Сертификат " + std::string(test_paths::storage_host) + ", через прокси P: " + c.expiry + "\n"
                         "{s2}: 3.1.4, {current}, подпись {current tail} (T)\n"
                         "{s3}: 3.1.4, {current}, подпись {current tail} (T)\n"
                         "Сертификат " + std::string(test_paths::site_host) + ", через прокси P: " + c.expiry + "\n"
                         "Сверка: все списки называют одну сборку\n"
                         "Проба размера: 6291456 байт, сервер отдаёт части — скачиваем в 4 части (T)\n"
                         "Загрузка в 4 части: 6.0 МБ за T, V\n"
                         "Подпись: сошлась, 6291456 байт (T)\n"
                         + c.verdict,
                         values));
    }
}

// A pipeline reads the same report as one JSON document: the same lines in the same order,
// each with its step, outcome and figures, the findings counted, the verdict and the status.
TEST(MirrorCheck, TellsTheSameAsJson)
{
    const Builds builds;
    const struct Case {
        const char* name;
        std::array<Listing, 3> listings;
        int exit_code;
        std::vector<std::string> steps;
    } cases[] = {
        {"all three agree", {Listing::current, Listing::current, Listing::current}, 0,
         {"start", "source", "certificate", "source", "source", "certificate", "comparison", "probe", "download",
          "signature", "verdict"}},
        {"the third names an older build", {Listing::current, Listing::current, Listing::older}, 1,
         {"start", "source", "certificate", "source", "source", "certificate", "comparison", "probe", "download",
          "signature", "verdict"}},
        {"the first source down", {Listing::down, Listing::current, Listing::current}, 1,
         {"start", "source", "certificate", "source", "source", "certificate", "comparison", "probe", "download",
          "signature", "verdict"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckRun check(mirror_routes(builds, {c.listings}));
        const ChildResult text = test_support::run_child(check.run);
        check.run.argv.push_back("--json");
        const ChildResult document = test_support::run_child(check.run);

        EXPECT_EQ(text.exit_code(), c.exit_code);
        EXPECT_EQ(document.exit_code(), c.exit_code);
        EXPECT_EQ(document.err, "");
        const nlohmann::json report = nlohmann::json::parse(document.out);
        std::string lines;
        std::vector<std::string> steps;
        int findings = 0;
        for (const nlohmann::json& line : report.at("lines")) {
            lines += line.at("text").get<std::string>() + "\n";
            steps.push_back(line.at("step"));
            const std::string outcome = line.at("outcome");
            findings += outcome == "finding" || outcome == "cut" ? 1 : 0;
        }
        EXPECT_EQ(without_figures(lines), without_figures(text.out));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(report.at("findings"), findings);
        EXPECT_EQ(report.at("exit_status"), c.exit_code);
        EXPECT_EQ(report.at("verdict"), c.exit_code == 0 ? "sound" : "findings");

        // The figures behind the lines.
        const nlohmann::json& listed = report.at("lines").at(c.listings[0] == Listing::down ? 3 : 1);
        EXPECT_EQ(listed.at("build").at("version"), "3.1.4");
        EXPECT_EQ(listed.at("build").at("url"), current_url);
        EXPECT_GE(listed.at("seconds").get<double>(), 0.0);
        const nlohmann::json& certificate = report.at("lines").at(2);
        EXPECT_EQ(certificate.at("host"), test_paths::storage_host);
        EXPECT_EQ(certificate.at("address"), nullptr);
        EXPECT_EQ(certificate.at("proxy"), "127.0.0.1:" + std::to_string(check.fixture.proxy_port()));
        EXPECT_GT(certificate.at("days_left").get<int>(), 14);
        EXPECT_EQ(certificate.at("outcome"), "ok");
        const nlohmann::json& download = report.at("lines").at(steps.size() - 3);
        EXPECT_EQ(download.at("way"), "parts");
        EXPECT_EQ(download.at("bytes"), appimage_size);
        EXPECT_GT(download.at("bytes_per_second").get<double>(), 0.0);
        EXPECT_EQ(report.at("lines").at(steps.size() - 2).at("bytes"), appimage_size);
    }
}

// The mirrors in the network, at each of `addresses`, port 443, each with the test build's
// certificate, or one issued as it starts for the lifetime `lifetimes` gives its address.
std::vector<std::unique_ptr<test_support::HttpsFixture>> mirrors_at(
    const Builds& builds, const test_support::NetworkNamespace& network, const std::vector<std::string>& addresses,
    const std::map<std::string, std::chrono::days>& lifetimes = {})
{
    std::vector<std::unique_ptr<test_support::HttpsFixture>> servers;
    for (const std::string& address : addresses) {
        FixtureOptions options = mirror_routes(builds, {{Listing::current, Listing::current, Listing::current}});
        options.address = address;
        options.port = 443;
        options.network_namespace = network.path();
        if (lifetimes.contains(address))
            options.certificate_lifetime = lifetimes.at(address);
        servers.push_back(std::make_unique<test_support::HttpsFixture>(std::move(options)));
    }
    return servers;
}

// A host name with two addresses, whose servers present different chains: the check, which
// resolves the name itself when no proxy stands between, reaches both and judges each, and
// names the address whose certificate ends in 3 days. Both hosts have both addresses, in a
// network and an /etc/hosts of the test's own.
TEST(MirrorCheck, JudgesEveryAddressOfAHost)
{
    if (!test_support::network_namespaces_available() || !test_support::mount_namespaces_available())
        GTEST_SKIP() << "needs root with unshare, nsenter and ip";
    const Builds builds;
    const test_support::NetworkNamespace network;
    const std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3"};
    const auto servers = mirrors_at(builds, network, addresses, {{addresses[1], std::chrono::days(3)}});
    const TempDir etc;
    std::string hosts = "127.0.0.1 localhost\n";
    for (const std::string& address : addresses)
        hosts += address + " " + test_paths::storage_host + " " + test_paths::site_host + "\n";
    test_support::write_file(etc / "hosts", hosts);
    const TempDir home;
    const TempDir temporary;
    const ChildOptions run = network.enter(test_support::in_mount_namespace(
        check_without_proxy(home, temporary, {"--deadline", "60"}),
        "mount --bind " + test_support::shell_word((etc / "hosts").string()) + " /etc/hosts"));

    const ChildResult result = test_support::run_child(run);

    EXPECT_EQ(result.exit_code(), 1) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const FirstEnding lasting = first_ending(fs::path(test_paths::keys) / "server.pem");
    const FirstEnding ending = first_ending(servers[1]->served_certificate());
    for (const std::string host : {test_paths::storage_host, test_paths::site_host}) {
        SCOPED_TRACE(host);
        const std::string at_first = "Сертификат " + host + ", " + addresses[0] + ": " + lasting.subject
                                     + " — действует до " + utc_minute(lasting.not_after) + ", ещё N дн.\n";
        const std::string at_second = "Сертификат " + host + ", " + addresses[1] + ": " + ending.subject
                                      + " — истекает " + utc_minute(ending.not_after) + ", через 3 дн.\n";
        const std::string report = without_figures(result.out);
        EXPECT_NE(report.find(at_first), std::string::npos) << report;
        EXPECT_NE(report.find(at_second), std::string::npos) << report;
    }
    EXPECT_NE(result.out.find("Итог: замечаний: 2 ("), std::string::npos) << result.out;
    // The installer's way went to one address; at the other, each host was asked once, for
    // the build list that first met it.
    std::vector<std::vector<std::string>> asked;
    for (const auto& server : servers) {
        asked.emplace_back();
        for (const auto& request : server->requests())
            asked.back().push_back(request.host + request.target);
        std::sort(asked.back().begin(), asked.back().end());
    }
    const std::vector<std::string> reached = {std::string(test_paths::site_host) + source_targets[2],
                                              std::string(test_paths::storage_host) + source_targets[0]};
    EXPECT_TRUE(asked[0] == reached || asked[1] == reached) << testing::PrintToString(asked);
    EXPECT_EQ(asked[0].size() + asked[1].size(), 3 + in_parts.size() + reached.size());
    EXPECT_TRUE(test_support::empty_or_absent(temporary.path()));
}

// A mirror that stalls or drips ends the check by its deadline or at its speed floor, with
// status 1 and the step named; the tests pass short ones. The first case is a mirror that
// accepts the connection and never answers: without a deadline the check waited two hours.
TEST(MirrorCheck, CutsAStepThatOutlastsItsRules)
{
    const Builds builds;
    std::map<std::string, std::string> values = {
        {"s1", sources[0]}, {"s2", sources[1]}, {"s3", sources[2]},
        {"current", current_url}, {"current tail", builds.tail(Listing::current)},
    };
    values.merge(test_certificate_lines());
    const std::string probed = "Проба размера: 6291456 байт, сервер отдаёт части — скачиваем в 4 части (T)\n";
    const std::string one_finding = "Итог: замечаний: 1 (T)\n";
    const std::string not_run_after_sources = "Сверка: не проведена — проверка прервана\n"
                                              "Проба размера: не проведена — проверка прервана\n"
                                              "Загрузка: не проведена — проверка прервана\n"
                                              "Подпись: не проверена — проверка прервана\n";
    const std::vector<std::string> floor = {"--speed-limit", "100", "--speed-time", "1"};
    const Mirror agreeing = {{Listing::current, Listing::current, Listing::current}};
    Mirror dripping = agreeing;
    dripping.drip = 1s;
    Mirror silent_probe = agreeing;
    silent_probe.before_file = {silent_reply()};

    const struct Case {
        const char* name;
        Mirror mirror;
        std::chrono::seconds deadline;
        std::vector<std::string> options;  // besides the deadline
        std::string report;
        std::size_t sources_asked;
        std::vector<std::string> appimage_ranges;
    } cases[] = {
        {"a source that never answers, by the deadline", {{Listing::silent, Listing::current, Listing::current}}, 3s,
         {},
         "Проверяем зеркала…\n"
         "{s1}: прервано — срок проверки 3 с истёк (T)\n"
         "{storage certificate}\n"
         "{s2}: не запрошен — проверка прервана\n"
         "{s3}: не запрошен — проверка прервана\n"
             + not_run_after_sources + one_finding,
         1, {}},
        {"a source that never answers, at the speed floor", {{Listing::current, Listing::silent, Listing::current}},
         20s, floor,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "{storage certificate}\n"
         "{s2}: прервано — медленнее 100 байт/с 1 с подряд (T)\n"
         "{s3}: не запрошен — проверка прервана\n"
             + not_run_after_sources + one_finding,
         2, {}},
        {"a probe that never answers, by the deadline", silent_probe, 3s, {},
         agreeing_sources + "Проба размера: {current}: прервана — срок проверки 3 с истёк (T)\n"
             "Загрузка: не проведена — проверка прервана\n"
             "Подпись: не проверена — проверка прервана\n" + one_finding,
         3, {"bytes=0-0"}},
        {"a download that drips a byte a second, at the speed floor", dripping, 20s, floor,
         agreeing_sources + probed + "Загрузка: {current}: прервана — медленнее 100 байт/с 1 с подряд (T)\n"
             "Подпись: не проверена — проверка прервана\n" + one_finding,
         3, in_parts},
        {"a download that drips a byte a second, by the deadline", dripping, 3s, {},
         agreeing_sources + probed + "Загрузка: {current}: прервана — срок проверки 3 с истёк (T)\n"
             "Подпись: не проверена — проверка прервана\n" + one_finding,
         3, in_parts},
    };

    // Each case on a server of its own, all at once: they mostly wait.
    std::vector<std::future<std::pair<std::unique_ptr<CheckRun>, ChildResult>>> running;
    for (const Case& c : cases) {
        running.push_back(std::async(std::launch::async, [&builds, &c] {
            auto check = std::make_unique<CheckRun>(mirror_routes(builds, c.mirror));
            check->run.argv.insert(check->run.argv.end(), {"--deadline", std::to_string(c.deadline.count())});
            check->run.argv.insert(check->run.argv.end(), c.options.begin(), c.options.end());
            ChildResult result = test_support::run_child(check->run);
            return std::make_pair(std::move(check), std::move(result));
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [check, result] = running[i].get();

        EXPECT_EQ(result.exit_code(), 1) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(without_figures(result.out), filled(c.report, values));
        // Within the deadline given, give or take the start and the end of the process.
        EXPECT_LT(result.elapsed, c.deadline + 1s);
        // Nothing was asked after the cut: not the later sources, not a whole-file download.
        EXPECT_EQ(check->appimage_ranges(), c.appimage_ranges);
        EXPECT_EQ(check->fixture.requests().size(), c.sources_asked + c.appimage_ranges.size());
        EXPECT_EQ(check->fixture.requests().size(), c.sources_asked + c.appimage_ranges.size());
        EXPECT_TRUE(test_support::empty_or_absent(check->home.path()));
        EXPECT_TRUE(test_support::empty_or_absent(check->temporary.path()));
    }
}

// A network of the test's own, where the test hosts' names are resolved by a name server
// that answers as `script` says (name_server.py: "NAME=ANSWER/ANSWER/…", the n-th query for
// a name getting the n-th answer, "-" none), and that the resolver waits 15 s for, twice.
class ScriptedNames {
public:
    ScriptedNames(const test_support::NetworkNamespace& network, const std::vector<std::string>& script)
        : network_(network)
    {
        test_support::write_file(etc_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:15 attempts:2\n");
        test_support::write_file(etc_ / "hosts", "127.0.0.1 localhost\n");
        ChildOptions server;
        server.argv = {"python3", std::string(test_paths::fixture) + "/name_server.py", "127.0.0.1", "60"};
        server.argv.insert(server.argv.end(), script.begin(), script.end());
        name_server_.emplace(network.enter(server));
        name_server_->wait_for_out("ready\n");
    }

    // The tool's test build as check_without_proxy runs it, in the network, asking the name
    // server.
    [[nodiscard]] ChildOptions check(const TempDir& home, const TempDir& temporary,
                                     const std::vector<std::string>& options) const
    {
        return network_.enter(test_support::in_mount_namespace(
            check_without_proxy(home, temporary, options),
            "mount --bind " + test_support::shell_word((etc_ / "resolv.conf").string()) + " /etc/resolv.conf\n"
            "mount --bind " + test_support::shell_word((etc_ / "hosts").string()) + " /etc/hosts"));
    }

private:
    const test_support::NetworkNamespace& network_;
    TempDir etc_;
    std::optional<test_support::RunningChild> name_server_;
};

// The text of each line of a JSON report, one a line, as the text report has them.
std::string json_report_text(const std::string& document)
{
    const nlohmann::json report = nlohmann::json::parse(document);
    std::string lines;
    for (const nlohmann::json& line : report.at("lines"))
        lines += line.at("text").get<std::string>() + "\n";
    return lines;
}

const std::string not_run_after_a_source = "Сверка: не проведена — проверка прервана\n"
                                           "Проба размера: не проведена — проверка прервана\n"
                                           "Загрузка: не проведена — проверка прервана\n"
                                           "Подпись: не проверена — проверка прервана\n";

// A name that is never resolved: the name server takes the query and never answers, and
// the resolver waits 15 s for it, twice. The deadline holds all the same, and the step is
// named: the installer's own client's lookup, or the check's own lookup of a host's
// addresses after the installer's way met the host, which is let go at the deadline.
TEST(MirrorCheck, EndsByItsDeadlineWhileANameIsStillBeingResolved)
{
    if (!test_support::network_namespaces_available() || !test_support::mount_namespaces_available())
        GTEST_SKIP() << "needs root with unshare, nsenter and ip";
    const Builds builds;
    const FirstEnding lasting = first_ending(fs::path(test_paths::keys) / "server.pem");
    const std::map<std::string, std::string> values = {
        {"s1", sources[0]}, {"s2", sources[1]}, {"s3", sources[2]}, {"current", current_url},
        {"current tail", builds.tail(Listing::current)}, {"storage", test_paths::storage_host},
        {"subject", lasting.subject}, {"until", utc_minute(lasting.not_after)}};
    const struct Case {
        const char* name;
        std::vector<std::string> names;  // the name server's script
        // Whether the deadline cuts a lookup of libcurl's: a libcurl without
        // CURLOPT_QUICK_EXIT (before 7.87) ends that transfer only once the resolver has given
        // up, 15 s twice.
        bool cuts_libcurls_lookup;
        std::string report;
    } cases[] = {
        {"the installer's client asks", {}, true,
         "Проверяем зеркала…\n"
         "{s1}: прервано — срок проверки 3 с истёк (T)\n"
         "{s2}: не запрошен — проверка прервана\n"
         "{s3}: не запрошен — проверка прервана\n"
             + not_run_after_a_source + "Итог: замечаний: 1 (T)\n"},
        {"the check asks for the addresses of a host met",
         {std::string(test_paths::storage_host) + "=127.0.0.2/-", std::string(test_paths::site_host) + "=127.0.0.2"},
         false,
         "Проверяем зеркала…\n"
         "{s1}: 3.1.4, {current}, подпись {current tail} (T)\n"
         "Сертификат {storage}, 127.0.0.2: {subject} — действует до {until}, ещё N дн.\n"
         "Адреса {storage}: не получены — срок проверки 3 с истёк\n"
         "{s2}: прервано — срок проверки 3 с истёк (T)\n"
         "{s3}: не запрошен — проверка прервана\n"
             + not_run_after_a_source + "Итог: замечаний: 2 (T)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::NetworkNamespace network;
        const auto servers = mirrors_at(builds, network, {"127.0.0.2"});
        const ScriptedNames names(network, c.names);
        const TempDir home;
        const TempDir temporary;

        const ChildResult result = test_support::run_child(names.check(home, temporary, {"--deadline", "3"}));

        EXPECT_EQ(result.exit_code(), 1) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(without_figures(result.out), filled(c.report, values));
        const bool let_go = !c.cuts_libcurls_lookup || loaded_curl_library().value().quick_exit;
        EXPECT_LT(result.elapsed, let_go ? 4s : 3s + 2 * 15s + 1s);
        EXPECT_TRUE(test_support::empty_or_absent(temporary.path()));
    }
}

// A name server that rotates its answers: the check's lookup of the storage host's
// addresses leaves out the one the installer's client went to. The name is asked again;
// what either answer names is reached, or, when neither names the connection's address,
// the addresses not reached are named as not checked, a finding.
TEST(MirrorCheck, AnAddressLeftOutOfTheNamesAnswerIsAskedAgainOrNamed)
{
    if (!test_support::network_namespaces_available() || !test_support::mount_namespaces_available())
        GTEST_SKIP() << "needs root with unshare, nsenter and ip";
    const Builds builds;
    const FirstEnding lasting = first_ending(fs::path(test_paths::keys) / "server.pem");
    const std::string storage_host = test_paths::storage_host;
    const std::string at_third = "Сертификат " + storage_host + ", 127.0.0.3: " + lasting.subject + " — действует до "
                                 + utc_minute(lasting.not_after) + ", ещё N дн.\n";
    const std::string not_checked =
        "Адреса " + storage_host + ": не проверены 127.0.0.3 — адреса соединения 127.0.0.2 среди них нет\n";
    const struct Case {
        const char* name;
        std::string storage_answers;
        int exit_code;
        std::string expected;  // a line of the report
        std::string unexpected;
    } cases[] = {
        {"the second answer names both", "127.0.0.2/127.0.0.3/127.0.0.3,127.0.0.2", 0, at_third, not_checked},
        {"neither answer names the connection's", "127.0.0.2/127.0.0.3", 1, not_checked, at_third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::NetworkNamespace network;
        const auto servers = mirrors_at(builds, network, {"127.0.0.2", "127.0.0.3"});
        const ScriptedNames names(network, {storage_host + "=" + c.storage_answers,
                                            std::string(test_paths::site_host) + "=127.0.0.2"});
        const TempDir home;
        const TempDir temporary;

        const ChildResult result =
            test_support::run_child(names.check(home, temporary, {"--deadline", "60", "--json"}));

        EXPECT_EQ(result.exit_code(), c.exit_code) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        const std::string report = without_figures(json_report_text(result.out));
        EXPECT_NE(report.find(without_figures(c.expected)), std::string::npos) << report;
        EXPECT_EQ(report.find(without_figures(c.unexpected)), std::string::npos) << report;
        const nlohmann::json document = nlohmann::json::parse(result.out);
        const auto named = std::ranges::find(document.at("lines"), "addresses", [](const nlohmann::json& line) {
            return line.at("step").get<std::string>();
        });
        if (c.exit_code == 0) {
            EXPECT_EQ(named, document.at("lines").end());
        } else {
            ASSERT_NE(named, document.at("lines").end());
            EXPECT_EQ(named->at("outcome"), "finding");
            EXPECT_EQ(named->at("host"), storage_host);
            EXPECT_EQ(named->at("connection_address"), "127.0.0.2");
            EXPECT_EQ(named->at("not_checked"), nlohmann::json::array({"127.0.0.3"}));
        }
    }
}

// What a server sends is shown with every character a terminal would act on replaced, in
// the text report and in the JSON document alike: a build list whose version carries ESC,
// a C1 control (CSI, U+009B) and DEL, and a certificate whose common name carries them
// (the subject's RFC 2253 form escapes ESC and DEL itself).
TEST(MirrorCheck, ShowsNoControlCharacterFromAServer)
{
    const Builds builds;
    const std::string version = "3.1.4\x1b]0;title\x07\xc2\x9b" "31m\x7f";
    const std::string version_shown = "3.1.4\uFFFD]0;title\uFFFD\uFFFD31m\uFFFD";
    FixtureOptions options = mirror_routes(builds, {{Listing::current, Listing::current, Listing::current}});
    for (const std::string& target : source_targets) {
        options.routes[target] = {test_support::ok_reply(
            test_support::build_list_text(version, current_url, builds.signature(Listing::current)))};
    }
    options.certificate_lifetime = std::chrono::days(365);
    options.certificate_common_name = std::string(test_paths::storage_host) + "\x1b[2J\xc2\x9b" "2J\x7f";
    CheckRun check(std::move(options));

    const ChildResult text = test_support::run_child(check.run);
    check.run.argv.push_back("--json");
    const ChildResult document = test_support::run_child(check.run);

    const std::string subject_shown = std::string("CN=") + test_paths::storage_host + "\\1B[2J\uFFFD2J\\7F";
    for (const auto& [name, report] : {std::pair {"text", text.out}, std::pair {"JSON", document.out}}) {
        SCOPED_TRACE(name);
        for (const char control : {'\x1b', '\x07', '\x7f'})
            EXPECT_EQ(report.find(control), std::string::npos) << report;
        EXPECT_EQ(report.find("\xc2\x9b"), std::string::npos) << report;
        EXPECT_EQ(report.find("\\u001b"), std::string::npos) << report;
    }
    EXPECT_EQ(text.exit_code(), 0) << text.out << text.err;
    EXPECT_NE(text.out.find(": " + version_shown + ", " + current_url), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Corvane Launcher " + version_shown + " ("), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(", через прокси 127.0.0.1:" + std::to_string(check.fixture.proxy_port()) + ": "
                            + subject_shown + " — действует до "),
              std::string::npos)
        << text.out;
    EXPECT_EQ(document.exit_code(), 0) << document.err;
    const nlohmann::json lines = nlohmann::json::parse(document.out).at("lines");
    EXPECT_EQ(without_figures(json_report_text(document.out)), without_figures(text.out));
    EXPECT_EQ(lines.at(1).at("build").at("version"), version_shown);
    EXPECT_EQ(lines.at(2).at("subject"), subject_shown);
    EXPECT_EQ(lines.back().at("version"), version_shown);
}

TEST(MirrorCheck, AnInterruptedCheckLeavesNothingBehind)
{
    const Builds builds;
    CheckRun check(mirror_routes(builds, {{Listing::current, Listing::current, Listing::current},
                                          RangeAnswer::as_asked, 30s}));
    test_support::RunningChild child(check.run);
    child.wait_for_out("Проба размера: ");
    // The download has begun in the working folder.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(check.temporary.path()))
        entries.push_back(entry.path().filename().string());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.front().starts_with("corvane-check-")) << entries.front();
    EXPECT_EQ(test_support::mode_of(check.temporary / entries.front()), 0700u);

    child.send_signal(SIGTERM);
    const ChildResult result = child.wait();

    EXPECT_EQ(result.term_signal(), SIGTERM) << result.out << result.err;
    EXPECT_TRUE(test_support::empty_or_absent(check.temporary.path()));
    EXPECT_TRUE(test_support::empty_or_absent(check.home.path()));
}

} // namespace
} // namespace corvane
