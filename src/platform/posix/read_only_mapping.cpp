/*
 * Maps a descriptor's whole file and gives the address and length to one move-only owner, which
 * unmaps them. A null address marks both an empty file and a moved-from object, and the destructor
 * skips it.
 */
#include "platform/posix/read_only_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace corvane {

OsResult<ReadOnlyMapping> ReadOnlyMapping::map_file(BorrowedFd fd)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(OsError{errno});
    if (info.st_size == 0)
        return ReadOnlyMapping(nullptr, 0);
    // With a 32-bit size_t, the cast below would cut 4 GiB + 1 down to 1 byte.
    if (static_cast<std::uintmax_t>(info.st_size) > SIZE_MAX)
        return std::unexpected(OsError{EFBIG});
    const auto length = static_cast<std::size_t>(info.st_size);
    // The mapping outlasts the descriptor, which may be closed afterwards.
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED)
        return std::unexpected(OsError{errno});
    // Only advice: the mapping works the same when it is not taken.
    ::madvise(address, length, MADV_SEQUENTIAL);
    return ReadOnlyMapping(static_cast<const std::byte*>(address), length);
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0))
{
}

ReadOnlyMapping::~ReadOnlyMapping()
{
    if (address_ != nullptr)
        ::munmap(const_cast<std::byte*>(address_), length_);
}

} // namespace corvane
