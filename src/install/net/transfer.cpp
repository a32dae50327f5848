#include "install/net/transfer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "install/net/curl_session.h"
#include "platform/text/ascii.h"

namespace corvane {

namespace {

constexpr char connection_broken[] = "request or response body error";
constexpr char wait_too_long[] = "error decoding response body";

// The code of a status line such as "HTTP/1.1 200 OK"; 0 when there is none.
long status_code(std::string_view line)
{
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    long code = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

} // namespace

std::expected<std::unique_ptr<Transfer>, CurlFailure> Transfer::start(std::shared_ptr<const CurlSession> session,
                                                                       const url::Url& address,
                                                                       const std::vector<std::string>& header_lines,
                                                                       const std::optional<std::string>& pinned_ip)
{
    // To the user a request that could not even be set up failed like one that could not be
    // sent: the client itself was set up when it was created.
    constexpr CurlFailure not_sent {CurlFailure::Kind::sending_request};
    if (!session->may_start_after(Clock::duration::zero())) {
        // Kept only when it is the first cut, so when the deadline is why.
        if (TransferWatch* watch = session->watch())
            watch->note_cut(CutRule::deadline);
        return std::unexpected(not_sent);
    }
    const Clock::time_point deadline = session->wait_end();
    std::unique_ptr<Transfer> transfer(new Transfer(std::move(session), address));
    for (const std::string& line : header_lines) {
        curl_slist* longer = curl_slist_append(transfer->header_lines_.get(), line.c_str());
        if (longer == nullptr)
            return std::unexpected(not_sent);
        (void)transfer->header_lines_.release();
        transfer->header_lines_.reset(longer);
    }
    transfer->held_.reserve(CURL_MAX_WRITE_SIZE);
    auto connections = ThreadConnections::of_this_thread(transfer->session_->id());
    if (!connections)
        return std::unexpected(not_sent);
    transfer->connections_ = std::move(*connections);
    transfer->easy_.reset(curl_easy_init());
    CURL* easy = transfer->easy_.get();
    if (easy == nullptr || !transfer->session_->configure(easy)
        || curl_easy_setopt(easy, CURLOPT_URL, address.href().c_str()) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_lines_.get()) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()) != CURLE_OK
        || curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get()) != CURLE_OK)
        return std::unexpected(not_sent);
    if (pinned_ip) {
        // The address policy allows no other port than 443.
        const bool ipv6 = pinned_ip->find(':') != std::string::npos;
        const std::string host = address.host() ? address.host()->serialized : std::string();
        const std::string rule = host + ":443:" + (ipv6 ? "[" + *pinned_ip + "]" : *pinned_ip) + ":443";
        transfer->connect_to_.reset(curl_slist_append(nullptr, rule.c_str()));
        if (!transfer->connect_to_
            || curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->connect_to_.get()) != CURLE_OK
            || curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") != CURLE_OK
            || curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK
            || curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) != CURLE_OK)
            return std::unexpected(not_sent);
    }
    if (curl_multi_add_handle(transfer->connections_->multi(), easy) != CURLM_OK)
        return std::unexpected(not_sent);
    transfer->attached_ = true;
    const Progress head = transfer->drive(&Transfer::head_arrived, deadline);
    // A connection made for a head that did not come is still there to be told of.
    if (head != Progress::ended)
        transfer->note_connection();
    if (head == Progress::timed_out)
        transfer->note_timed_out();
    if (head != Progress::ready)
        return std::unexpected(not_sent);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        transfer->content_length_ = static_cast<std::uint64_t>(length);
    return transfer;
}

Transfer::~Transfer()
{
    if (attached_)
        curl_multi_remove_handle(connections_->multi(), easy_.get());
    easy_.reset();
}

std::optional<std::string> Transfer::header(std::string_view name) const
{
    for (const auto& [field, value] : fields_) {
        if (equal_ignoring_ascii_case(field, name))
            return value;
    }
    return std::nullopt;
}

std::expected<std::size_t, BodyReadError> Transfer::read(std::span<std::byte> buffer)
{
    if (failure_)
        return std::unexpected(*failure_);
    if (buffer.empty())
        return 0;
    if (held_taken_ < held_.size())
        return take_held(buffer);
    if (ended_)
        return finish();
    target_ = buffer;
    filled_ = 0;
    if (paused_) {
        paused_ = false;
        // Hands over what libcurl kept back when the callback paused, through the callback.
        if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK)
            end_with(CURLE_RECV_ERROR);
    }
    Progress progress = Progress::ready;
    if (filled_ == 0 && !ended_)
        progress = drive(&Transfer::body_bytes_arrived, session_->wait_end());
    target_ = {};
    if (filled_ > 0)
        return filled_;
    if (progress == Progress::timed_out) {
        note_timed_out();
        failure_ = BodyReadError {wait_too_long};
        return std::unexpected(*failure_);
    }
    return finish();
}

