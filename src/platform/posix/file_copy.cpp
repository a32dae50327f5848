#include "platform/posix/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

enum class KernelCopy { done, unsupported };

// copy_file_range until end of file, reading at offsets counted from 0. Reports
// `unsupported` only when the pair of files is refused before any byte is copied, so that the
// plain loop can take over from offset 0.
OsResult<KernelCopy> copy_in_kernel(int in, int out)
{
    off_t offset = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, &offset, out, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0)
            return KernelCopy::done;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (offset == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            return KernelCopy::unsupported;
        return std::unexpected(OsError{errno});
    }
}

OsResult<> copy_by_loop(int in, int out)
{
    std::vector<std::byte> buffer(std::size_t{1} << 20);
    for (std::uint64_t offset = 0;;) {
        const auto got = read_at(in, buffer, offset);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return {};
        const auto written = write_all(out, std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (!written)
            return written;
        offset += *got;
    }
}

} // namespace

OsResult<> copy_file_bytes(int from, int to)
{
    const auto kernel = copy_in_kernel(from, to);
    if (!kernel)
        return std::unexpected(kernel.error());
    if (*kernel == KernelCopy::unsupported)
        return copy_by_loop(from, to);
    return {};
}

OsResult<> copy_file_bytes(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const auto source = open_file(from, O_RDONLY);
    if (!source)
        return std::unexpected(source.error());
    auto destination = create_fresh_file(to);
    if (!destination)
        return std::unexpected(destination.error());
    if (const auto copied = copy_file_bytes(source->get(), destination->get()); !copied)
        return copied;
    // A late write error (a full disk on a network file system) can surface only here.
    return close_file(std::move(*destination));
}

} // namespace corvane
