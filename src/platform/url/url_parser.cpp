// The basic URL parser of the WHATWG URL Standard, without state override and with UTF-8
// as the only encoding. Each state is one member function; the numbered comments are the
// standard's steps (validation errors that do not fail the parse are not reported).

#include <cstddef>

#include "platform/text/utf8.h"
#include "platform/url/code_points.h"
#include "platform/url/host_parser.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/special_scheme.h"
#include "platform/url/url.h"

namespace corvane::url {

namespace {

constexpr char32_t eof = 0xFFFFFFFF;

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r'; }

// A Windows drive letter: an ASCII alpha followed by ':' or '|' ("normalized": ':' only).
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool is_windows_drive_letter(std::u32string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

// The code points start with a Windows drive letter that is the whole text or is followed
// by '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::u32string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    const char32_t third = text[2];
    return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i]))
            return false;
    return true;
}

// "." or "%2e" in any case.
bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// "..", ".%2e", "%2e." or "%2e%2e", in any case.
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") || equals_ignoring_ascii_case(segment, "%2e.")
        || equals_ignoring_ascii_case(segment, "%2e%2e");
}

} // namespace

class Parser {
public:
    Parser(std::u32string_view input, const Url* base) : input_(input), base_(base) {}

    [[nodiscard]] std::optional<Url> run();

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // Each returns false when the parse fails.
    bool scheme_start_state();
    bool scheme_state();
    bool no_scheme_state();
    bool special_relative_or_authority_state();
    bool path_or_authority_state();
    bool relative_state();
    bool relative_slash_state();
    bool special_authority_slashes_state();
    bool special_authority_ignore_slashes_state();
    bool authority_state();
    bool host_state();
    bool port_state();
    bool file_state();
    bool file_slash_state();
    bool file_host_state();
    bool path_start_state();
    bool path_state();
    bool opaque_path_state();
    bool query_state();
    bool fragment_state();

    [[nodiscard]] char32_t c() const
    {
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size() ? input_[pointer_] : eof;
    }
    [[nodiscard]] bool remaining_starts_with(char32_t code_point) const
    {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() && input_[next] == code_point;
    }
    // The code points from the pointer to the end of input.
    [[nodiscard]] std::u32string_view from_pointer() const { return input_.substr(static_cast<std::size_t>(pointer_)); }
    // The authority and host states keep their buffer as the input range from
    // buffer_start_ up to the pointer, so that going back over it costs nothing.
    [[nodiscard]] std::u32string_view buffer_range() const
    {
        return input_.substr(static_cast<std::size_t>(buffer_start_),
                             static_cast<std::size_t>(pointer_ - buffer_start_));
    }
    // Enters a state whose buffer starts at the next code point.
    void enter_range_state(State state)
    {
        state_ = state;
        buffer_start_ = pointer_ + 1;
    }
    [[nodiscard]] bool special() const { return is_special_scheme(url_.scheme_); }
    // c ends an authority, host or port: EOF, '/', '?', '#', or '\' in a special URL.
    [[nodiscard]] bool at_authority_end() const
    {
        const char32_t ch = c();
        return ch == eof || ch == U'/' || ch == U'?' || ch == U'#' || (special() && ch == U'\\');
    }
    void shorten_path();

    std::u32string_view input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    std::ptrdiff_t buffer_start_ = 0;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::uint32_t port_value_ = 0;
    bool port_digits_seen_ = false;
};

