#pragma once

namespace corvane {

// A file descriptor that someone else owns and keeps open while this is used: what a callee
// reads or writes through without taking it over, and never closes.
class BorrowedFd {
public:
    explicit BorrowedFd(int fd) : fd_(fd) {}

    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

} // namespace corvane
