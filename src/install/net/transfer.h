#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/net/curl_failure.h"
#include "install/net/curl_handles.h"
#include "install/net/http_types.h"
#include "install/net/thread_connections.h"
#include "platform/url/url.h"

namespace corvane {

class CurlSession;

// One GET request driven on the calling thread: its own easy handle in the calling thread's
// multi handle (ThreadConnections), taking a connection from that thread's pool and giving it
// back when the body was read to its end. The body is pulled: the write callback pauses the
// transfer whenever no read is waiting or bytes from the last callback are still held, so at
// most one of libcurl's buffers is held here and no body byte is taken before the caller
// reads. Started, read and destroyed on one thread, since its multi handle belongs to it.
class Transfer {
public:
    // Sends the request with the given extra header lines ("Name: value") and waits for the
    // response head: the connection within the session's connect limit, the head within its
    // request limit, and both by its deadline. Fails with the sending-request kind when the
    // request could not be set up or sent, or no head arrived in time, and at once when the
    // session lets no transfer start. A watched session is told of each connection made for
    // it, and of a cut by its deadline or speed floor, now or while the body is read.
    //
    // With `pinned_ip`, the connection goes to that address of the host itself (numeric,
    // IPv6 without brackets), past any proxy, verified for the host's name as always; it is
    // neither taken from the pool nor given back to it.
    [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, CurlFailure> start(
        std::shared_ptr<const CurlSession> session, const url::Url& address,
        const std::vector<std::string>& header_lines, const std::optional<std::string>& pinned_ip = std::nullopt);

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Detaches the easy handle; an unfinished transfer's connection is closed, not pooled.
    // Runs on the thread that started the transfer.
    ~Transfer();

    [[nodiscard]] long status() const { return status_; }
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] std::optional<std::uint64_t> content_length() const { return content_length_; }
    [[nodiscard]] std::expected<std::size_t, BodyReadError> read(std::span<std::byte> buffer);

private:
    enum class Progress { ready, ended, timed_out };
    using Clock = std::chrono::steady_clock;

    Transfer(std::shared_ptr<const CurlSession> session, url::Url address)
        : session_(std::move(session)), address_(std::move(address))
    {
    }

    // Runs libcurl until `ready` holds, the transfer ends or the deadline passes. Other
    // transfers of this thread move on as well and are told when they end.
    [[nodiscard]] Progress drive(bool (Transfer::*ready)() const, Clock::time_point deadline);
    void end_with(CURLcode result);
    // Tell a watch of a cut: a wait that ended at the deadline, a time-out of libcurl's that
    // was the speed floor's (the connect limit ends a transfer with the same code).
    void note_timed_out() const;
    void note_too_slow() const;
    // Tells a watch of the connection this transfer made, once, as soon as its TLS state is
    // there; nothing for a connection taken from the pool.
    void note_connection();
    [[nodiscard]] bool head_arrived() const { return head_complete_; }
    [[nodiscard]] bool body_bytes_arrived() const { return filled_ > 0; }
    [[nodiscard]] std::size_t take_held(std::span<std::byte> buffer);
    [[nodiscard]] std::expected<std::size_t, BodyReadError> finish();

    // One complete header line as libcurl hands it over, line end included.
    void take_header_line(std::string_view line);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer) noexcept;
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer) noexcept;

    std::shared_ptr<const CurlSession> session_;
    url::Url address_;
    CurlList header_lines_;  // outlive the easy handle that points to them
    CurlList connect_to_;
    bool connection_noted_ = false;
    std::shared_ptr<ThreadConnections> connections_;  // outlives the easy handle in it
    CurlEasy easy_;
    bool attached_ = false;

    // The head of the response being received; informational (1xx) heads are skipped.
    std::vector<std::pair<std::string, std::string>> fields_;
    long status_ = 0;
    bool head_complete_ = false;
    std::optional<std::uint64_t> content_length_;

    // Body hand-over between the write callback and read().
    std::span<std::byte> target_;  // the caller's buffer while a read is waiting
    std::size_t filled_ = 0;
    std::vector<std::byte> held_;  // what the last callback brought beyond the caller's buffer
    std::size_t held_taken_ = 0;
    bool paused_ = false;

    bool ended_ = false;
    CURLcode result_ = CURLE_OK;
    std::optional<BodyReadError> failure_;
};

} // namespace corvane
