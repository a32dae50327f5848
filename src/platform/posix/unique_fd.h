#pragma once

#include <unistd.h>

#include <utility>

#include "platform/posix/borrowed_fd.h"

namespace corvane {

// Owns one file descriptor and closes it on destruction. close() is never retried on
// EINTR: on Linux the descriptor is gone either way.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // For a callee that uses the descriptor while this object keeps it open.
    [[nodiscard]] BorrowedFd borrow() const { return BorrowedFd(fd_); }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace corvane
