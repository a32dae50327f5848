// A build list from the raw bytes of a response body to the BuildEntry, as the source
// attempt reads it. Bytes that are not UTF-8 get the read failure; a document that is not
// JSON gets the reader's description with a line and a column that lie within the text; an
// entry has a version, a url that the address policy accepts and a signature, all trimmed
// and not empty. Every message is valid UTF-8 and one the build list may give.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "install/build_list/build_list.h"
#include "install/net/address_policy.h"

namespace {

using corvane::fuzz::require;

constexpr std::string_view source = "https://storage.corvane.test/v2/install.json";

bool is_trimmed(std::string_view text) { return corvane::fuzz::trim_white_space(text) == text; }

// "… at line L column C", where line L exists and column C is at most one past its end.
void check_json_position(std::string_view document, std::string_view message)
{
    constexpr std::string_view line_word = " at line ";
    constexpr std::string_view column_word = " column ";
    const std::size_t at = message.rfind(line_word);
    require(at != std::string_view::npos);
    std::string_view rest = message.substr(at + line_word.size());
    const auto line = corvane::fuzz::leading_number(rest);
    require(line.digits > 0 && line.value >= 1);
    rest.remove_prefix(line.digits);
    require(rest.starts_with(column_word));
    rest.remove_prefix(column_word.size());
    const auto column = corvane::fuzz::leading_number(rest);
    require(column.digits > 0 && column.digits == rest.size() && column.value >= 1);

    std::size_t start = 0;
    for (unsigned long long n = 1; n < line.value; ++n) {
        const std::size_t end = document.find('\n', start);
        require(end != std::string_view::npos);
        start = end + 1;
    }
    const std::string_view text_of_line = document.substr(start, document.find('\n', start) - start);
    unsigned long long characters = 0;
    for (const char c : text_of_line)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    require(column.value <= characters + 1);
}

void check_refusal(std::string_view body, const std::string& message)
{
    require(corvane::fuzz::is_utf8(message));
    if (!corvane::fuzz::is_utf8(body)) {
        require(message == "не прочитать ответ " + std::string(source) + ": stream did not contain valid UTF-8");
        return;
    }
    constexpr std::string_view not_parsed = "список сборок не разобран: ";
    if (message.starts_with(not_parsed)) {
        check_json_position(body, message);
        return;
    }
    if (message == "в списке сборок нет версии" || message == "в списке сборок нет сборки под linux-x86_64")
        return;
    // The remaining refusals are the address policy's, which quote the url.
    require(message.starts_with("непонятный адрес: ") || message.starts_with("адрес не по https: ")
            || message.starts_with("в адресе есть логин или пароль: ")
            || message.starts_with("адрес с нестандартным портом: ")
            || message.starts_with("адрес не с наших серверов: "));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto entry = corvane::BuildList::read_fetched_body(source, body);
    if (!entry) {
        check_refusal(body, entry.error().message);
        return 0;
    }
    require(corvane::fuzz::is_utf8(body));
    require(!entry->version.empty() && !entry->version.starts_with('v')
            && corvane::fuzz::trailing_white_space(entry->version) == 0);
    require(!entry->url.empty() && is_trimmed(entry->url) && corvane::check_address(entry->url).has_value());
    require(!entry->signature.empty() && is_trimmed(entry->signature));
    return 0;
}
