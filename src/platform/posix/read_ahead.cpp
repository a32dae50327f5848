/*
 * One thread fills a ring of buffers while the caller drains it in the same order. The counters
 * and flags change under mutex_, but the bytes need no lock: the reader writes only a slot outside
 * the ready ones, and the caller reads only the oldest ready one. Both sides wait on changed_.
 */
#include "platform/posix/read_ahead.h"

#include <system_error>

#include "platform/posix/file_ops.h"

namespace corvane {

ReadAhead::ReadAhead(BorrowedFd fd, std::size_t piece_size, std::size_t piece_count)
    : fd_(fd), pieces_(piece_count, std::vector<std::byte>(piece_size)), sizes_(piece_count, 0)
{
    try {
        reader_ = std::thread(&ReadAhead::read_ahead, this);
    } catch (const std::system_error&) {
        // next() reads for itself.
    }
}

ReadAhead::~ReadAhead()
{
    if (!reader_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

bool ReadAhead::fill(std::size_t index)
{
    // Only the slot is ours here; the read itself runs unlocked.
    const OsResult<std::size_t> got = read_some(fd_, pieces_[index]);
    const std::lock_guard lock(mutex_);
    if (!got)
        error_ = got.error();
    else if (*got > 0)
        sizes_[index] = *got;
    // An end or error leaves the slot uncounted, so next() still hands out the earlier pieces
    // first.
    ended_ = !got || *got == 0;
    if (!ended_)
        ++ready_;
    return !ended_;
}

void ReadAhead::read_ahead()
{
    for (std::size_t index = 0;; index = (index + 1) % pieces_.size()) {
        {
            std::unique_lock lock(mutex_);
            // With 4 pieces the reader stalls at ready_ == 4, which counts the piece the caller
            // holds, so that one is not overwritten.
            changed_.wait(lock, [this] { return stopping_ || ready_ < pieces_.size(); });
            if (stopping_)
                return;
        }
        const bool more = fill(index);
        changed_.notify_all();
        if (!more)
            return;
    }
}

OsResult<std::span<const std::byte>> ReadAhead::next()
{
    std::unique_lock lock(mutex_);
    if (holding_) {
        holding_ = false;
        --ready_;
        current_ = (current_ + 1) % pieces_.size();
        changed_.notify_all();
    }
    if (!reader_.joinable() && !ended_) {
        // fill() takes the same non-recursive mutex.
        lock.unlock();
        (void)fill(current_);
        lock.lock();
    }
    changed_.wait(lock, [this] { return ready_ > 0 || ended_; });
    if (ready_ > 0) {
        holding_ = true;
        return std::span<const std::byte>(pieces_[current_].data(), sizes_[current_]);
    }
    if (error_)
        return std::unexpected(*error_);
    return std::span<const std::byte> {};
}

} // namespace corvane
