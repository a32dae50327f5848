/*
 * Runs the blocking system lookup on a thread of its own, so that the caller can stop waiting at a
 * deadline. The two meet in one Lookup: the thread stores its result there and sets done under the
 * mutex, and the caller waits for done. In time, the caller takes the result and joins the thread;
 * too late, it detaches the thread and reports timed_out.
 */
#include "install/net/host_addresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// What the lookup's thread and the waiting caller share; whichever lets go last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::expected<std::vector<std::string>, HostLookupFailure> result =
        std::unexpected(HostLookupFailure {HostLookupFailure::Kind::timed_out, {}});
};

std::expected<std::vector<std::string>, HostLookupFailure> resolve(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0)
        return std::unexpected(HostLookupFailure {HostLookupFailure::Kind::failed, ::gai_strerror(error)});
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* one = found; one != nullptr; one = one->ai_next) {
        char text[NI_MAXHOST];
        // An entry that cannot be written as numbers is skipped. Entries A, B, A give A, B.
        if (::getnameinfo(one->ai_addr, one->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
            && std::ranges::find(addresses, text) == addresses.end())
            addresses.emplace_back(text);
    }
    if (addresses.empty())
        return std::unexpected(HostLookupFailure {HostLookupFailure::Kind::failed, "no address"});
    return addresses;
}

} // namespace

std::expected<std::vector<std::string>, HostLookupFailure> host_addresses(
    std::string host, std::chrono::steady_clock::time_point deadline)
{
    const auto lookup = std::make_shared<Lookup>();
    std::thread resolver;
    try {
        resolver = std::thread([lookup, host = std::move(host)] {
            // Resolved before the mutex is taken: holding it here would keep the caller from
            // waking at its deadline.
            auto result = resolve(host);
            const std::lock_guard guard(lookup->mutex);
            lookup->result = std::move(result);
            lookup->done = true;
            lookup->ended.notify_all();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(HostLookupFailure {HostLookupFailure::Kind::failed, error.what()});
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate also covers a thread that finished before this wait began, whose notification
    // nobody heard, and a finished result is taken even past the deadline.
    if (!lookup->ended.wait_until(lock, deadline, [&lookup] { return lookup->done; })) {
        // getaddrinfo cannot be cancelled: the thread ends once the resolver gives up.
        lock.unlock();
        // Destroying a thread neither joined nor detached would end the process.
        resolver.detach();
        return std::unexpected(HostLookupFailure {HostLookupFailure::Kind::timed_out, {}});
    }
    auto result = std::move(lookup->result);
    lock.unlock();
    resolver.join();
    return result;
}

} // namespace corvane
