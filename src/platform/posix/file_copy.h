#pragma once

#include <cstdint>
#include <optional>

#include "platform/posix/borrowed_fd.h"
#include "platform/posix/os_error.h"

namespace corvane {

// Copies the file open on `from`, read at offsets counted from its start (its file position
// is neither used nor moved, so others may share the descriptor), to the file open on `to`,
// written at that one's position: every byte up to the end of the file, or, when `length` is
// given, exactly that many, failing with OsError::size_changed when the file turns out
// shorter or longer. The kernel copies when it can (copy_file_range(2)), otherwise a read and
// write loop does.
[[nodiscard]] OsResult<> copy_file_bytes(BorrowedFd from, BorrowedFd to,
                                         std::optional<std::uint64_t> length = std::nullopt);

} // namespace corvane
