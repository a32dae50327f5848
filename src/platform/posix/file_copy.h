#pragma once

#include <filesystem>

#include "platform/posix/os_error.h"

namespace corvane {

// Copies every byte of the file open on `from`, read at offsets counted from its start (its
// file position is neither used nor moved, so others may share the descriptor), to the file
// open on `to`, written at that one's position. The kernel copies when it can
// (copy_file_range(2)), otherwise a read and write loop does.
[[nodiscard]] OsResult<> copy_file_bytes(int from, int to);

// Copies the bytes of `from` (links followed) into a new file `to`, made by
// create_fresh_file: whatever file or link stood there is removed, never written through.
// On failure `to` may hold part of the bytes; removing it is the caller's choice.
[[nodiscard]] OsResult<> copy_file_bytes(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace corvane