Transfer::Progress Transfer::drive(bool (Transfer::*ready)() const, Clock::time_point deadline)
{
    CURLM* multi = connections_->multi();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            end_with(CURLE_RECV_ERROR);
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            // The message may be another transfer's of this thread.
            void* owner = nullptr;
            if (message->msg == CURLMSG_DONE && curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) == CURLE_OK
                && owner != nullptr)
                static_cast<Transfer*>(owner)->end_with(message->data.result);
        }
        if ((this->*ready)())
            return Progress::ready;
        if (ended_)
            return Progress::ended;
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return Progress::timed_out;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX)), nullptr)
            != CURLM_OK)
            end_with(CURLE_RECV_ERROR);
    }
}

void Transfer::end_with(CURLcode result)
{
    ended_ = true;
    result_ = result;
    if (result == CURLE_OPERATION_TIMEDOUT)
        note_too_slow();
}

void Transfer::note_timed_out() const
{
    const HttpLimits& limits = session_->limits();
    TransferWatch* watch = session_->watch();
    if (watch != nullptr && limits.deadline && Clock::now() >= *limits.deadline)
        watch->note_cut(CutRule::deadline);
}

void Transfer::note_too_slow() const
{
    // libcurl stamps the moment before the request goes out, at least a microsecond in, once
    // the connection is ready, reused or new; a time-out before then is the connect limit's.
    curl_off_t before_request = 0;
    TransferWatch* watch = session_->watch();
    if (watch != nullptr && session_->limits().speed_floor
        && curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &before_request) == CURLE_OK
        && before_request > 0)
        watch->note_cut(CutRule::speed_floor);
}

void Transfer::note_connection()
{
    TransferWatch* watch = session_->watch();
    if (watch == nullptr || connection_noted_)
        return;
    CURL* easy = easy_.get();
    long made = 0;
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made == 0) {
        connection_noted_ = true;  // a connection from the pool, told of when it was made
        return;
    }
    // libcurl stamps the end of the TLS handshake with the server; before it no chain has
    // been verified.
    curl_off_t handshake_done = 0;
    if (curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done) != CURLE_OK || handshake_done == 0
        || curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr
        || tls->backend != CURLSSLBACKEND_OPENSSL || tls->internals == nullptr)
        return;
    // Through an HTTP proxy the connection began with a CONNECT, which the proxy answered;
    // the address libcurl connected to is then the proxy's.
    long proxy_answer = 0;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxy_answer) != CURLE_OK
        || curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr
        || curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK)
        return;
    connection_noted_ = true;
    const ConnectionRoute route = proxy_answer != 0
                                      ? ConnectionRoute {std::string(ip) + ":" + std::to_string(port), true}
                                      : ConnectionRoute {ip, false};
    watch->note_connection(address_, route, tls->internals);
}

std::size_t Transfer::take_held(std::span<std::byte> buffer)
{
    const std::size_t count = std::min(buffer.size(), held_.size() - held_taken_);
    std::memcpy(buffer.data(), held_.data() + held_taken_, count);
    held_taken_ += count;
    return count;
}

std::expected<std::size_t, BodyReadError> Transfer::finish()
{
    // A clean close before the declared length is the end of the body; callers that need
    // the whole length count the bytes themselves.
    if (result_ == CURLE_OK || result_ == CURLE_PARTIAL_FILE)
        return 0;
    failure_ = BodyReadError {connection_broken};
    return std::unexpected(*failure_);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept
{
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    // Returning a short count makes libcurl end the transfer with an error.
    try {
        transfer.take_header_line(line);
    } catch (...) {
        return 0;
    }
    return line.size();
}

void Transfer::take_header_line(std::string_view line)
{
    if (head_complete_)
        return;  // trailer fields of a chunked body
    if (line == "\r\n" || line == "\n") {
        // An informational head (such as 100 Continue) is followed by the real one.
        if (status_ >= 200)
            head_complete_ = true;
        return;
    }
    if (line.starts_with("HTTP/")) {
        fields_.clear();
        status_ = status_code(line);
        // The connection is certain to be there now, and may be gone when the transfer ends.
        note_connection();
        return;
    }
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
        fields_.emplace_back(line.substr(0, colon), trim_blanks(line.substr(colon + 1)));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept
{
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    const std::size_t room = transfer.target_.size() - transfer.filled_;
    if (room == 0 || transfer.held_taken_ < transfer.held_.size()) {
        transfer.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t copied = std::min(room, length);
    std::memcpy(transfer.target_.data() + transfer.filled_, data, copied);
    transfer.filled_ += copied;
    if (copied < length) {
        // Within the capacity reserved at the start: libcurl hands over at most
        // CURL_MAX_WRITE_SIZE bytes at a time, so nothing is allocated here.
        const auto* rest = reinterpret_cast<const std::byte*>(data) + copied;
        transfer.held_.assign(rest, rest + (length - copied));
        transfer.held_taken_ = 0;
    }
    return length;
}

} // namespace corvane
