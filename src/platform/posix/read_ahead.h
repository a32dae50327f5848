#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/posix/borrowed_fd.h"
#include "platform/posix/os_error.h"

namespace corvane {

// Reads a file front to back on a thread of its own, a few pieces ahead of the caller, so
// that copying the next piece out of the page cache overlaps the caller's work on the
// current one. Meant for regular files: destruction waits for a read under way. When no
// thread can be started, the caller's own calls to next read instead, one piece at a time.
class ReadAhead {
public:
    static constexpr std::size_t default_piece_size = std::size_t {256} << 10;
    static constexpr std::size_t default_piece_count = 4;

    // Starts reading fd at its current offset. fd must stay open while the object lives.
    explicit ReadAhead(BorrowedFd fd, std::size_t piece_size = default_piece_size,
                       std::size_t piece_count = default_piece_count);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // The next piece of the file, valid until the next call; an empty piece at the end of the
    // file. A failed read is reported after the pieces before it, and then at every call.
    [[nodiscard]] OsResult<std::span<const std::byte>> next();

private:
    void read_ahead();
    // Reads into piece `index`; false when the file has ended or failed (ended_, error_ set).
    bool fill(std::size_t index);

    BorrowedFd fd_;
    std::vector<std::vector<std::byte>> pieces_;
    std::vector<std::size_t> sizes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ready_ = 0;    // pieces read and not yet released by the caller, in order
    std::size_t current_ = 0;  // the caller's piece: the oldest ready one
    bool holding_ = false;     // the caller still uses pieces_[current_]
    bool ended_ = false;       // nothing more will be read: end of file or error_
    std::optional<OsError> error_;
    bool stopping_ = false;
    std::thread reader_;       // not joinable when reading happens in next()
};

} // namespace corvane