std::optional<Url> Parser::run()
{
    // Keep running the state machine. If after a run pointer points to the EOF code point,
    // terminate; otherwise increase pointer by 1 and continue.
    while (true) {
        bool ok = false;
        switch (state_) {
        case State::scheme_start: ok = scheme_start_state(); break;
        case State::scheme: ok = scheme_state(); break;
        case State::no_scheme: ok = no_scheme_state(); break;
        case State::special_relative_or_authority: ok = special_relative_or_authority_state(); break;
        case State::path_or_authority: ok = path_or_authority_state(); break;
        case State::relative: ok = relative_state(); break;
        case State::relative_slash: ok = relative_slash_state(); break;
        case State::special_authority_slashes: ok = special_authority_slashes_state(); break;
        case State::special_authority_ignore_slashes: ok = special_authority_ignore_slashes_state(); break;
        case State::authority: ok = authority_state(); break;
        case State::host: ok = host_state(); break;
        case State::port: ok = port_state(); break;
        case State::file: ok = file_state(); break;
        case State::file_slash: ok = file_slash_state(); break;
        case State::file_host: ok = file_host_state(); break;
        case State::path_start: ok = path_start_state(); break;
        case State::path: ok = path_state(); break;
        case State::opaque_path: ok = opaque_path_state(); break;
        case State::query: ok = query_state(); break;
        case State::fragment: ok = fragment_state(); break;
        }
        if (!ok)
            return std::nullopt;
        if (pointer_ >= 0 && static_cast<std::size_t>(pointer_) >= input_.size())
            break;
        ++pointer_;
    }
    return std::move(url_);
}

bool Parser::scheme_start_state()
{
    // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
    if (is_ascii_alpha(c())) {
        buffer_.push_back(static_cast<char>(ascii_lower(c())));
        state_ = State::scheme;
        return true;
    }
    // 2. Otherwise, set state to no scheme state and decrease pointer by 1.
    state_ = State::no_scheme;
    --pointer_;
    return true;
}

bool Parser::scheme_state()
{
    const char32_t ch = c();
    // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
    //    lowercased, to buffer.
    if (is_ascii_alphanumeric(ch) || ch == U'+' || ch == U'-' || ch == U'.') {
        buffer_.push_back(static_cast<char>(ascii_lower(ch)));
        return true;
    }
    // 2. Otherwise, if c is U+003A (:), then:
    if (ch == U':') {
        // 2.2, 2.4. Set url's scheme to buffer; set buffer to the empty string.
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        // 2.5. If url's scheme is "file", set state to file state.
        if (url_.scheme_ == "file") {
            state_ = State::file;
        // 2.6. Otherwise, if url is special, base is non-null, and base's scheme is url's
        //      scheme, set state to special relative or authority state.
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
        // 2.7. Otherwise, if url is special, set state to special authority slashes state.
        } else if (special()) {
            state_ = State::special_authority_slashes;
        // 2.8. Otherwise, if remaining starts with an U+002F (/), set state to path or
        //      authority state and increase pointer by 1.
        } else if (remaining_starts_with(U'/')) {
            state_ = State::path_or_authority;
            ++pointer_;
        // 2.9. Otherwise, set url's path to the empty string and set state to opaque path state.
        } else {
            url_.opaque_path_.emplace();
            state_ = State::opaque_path;
        }
        return true;
    }
    // 3. Otherwise, set buffer to the empty string, state to no scheme state, and start over
    //    (from the first code point in input).
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return true;
}

bool Parser::no_scheme_state()
{
    // 1. If base is null, or base has an opaque path and c is not U+0023 (#), return failure.
    if (!base_ || (base_->opaque_path_ && c() != U'#'))
        return false;
    // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
    //    base's scheme, url's path to base's path, url's query to base's query, url's
    //    fragment to the empty string, and set state to fragment state.
    if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_.emplace();
        state_ = State::fragment;
    // 3. Otherwise, if base's scheme is not "file", set state to relative state and
    //    decrease pointer by 1.
    } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
    // 4. Otherwise, set state to file state and decrease pointer by 1.
    } else {
        state_ = State::file;
        --pointer_;
    }
    return true;
}

