#include "platform/posix/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

enum class KernelCopy { done, unsupported };

// copy_file_range until end of file or `limit`, reading at offsets counted from 0. Reports
// `unsupported` only when the pair of files is refused before any byte is copied, so that the
// plain loop can take over from offset 0. Returns through `copied` how far it got.
OsResult<KernelCopy> copy_in_kernel(BorrowedFd in, BorrowedFd out, std::uint64_t limit, std::uint64_t& copied)
{
    off_t offset = 0;
    for (;;) {
        copied = static_cast<std::uint64_t>(offset);
        const std::uint64_t left = limit - copied;
        if (left == 0)
            return KernelCopy::done;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t {1} << 30));
        const ssize_t done = ::copy_file_range(in.get(), &offset, out.get(), nullptr, piece, 0);
        if (done == 0)
            return KernelCopy::done;
        if (done > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (offset == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            return KernelCopy::unsupported;
        return std::unexpected(OsError{errno});
    }
}

OsResult<> copy_by_loop(BorrowedFd in, BorrowedFd out, std::uint64_t limit, std::uint64_t& copied)
{
    std::vector<std::byte> buffer(std::size_t{1} << 20);
    for (copied = 0; copied < limit;) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
        const auto got = read_at(in, std::span(buffer).first(room), copied);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return {};
        const auto written = write_all(out, std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (!written)
            return written;
        copied += *got;
    }
    return {};
}

} // namespace

OsResult<> copy_file_bytes(BorrowedFd from, BorrowedFd to, std::optional<std::uint64_t> length)
{
    const std::uint64_t limit = length.value_or(no_limit);
    std::uint64_t copied = 0;
    const auto kernel = copy_in_kernel(from, to, limit, copied);
    if (!kernel)
        return std::unexpected(kernel.error());
    if (*kernel == KernelCopy::unsupported) {
        if (const auto looped = copy_by_loop(from, to, limit, copied); !looped)
            return looped;
    }
    if (!length)
        return {};
    // Shorter than asked, or a byte beyond it.
    std::byte beyond[1];
    const auto more = read_at(from, beyond, *length);
    if (!more)
        return std::unexpected(more.error());
    if (copied != *length || *more != 0)
        return std::unexpected(OsError{OsError::size_changed});
    return {};
}

} // namespace corvane
