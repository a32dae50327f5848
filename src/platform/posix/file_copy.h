#pragma once

#include <filesystem>

#include "platform/posix/os_error.h"

namespace corvane {

// Copies the bytes of the file open on `from`, from its file position to its end, to the
// file open on `to` at that one's position. The kernel copies when it can
// (copy_file_range(2)), otherwise a read and write loop does.
[[nodiscard]] OsResult<> copy_file_bytes(int from, int to);

// Copies the bytes of `from` (links followed) into a new file `to`, made by
// create_fresh_file: whatever file or link stood there is removed, never written through.
// On failure `to` may hold part of the bytes; removing it is the caller's choice.
[[nodiscard]] OsResult<> copy_file_bytes(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace corvane