bool Parser::special_relative_or_authority_state()
{
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
    //    authority ignore slashes state and increase pointer by 1.
    if (c() == U'/' && remaining_starts_with(U'/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
    // 2. Otherwise, set state to relative state and decrease pointer by 1.
    } else {
        state_ = State::relative;
        --pointer_;
    }
    return true;
}

bool Parser::path_or_authority_state()
{
    // 1. If c is U+002F (/), then set state to authority state.
    if (c() == U'/') {
        enter_range_state(State::authority);
    // 2. Otherwise, set state to path state, and decrease pointer by 1.
    } else {
        state_ = State::path;
        --pointer_;
    }
    return true;
}

bool Parser::relative_state()
{
    // 2. Set url's scheme to base's scheme.
    url_.scheme_ = base_->scheme_;
    const char32_t ch = c();
    // 3. If c is U+002F (/), then set state to relative slash state.
    // 4. Otherwise, if url is special and c is U+005C (\), set state to relative slash state.
    if (ch == U'/' || (special() && ch == U'\\')) {
        state_ = State::relative_slash;
        return true;
    }
    // 5.1. Set url's username, password, host, port, path (a clone) and query to base's.
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    // 5.2. If c is U+003F (?), then set url's query to the empty string, and state to query state.
    if (ch == U'?') {
        url_.query_.emplace();
        state_ = State::query;
    // 5.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
    //      to fragment state.
    } else if (ch == U'#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
    // 5.4. Otherwise, if c is not the EOF code point: set url's query to null, shorten url's
    //      path, set state to path state and decrease pointer by 1.
    } else if (ch != eof) {
        url_.query_.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
    }
    return true;
}

bool Parser::relative_slash_state()
{
    const char32_t ch = c();
    // 1. If url is special and c is U+002F (/) or U+005C (\), then set state to special
    //    authority ignore slashes state.
    if (special() && (ch == U'/' || ch == U'\\')) {
        state_ = State::special_authority_ignore_slashes;
    // 2. Otherwise, if c is U+002F (/), then set state to authority state.
    } else if (ch == U'/') {
        enter_range_state(State::authority);
    // 3. Otherwise, set url's username, password, host and port to base's, state to path
    //    state, and then, decrease pointer by 1.
    } else {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        state_ = State::path;
        --pointer_;
    }
    return true;
}

bool Parser::special_authority_slashes_state()
{
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
    //    authority ignore slashes state and increase pointer by 1.
    // 2. Otherwise, set state to special authority ignore slashes state and decrease
    //    pointer by 1.
    state_ = State::special_authority_ignore_slashes;
    if (c() == U'/' && remaining_starts_with(U'/'))
        ++pointer_;
    else
        --pointer_;
    return true;
}

bool Parser::special_authority_ignore_slashes_state()
{
    // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
    //    decrease pointer by 1.
    // 2. Otherwise, (validation error) stay.
    if (c() != U'/' && c() != U'\\') {
        --pointer_;
        enter_range_state(State::authority);
    }
    return true;
}

bool Parser::authority_state()
{
    // 1. If c is U+0040 (@), then:
    if (c() == U'@') {
        // 1.2. If atSignSeen is true, then prepend "%40" to buffer. The "%40" would go
        //      first to the password or the user name, so it is appended there directly.
        if (at_sign_seen_)
            (password_token_seen_ ? url_.password_ : url_.username_) += "%40";
        // 1.3. Set atSignSeen to true.
        at_sign_seen_ = true;
        // 1.4. For each codePoint in buffer: the first ':' starts the password; every
        //      other code point is UTF-8 percent-encoded with the userinfo percent-encode
        //      set and appended to the password or the user name.
        for (const char32_t code_point : buffer_range()) {
            if (code_point == U':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                   EncodeSet::userinfo);
        }
        // 1.5. Set buffer to the empty string.
        buffer_start_ = pointer_ + 1;
        return true;
    }
    // 2. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or U+0023 (#), or
    //    url is special and c is U+005C (\), then:
    if (at_authority_end()) {
        // 2.1. If atSignSeen is true and buffer is the empty string, return failure.
        if (at_sign_seen_ && pointer_ == buffer_start_)
            return false;
        // 2.2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
        //      string, and set state to host state.
        pointer_ = buffer_start_ - 1;
        enter_range_state(State::host);
        return true;
    }
    // 3. Otherwise, append c to buffer.
    return true;
}

bool Parser::host_state()
{
    const HostSyntax syntax = special() ? HostSyntax::special : HostSyntax::opaque;
    // 2. If c is U+003A (:) and insideBrackets is false, then:
    if (c() == U':' && !inside_brackets_) {
        // 2.1. If buffer is the empty string, return failure.
        if (pointer_ == buffer_start_)
            return false;
        // 2.3-2.5. Host-parse buffer; on failure return failure; set url's host, buffer to
        //          the empty string, and state to port state.
        auto host = parse_host(buffer_range(), syntax);
        if (!host)
            return false;
        url_.host_ = std::move(host);
        state_ = State::port;
        return true;
    }
    // 3. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or U+0023 (#), or
    //    url is special and c is U+005C (\), then decrease pointer by 1, and then:
    if (at_authority_end()) {
        const auto buffer = buffer_range();
        --pointer_;
        // 3.1. If url is special and buffer is the empty string, return failure.
        if (special() && buffer.empty())
            return false;
        // 3.3-3.5. Host-parse buffer; on failure return failure; set url's host, buffer to
        //          the empty string, and state to path start state.
        auto host = parse_host(buffer, syntax);
        if (!host)
            return false;
        url_.host_ = std::move(host);
        state_ = State::path_start;
        return true;
    }
    // 4. Otherwise: '[' and ']' open and close brackets; append c to buffer.
    if (c() == U'[')
        inside_brackets_ = true;
    if (c() == U']')
        inside_brackets_ = false;
    return true;
}

bool Parser::port_state()
{
    // 1. If c is an ASCII digit, append c to buffer. The value saturates just above the
    //    largest port, which is all the range test below needs.
    if (is_ascii_digit(c())) {
        port_digits_seen_ = true;
        port_value_ = std::min<std::uint32_t>(port_value_ * 10 + (c() - U'0'), 65536);
        return true;
    }
    // 2. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or U+0023 (#), or
    //    url is special and c is U+005C (\), then:
    if (at_authority_end()) {
        // 2.1. If buffer is not the empty string:
        if (port_digits_seen_) {
            // 2.1.2. If port is greater than 2^16 − 1, return failure.
            if (port_value_ > 65535)
                return false;
            // 2.1.3. Set url's port to null, if port is url's scheme's default port;
            //        otherwise to port.
            const auto port = static_cast<std::uint16_t>(port_value_);
            if (default_port(url_.scheme_) == port)
                url_.port_.reset();
            else
                url_.port_ = port;
        }
        // 2.3. Set state to path start state and decrease pointer by 1.
        state_ = State::path_start;
        --pointer_;
        return true;
    }
    // 3. Otherwise, return failure.
    return false;
}

bool Parser::file_state()
{
    // 1-2. Set url's scheme to "file" and url's host to the empty string.
    url_.scheme_ = "file";
    url_.host_ = Host{HostKind::empty, {}};
    const char32_t ch = c();
    // 3. If c is U+002F (/) or U+005C (\), then set state to file slash state.
    if (ch == U'/' || ch == U'\\') {
        state_ = State::file_slash;
        return true;
    }
    // 4. Otherwise, if base is non-null and base's scheme is "file":
    if (base_ && base_->scheme_ == "file") {
        // 4.1. Set url's host to base's host, url's path to a clone of base's path, and
        //      url's query to base's query.
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        // 4.2. If c is U+003F (?), then set url's query to the empty string and state to query state.
        if (ch == U'?') {
            url_.query_.emplace();
            state_ = State::query;
        // 4.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and
        //      state to fragment state.
        } else if (ch == U'#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        // 4.4. Otherwise, if c is not the EOF code point:
        } else if (ch != eof) {
            // 4.4.1. Set url's query to null.
            url_.query_.reset();
            // 4.4.2. If the code point substring from pointer to the end of input does not
            //        start with a Windows drive letter, then shorten url's path.
            // 4.4.3. Otherwise, set url's path to « ».
            if (!starts_with_windows_drive_letter(from_pointer()))
                shorten_path();
            else
                url_.path_.clear();
            // 4.4.4. Set state to path state and decrease pointer by 1.
            state_ = State::path;
            --pointer_;
        }
        return true;
    }
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return true;
}

bool Parser::file_slash_state()
{
    // 1. If c is U+002F (/) or U+005C (\), then set state to file host state.
    if (c() == U'/' || c() == U'\\') {
        enter_range_state(State::file_host);
        return true;
    }
    // 2.1. If base is non-null and base's scheme is "file", then:
    if (base_ && base_->scheme_ == "file") {
        // 2.1.1. Set url's host to base's host.
        url_.host_ = base_->host_;
        // 2.1.2. If the code point substring from pointer to the end of input does not
        //        start with a Windows drive letter and base's path[0] is a normalized
        //        Windows drive letter, then append base's path[0] to url's path.
        if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty()
            && is_normalized_windows_drive_letter(base_->path_[0]))
            url_.path_.push_back(base_->path_[0]);
    }
    // 2.2. Set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return true;
}

bool Parser::file_host_state()
{
    const char32_t ch = c();
    // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then
    //    decrease pointer by 1 and then:
    if (ch == eof || ch == U'/' || ch == U'\\' || ch == U'?' || ch == U'#') {
        const auto buffer = buffer_range();
        --pointer_;
        // 1.1. If buffer is a Windows drive letter, set state to path state; buffer is not
        //      reset and goes on into the path state.
        if (is_windows_drive_letter(buffer)) {
            buffer_.clear();
            for (const char32_t code_point : buffer)
                buffer_.push_back(static_cast<char>(code_point));
            state_ = State::path;
        // 1.2. Otherwise, if buffer is the empty string, set url's host to the empty string
        //      and state to path start state.
        } else if (buffer.empty()) {
            url_.host_ = Host{HostKind::empty, {}};
            state_ = State::path_start;
        // 1.3. Otherwise, host-parse buffer (a file URL is special); on failure return
        //      failure; "localhost" becomes the empty host; set url's host, buffer to the
        //      empty string and state to path start state.
        } else {
            auto host = parse_host(buffer, HostSyntax::special);
            if (!host)
                return false;
            if (host->kind == HostKind::domain && host->serialized == "localhost")
                host = Host{HostKind::empty, {}};
            url_.host_ = std::move(host);
            state_ = State::path_start;
        }
        return true;
    }
    // 2. Otherwise, append c to buffer.
    return true;
}

bool Parser::path_start_state()
{
    const char32_t ch = c();
    // 1. If url is special, then set state to path state; if c is neither U+002F (/) nor
    //    U+005C (\), decrease pointer by 1.
    if (special()) {
        state_ = State::path;
        if (ch != U'/' && ch != U'\\')
            --pointer_;
    // 2. Otherwise, if c is U+003F (?), set url's query to the empty string and state to query state.
    } else if (ch == U'?') {
        url_.query_.emplace();
        state_ = State::query;
    // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
    //    to fragment state.
    } else if (ch == U'#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
    // 4. Otherwise, if c is not the EOF code point: set state to path state; if c is not
    //    U+002F (/), then decrease pointer by 1.
    } else if (ch != eof) {
        state_ = State::path;
        if (ch != U'/')
            --pointer_;
    }
    return true;
}

bool Parser::path_state()
{
    const char32_t ch = c();
    const bool slash = ch == U'/' || (special() && ch == U'\\');
    // 1. If c is the EOF code point or U+002F (/), or url is special and c is U+005C (\),
    //    or c is U+003F (?) or U+0023 (#), then:
    if (ch == eof || slash || ch == U'?' || ch == U'#') {
        // 1.2. If buffer is a double-dot URL path segment, then shorten url's path, and
        //      unless c is a slash, append the empty string to url's path.
        if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash)
                url_.path_.emplace_back();
        // 1.3. Otherwise, if buffer is a single-dot URL path segment and c is not a slash,
        //      append the empty string to url's path.
        } else if (is_single_dot_segment(buffer_)) {
            if (!slash)
                url_.path_.emplace_back();
        // 1.4. Otherwise (buffer is not a single-dot URL path segment):
        } else {
            // 1.4.1. If url's scheme is "file", url's path is empty, and buffer is a Windows
            //        drive letter, then replace the second code point in buffer with U+003A (:).
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            // 1.4.2. Append buffer to url's path.
            url_.path_.push_back(std::move(buffer_));
        }
        // 1.5. Set buffer to the empty string.
        buffer_.clear();
        // 1.6. If c is U+003F (?), then set url's query to the empty string and state to query state.
        if (ch == U'?') {
            url_.query_.emplace();
            state_ = State::query;
        }
        // 1.7. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //      fragment state.
        if (ch == U'#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        }
        return true;
    }
    // 2.3. UTF-8 percent-encode c using the path percent-encode set and append the result
    //      to buffer.
    append_percent_encoded(buffer_, ch, EncodeSet::path);
    return true;
}

