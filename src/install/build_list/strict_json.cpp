#include "install/build_list/strict_json.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/text/utf8.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

// A SAX handler that builds nothing: it follows the nesting (on the heap) and records the
// first fault with what the parser knew when it met it.
class FaultFinder {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool key(Json::string_t&) { return true; }
    bool start_object(std::size_t) { return open('{'); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open('['); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& fault)
    {
        position_ = position;
        last_token_ = last_token;
        message_ = fault.what();
        id_ = fault.id;
        return false;
    }

    // The short description and the byte offset it points to.
    [[nodiscard]] std::pair<std::string, std::size_t> describe(std::size_t text_size) const;

private:
    bool open(char bracket)
    {
        nesting_.push_back(bracket);
        return true;
    }
    bool close()
    {
        nesting_.pop_back();
        return true;
    }
    [[nodiscard]] bool says(std::string_view part) const { return message_.find(part) != std::string::npos; }
    // The name of the well-formed token the parser did not expect ("'}'", "number literal"),
    // empty after a fault of the lexer.
    [[nodiscard]] std::string_view unexpected_token() const
    {
        const std::string_view message = message_;
        const std::size_t start = message.find("- unexpected ");
        if (start == std::string_view::npos)
            return {};
        const std::string_view rest = message.substr(start + 13);
        return rest.substr(0, rest.find(';'));
    }

    std::vector<char> nesting_;
    std::size_t position_ = 0;
    std::string last_token_;
    std::string message_;
    int id_ = 0;
};

std::pair<std::string, std::size_t> FaultFinder::describe(std::size_t text_size) const
{
    // nlohmann reports how many characters it has read, the end of the text counting as
    // one. The fault lies at the last of them, except for an unexpected number, string or
    // literal, which is pointed to where it starts (its token text is exact for these).
    const std::string_view unexpected = unexpected_token();
    const bool whole_token = id_ == 406 || unexpected.ends_with(" literal");
    const std::size_t read = std::max<std::size_t>(position_, 1);
    const std::size_t start = whole_token ? read - std::min(read, last_token_.size()) : read - 1;
    const std::size_t offset = std::min(start, text_size);
    if (says("; expected end of input"))
        return {"trailing characters", offset};
    if (id_ == 406)
        return {"number out of range", offset};
    if (says("; last read: ")) {
        if (says("missing closing quote"))
            return {"EOF while parsing a string", offset};
        if (says("control character"))
            return {"control character (\\u0000-\\u001F) found while parsing a string", offset};
        if (says("forbidden character after backslash") || says("must be followed by 4 hex digits"))
            return {"invalid escape", offset};
        if (says("surrogate") || says("ill-formed UTF-8"))
            return {"invalid unicode code point", offset};
        if (says("invalid number"))
            return {"invalid number", offset};
        return {"expected value", offset};
    }
    if (says("unexpected end of input")) {
        if (nesting_.empty())
            return {"EOF while parsing a value", offset};
        return {nesting_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list", offset};
    }
    if (says("while parsing object key"))
        return {unexpected == "'}'" ? "trailing comma" : "key must be a string", offset};
    if (says("while parsing object separator"))
        return {"expected `:`", offset};
    if (says("while parsing array"))
        return {"expected `,` or `]`", offset};
    if (says("while parsing object"))
        return {"expected `,` or `}`", offset};
    if (unexpected == "']'" && !nesting_.empty() && nesting_.back() == '[')
        return {"trailing comma", offset};
    return {"expected value", offset};
}

// " at line L column C" for a byte offset into the text.
std::string position_text(std::string_view text, std::size_t offset)
{
    const std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 on the first line
    const auto line = 1 + std::ranges::count(before, '\n');
    const std::uint64_t column = 1 + code_point_count(before.substr(line_start));
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

} // namespace

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text)
{
    // nlohmann skips a leading UTF-8 byte-order mark; to strict JSON it is an unexpected
    // first character like any other.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("expected value" + position_text(text, 0));
    FaultFinder finder;
    if (!Json::sax_parse(text.begin(), text.end(), &finder)) {
        const auto [description, offset] = finder.describe(text.size());
        return std::unexpected(description + position_text(text, offset));
    }
    // The text is known to be valid now; this second pass builds the value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::unexpected("invalid JSON" + position_text(text, 0));
    return value;
}

} // namespace corvane
