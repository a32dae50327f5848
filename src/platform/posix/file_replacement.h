#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/posix/os_error.h"

namespace corvane {

// The step of a file replacement that failed; callers word their messages by it.
enum class ReplaceStep {
    write,    // creating, filling or closing the temporary file
    set_mode, // giving the temporary file its mode
    sync,     // flushing the temporary file to the disk
    rename,   // renaming the temporary file over the final name
};

struct ReplaceFailure {
    ReplaceStep step;
    OsError error;
};

// Where a replacement of `path` writes first: the same path with ".new" appended, in the
// same folder, so that the rename stays within one file system.
[[nodiscard]] std::filesystem::path temporary_path_of(const std::filesystem::path& path);

// Replaces the file at `path` with new contents. Whatever file or link stands at the
// temporary name is removed, and the temporary file is created anew there, exclusively and
// without following a link, with mode 0666 less the umask; `write_contents` fills it through
// the descriptor it is given; it gets `mode` when one is asked for (exactly, the umask aside;
// set on the descriptor), is flushed to the disk (fsync), closed and renamed over `path`;
// then the folder is flushed, so that the rename is on the disk too.
//
// Guarantee: `path` never names a half-written file, also after a crash of the system or a
// power cut at any moment. Until the rename it names whatever it named before (or nothing);
// after it, the complete new file. The rename replaces the entry only, so a running program
// or another link to the old file keeps the old contents, and a link planted at either name
// is replaced, never written through.
//
// Not guaranteed: that a crash soon after a successful call leaves the new file rather than
// the old one when flushing the folder failed; that failure is not reported, since the
// replacement has happened by then (and some file systems cannot flush a folder).
//
// On failure: after a failed write, mode or flush the temporary file stays (the next
// replacement removes it); after a failed rename it is removed and `path` is as it was.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path,
                                                               std::optional<mode_t> mode,
                                                               const std::function<OsResult<>(int fd)>& write_contents);

} // namespace corvane