bool Parser::opaque_path_state()
{
    const char32_t ch = c();
    // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
    if (ch == U'?') {
        url_.query_.emplace();
        state_ = State::query;
    // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
    //    state to fragment state.
    } else if (ch == U'#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
    // 3. Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F (?) or U+0023 (#),
    //    append "%20" to url's path; otherwise append U+0020 SPACE.
    } else if (ch == U' ') {
        *url_.opaque_path_ += remaining_starts_with(U'?') || remaining_starts_with(U'#') ? "%20" : " ";
    // 4. Otherwise, if c is not the EOF code point, UTF-8 percent-encode c using the C0
    //    control percent-encode set and append the result to url's path.
    } else if (ch != eof) {
        append_percent_encoded(*url_.opaque_path_, ch, EncodeSet::c0_control);
    }
    return true;
}

bool Parser::query_state()
{
    const char32_t ch = c();
    // 2. If c is U+0023 (#) or the EOF code point, the query is complete; with '#', set
    //    url's fragment to the empty string and state to fragment state.
    if (ch == U'#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
    // 3. Otherwise, append c to buffer. With UTF-8 as the encoding, percent-encoding the
    //    buffer at the end (with the special-query percent-encode set if url is special,
    //    else the query percent-encode set) equals encoding each code point as it comes.
    } else if (ch != eof) {
        append_percent_encoded(*url_.query_, ch, special() ? EncodeSet::special_query : EncodeSet::query);
    }
    return true;
}

bool Parser::fragment_state()
{
    // 1. If c is not the EOF code point, UTF-8 percent-encode c using the fragment
    //    percent-encode set and append the result to url's fragment.
    if (c() != eof)
        append_percent_encoded(*url_.fragment_, c(), EncodeSet::fragment);
    return true;
}

void Parser::shorten_path()
{
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows
    //    drive letter, then return.
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0]))
        return;
    // 4. Remove path's last item, if any.
    if (!url_.path_.empty())
        url_.path_.pop_back();
}

std::optional<Url> parse(std::string_view bytes, const Url* base)
{
    std::u32string decoded;
    decode_utf8(bytes, decoded);
    // 1. Remove any leading and trailing C0 control or space from input.
    std::u32string_view trimmed = decoded;
    while (!trimmed.empty() && is_c0_control_or_space(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_c0_control_or_space(trimmed.back()))
        trimmed.remove_suffix(1);
    // 3. Remove all ASCII tab or newline from input.
    std::u32string input;
    input.reserve(trimmed.size());
    for (const char32_t c : trimmed)
        if (!is_ascii_tab_or_newline(c))
            input.push_back(c);
    // 4-9. Run the state machine from the scheme start state.
    return Parser(input, base).run();
}

} // namespace corvane::url
