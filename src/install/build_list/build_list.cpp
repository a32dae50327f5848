/*
 * Finds one build by trying the published lists in turn until one gives a complete entry. Each
 * source goes through the same chain: fetch, a bounded read of the body, a UTF-8 check, strict
 * JSON parsing, then the picking out and checking of version, address and signature. A failure on
 * the way ends that source with one message, which the outer loop collects before it moves on. No
 * state is kept between calls.
 */
#include "install/build_list/build_list.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/text_format.h"
#include "install/build_list/build_list_numbers.h"
#include "install/build_list/strict_json.h"
#include "install/net/address_policy.h"
#include "platform/text/utf8.h"
#include "platform/text/white_space.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

constexpr char platform[] = "linux-x86_64";

// The member of an object, or nullptr when the value is not an object or lacks it.
const Json* member(const Json* value, const char* name)
{
    // Accepting nullptr lets lookups be chained: without a "platforms" member the inner call gives
    // nullptr, and so does the outer one.
    if (value == nullptr || !value->is_object())
        return nullptr;
    const auto found = value->find(name);
    return found == value->end() ? nullptr : &*found;
}

// A string member's text; empty when it is missing or not a string.
std::string_view string_member(const Json* value, const char* name)
{
    const Json* found = member(value, name);
    if (found == nullptr || !found->is_string())
        return {};
    return found->get_ref<const Json::string_t&>();
}

// Reads at most `limit` bytes of the body; what follows stays unread.
std::expected<std::string, BodyReadError> read_body(HttpResponse& response, std::uint64_t limit)
{
    // The full limit is allocated up front and cut at the end to what came, so pieces of differing
    // sizes land one after another.
    std::string body(static_cast<std::size_t>(limit), '\0');
    std::size_t received = 0;
    while (received < body.size()) {
        const std::span<std::byte> room = std::as_writable_bytes(std::span(body)).subspan(received);
        const std::expected<std::size_t, BodyReadError> piece = response.read(room);
        if (!piece)
            return std::unexpected(piece.error());
        // Zero bytes are taken as the end of the body; the room offered is not empty here, as
        // received is still below the size.
        if (*piece == 0)
            break;
        received += *piece;
    }
    body.resize(received);
    return body;
}

} // namespace

Result<BuildEntry> BuildList::find_build(StatusConsole& console, const HttpClient& client)
{
    console.status("Ищем последнюю версию…");
    std::string failures;
    for (const std::string& address : source_addresses()) {
        Result<BuildEntry> entry = read_source(client, address);
        if (entry)
            return entry;
        if (!failures.empty())
            failures += "; ";
        failures += entry.error().message;
    }
    return fail(std::move(failures));
}

std::vector<std::string> BuildList::source_addresses()
{
    const std::string storage(build_settings::storage_host);
    const std::string site(build_settings::site_host);
    return {
        "https://" + storage + "/v2/install.json",
        "https://" + storage + "/v2/latest.json",
        "https://" + site + "/launcher/v2/install.json",
    };
}

Result<BuildEntry> BuildList::read_source(const HttpClient& client, std::string_view address)
{
    HttpResponse response = TRY(client.fetch(address, build_list_size_limit, CacheControl::no_cache));
    const std::expected<std::string, BodyReadError> body = read_body(response, build_list_size_limit);
    if (!body)
        return fail(format_text("не прочитать ответ {}: {}", {address, body.error().description}));
    return read_fetched_body(address, *body);
}

Result<BuildEntry> BuildList::read_fetched_body(std::string_view source_address, std::string_view body)
{
    // A body cut at the limit in the middle of a multi-byte character fails here, before the JSON
    // parser sees it.
    if (find_utf8_fault(body))
        return fail(format_text("не прочитать ответ {}: {}", {source_address, "stream did not contain valid UTF-8"}));
    return read_entry(body);
}

Result<BuildEntry> BuildList::read_entry(std::string_view document)
{
    const std::expected<Json, std::string> list = parse_strict_json(document);
    if (!list)
        return fail("список сборок не разобран: " + list.error());

    // White space goes first, so a blank after the "v" stays part of the version.
    std::string_view version = trim_white_space(string_member(&*list, "version"));
    // For example, "vv1.2.3" becomes "1.2.3", and a lone "v" becomes empty and is refused below.
    while (version.starts_with('v'))
        version.remove_prefix(1);
    if (version.empty())
        return fail("в списке сборок нет версии");

    const Json* build = member(member(&*list, "platforms"), platform);
    // A missing platform, a missing member, a value that is not a string and a blank text come out
    // empty alike, so one test covers them.
    const std::string_view url = trim_white_space(string_member(build, "url"));
    const std::string_view signature = trim_white_space(string_member(build, "signature"));
    if (url.empty() || signature.empty())
        return fail(format_text("в списке сборок нет сборки под {}", {platform}));
    // A refused address fails the whole source, so find_build goes on to the next one.
    TRY(check_address(url));
    // The three views point into the parsed list, which is gone after the return, so the entry
    // takes copies.
    return BuildEntry {std::string(version), std::string(url), std::string(signature)};
}

} // namespace corvane
