#pragma once

#include <cstddef>
#include <span>

#include "platform/posix/borrowed_fd.h"
#include "platform/posix/os_error.h"

namespace corvane {

// A whole file mapped read-only and private, unmapped when the object goes. The pages are
// read in on first touch, with the kernel told to read ahead for a front-to-back pass. The
// file must not shrink while mapped: touching a page past its end raises SIGBUS.
class ReadOnlyMapping {
public:
    // Maps the file open on fd at its current length (fstat). An empty file, which mmap(2)
    // cannot map, gives an empty mapping.
    [[nodiscard]] static OsResult<ReadOnlyMapping> map_file(BorrowedFd fd);

    ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping& operator=(ReadOnlyMapping&&) = delete;
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ~ReadOnlyMapping();

    [[nodiscard]] std::span<const std::byte> bytes() const { return {address_, length_}; }

private:
    ReadOnlyMapping(const std::byte* address, std::size_t length) : address_(address), length_(length) {}

    const std::byte* address_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace corvane
