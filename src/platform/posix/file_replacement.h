#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/posix/borrowed_fd.h"
#include "platform/posix/os_error.h"

namespace corvane {

// The step of a file replacement that failed; callers word their messages by it.
enum class ReplaceStep {
    write,    // making, filling, naming or closing the new file
    set_mode, // giving the new file its mode
    sync,     // flushing the new file to the disk
    rename,   // renaming it over the final name
};

struct ReplaceFailure {
    ReplaceStep step;
    OsError error;
};

using ReplaceResult = std::expected<void, ReplaceFailure>;

// Where a replacement of `path` names the new file before the rename: the same path with
// ".new" appended, in the same folder, so that the rename stays within one file system.
[[nodiscard]] std::filesystem::path temporary_path_of(const std::filesystem::path& path);

// Replaces the file at `path` with a new one that `write_contents` fills through the
// descriptor it is given, with mode `mode` exactly, the umask aside (nullopt: 0666 less the
// umask, as any new file gets).
//
// The new file is made without a name in the folder of `path` (O_TMPFILE) with mode 0600, so
// that nobody else can open it while it is filled. Then it gets its mode, is flushed to the
// disk (fsync), is linked to the temporary name and is renamed over `path`, once a last look has
// found the temporary name still holding this very file; the folder is flushed after that, so
// that the rename is on the disk too. Where the file system has no unnamed files, the new file
// is created at the temporary name instead, exclusively, without following a link and with
// mode 0600, and takes the same steps. The new file is kept open until the rename, so that its
// inode number cannot pass to another file made at the temporary name meanwhile.
//
// The temporary name: a replacement holds an exclusive flock(2) on its new file from the moment
// the file can be seen at that name until after the rename. Whatever a replacement finds at the
// name, before it names its own file there, is taken for the leftover of an interrupted one and
// removed (a link itself, never what it points to; a folder stays, and naming fails), unless
// another replacement holds it: then this one fails with ReplaceStep::write and EEXIST and
// leaves that file alone. A replacement that finds another's file there at its last look
// before the rename fails the same way. So a replacement only ever renames its own file, whole,
// into place. Where the file system takes no locks, a leftover cannot be told from another
// replacement's file in progress, and either is removed: that one then fails at its last look,
// and where there are no unnamed files either, one replacement can rename another's
// half-written file into place in the moment between its last look and its rename.
//
// Guarantee, but for that one case of two replacements at once where there are neither locks
// nor unnamed files: neither name ever names a half-written file, also after a crash of the
// system or a power cut at any moment; only where there are no unnamed files can the temporary
// name hold a partial file, after an interrupted replacement (the next one removes it). Until
// the rename `path` names whatever it named before (or nothing); after it, the complete new
// file. The rename replaces the entry only, so a running program or another link to the old
// file keeps the old contents, and a link planted at either name is replaced, never written
// through.
//
// Not guaranteed: that a crash soon after a successful call leaves the new file rather than
// the old one when flushing the folder failed; that failure is not reported, since the
// replacement has happened by then (and some file systems cannot flush a folder).
//
// On failure `path` is as it was, and the temporary name holds no file of this replacement:
// whatever step failed, the new file is taken away from it while it is still there.
[[nodiscard]] ReplaceResult replace_file(const std::filesystem::path& path, std::optional<mode_t> mode,
                                         const std::function<OsResult<>(BorrowedFd file)>& write_contents);

// Replaces the file at `path`, as replace_file does, with the first `length` bytes of the file
// open on `source`, given mode `mode` exactly. When `source` lies on the file system of
// `path`, it is itself put in place, with nothing copied: it must then be a file of the
// caller's own holding exactly `length` bytes (else OsError::size_changed), and it gets the
// mode, is flushed and is linked to the temporary name, holding the flock of a replacement in
// progress until the call returns. Otherwise its bytes are copied into a
// new file made as replace_file makes one; a source that turns out shorter or longer than
// `length` fails the copy with OsError::size_changed.
[[nodiscard]] ReplaceResult replace_with_file(const std::filesystem::path& path, mode_t mode, BorrowedFd source,
                                              std::uint64_t length);

} // namespace corvane
