#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/posix/os_error.h"
#include "platform/posix/unique_fd.h"

// System calls wrapped once: every call returns its errno as a value, and the EINTR loop
// lives here rather than at the call sites.
namespace corvane {

// open(2) with O_CLOEXEC added; mode applies when the file is created (less the umask).
[[nodiscard]] OsResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// open(2) of what stands at `path` itself, with O_PATH | O_NOFOLLOW: a descriptor that reads and
// acts on nothing (a FIFO does not block, a device is not opened, a link is not followed), but
// tells what the entry is (status_of), against which open_same_file checks what it opens.
[[nodiscard]] OsResult<UniqueFd> open_entry(const std::filesystem::path& path);

// Opens the regular file `identity` describes (as status_of an O_PATH descriptor from open_entry
// tells it), by its name `path`, to test or take its flock: for reading and writing (NFS takes
// an exclusive flock through no other descriptor), else for reading only, as another user's
// file allows. With O_NOFOLLOW | O_NONBLOCK | O_NOCTTY: a link is not followed, neither a FIFO
// nor a lease holds the open up, and no terminal becomes the process's. What was opened is kept
// only while it is that very device and inode; else the call fails with ENOENT, as when nothing
// stands at the name any more. Needs no /proc.
[[nodiscard]] OsResult<UniqueFd> open_same_file(const std::filesystem::path& path, const struct stat& identity);

// socket(2) with SOCK_CLOEXEC added, so that no program we start inherits the socket.
[[nodiscard]] OsResult<UniqueFd> open_socket(int family, int type, int protocol);

// Removes whatever file or link stands at `path` (a link itself, never what it points to;
// a folder stays, and the creation then fails) and creates a new empty file there for
// writing, exclusively and without following a link (O_CREAT | O_EXCL | O_NOFOLLOW): should
// anything appear at the path in between, the creation fails with EEXIST instead of writing
// through it. `mode` applies less the umask.
[[nodiscard]] OsResult<UniqueFd> create_fresh_file(const std::filesystem::path& path, mode_t mode = 0666);

// open(2) of a regular file without a name in `folder` (O_TMPFILE), for writing, with `mode`
// less the umask. Nobody else can open it, and it vanishes when its last descriptor closes
// unless link_descriptor gives it a name. Fails with EOPNOTSUPP (or EISDIR on kernels older
// than 3.11) where there are no unnamed files, as on vfat and some network file systems.
[[nodiscard]] OsResult<UniqueFd> create_unnamed_file(const std::filesystem::path& folder, mode_t mode);

// Gives the file open on `fd` the name `path` (linkat(2) through /proc/self/fd, following that
// link to the file itself): an unnamed file, or another name for any open file on the same
// file system. Fails with EEXIST when anything stands at `path` (nothing is replaced), EXDEV
// across file systems, and ENOENT where /proc is not mounted.
[[nodiscard]] OsResult<> link_descriptor(BorrowedFd fd, const std::filesystem::path& path);

// Writes all bytes, repeating partial and interrupted writes. A write that accepts no
// byte fails with OsError::write_zero.
[[nodiscard]] OsResult<> write_all(BorrowedFd fd, std::string_view bytes);

// One pwrite(2) at the offset, not repeated when interrupted; returns the bytes written.
[[nodiscard]] OsResult<std::size_t> write_at(BorrowedFd fd, std::span<const std::byte> bytes, std::uint64_t offset);

// One read(2), repeated only when interrupted; 0 means end of file.
[[nodiscard]] OsResult<std::size_t> read_some(BorrowedFd fd, std::span<std::byte> buffer);

// One pread(2) at the offset, repeated only when interrupted; 0 means end of file. The file
// position is neither used nor moved.
[[nodiscard]] OsResult<std::size_t> read_at(BorrowedFd fd, std::span<std::byte> buffer, std::uint64_t offset);

// ftruncate(2), repeated while interrupted.
[[nodiscard]] OsResult<> set_length(BorrowedFd fd, std::uint64_t length);

// fsync(2), repeated while interrupted: the file's data and metadata are on the disk.
[[nodiscard]] OsResult<> sync_file(BorrowedFd fd);

// fsync(2) of a folder, so that entries just made, removed or renamed in it are on the disk.
// The empty path is the current folder.
[[nodiscard]] OsResult<> sync_folder(const std::filesystem::path& path);

// Closes the descriptor and reports what close(2) reports: on some file systems a write
// error surfaces only here. EINTR counts as closed (on Linux the descriptor is gone either
// way) and is not retried.
[[nodiscard]] OsResult<> close_file(UniqueFd fd);

// Creates the folder and its missing parents with mode 0777 less the umask; an existing
// folder is no error. The empty path names the current folder: nothing to create.
[[nodiscard]] OsResult<> create_folders(const std::filesystem::path& path);

// Creates the folder and its missing parents, as create_folders does, and flushes each folder
// it makes into its parent (fsync(2) of the parent after the mkdir), so that a power cut once
// it returns cannot take away a folder it made, nor what is later put in place there and
// flushed. A parent that cannot be flushed is no error: some file systems cannot flush a
// folder, and the folder is made all the same.
[[nodiscard]] OsResult<> create_durable_folders(const std::filesystem::path& path);

// mkdir(2) of one folder with `mode` less the umask; fails with EEXIST when anything, a link
// included, is at the path already.
[[nodiscard]] OsResult<> create_new_folder(const std::filesystem::path& path, mode_t mode);

// mkdtemp(3): a new folder, mode 0700 whatever the umask, named `prefix` followed by six
// random letters and digits; returns its path. `prefix` holds the folder it goes into.
[[nodiscard]] OsResult<std::filesystem::path> create_private_folder(const std::filesystem::path& prefix);

// unlink(2): a symbolic link is removed itself, never what it points to.
[[nodiscard]] OsResult<> remove_file(const std::filesystem::path& path);

[[nodiscard]] OsResult<> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only while nothing stands at `to`, else fails with EEXIST: renameat2(2)
// with RENAME_NOREPLACE, or, where the file system has no such rename (NFS), a link to the new
// name and the removal of the old, which needs a file system with hard links.
[[nodiscard]] OsResult<> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// rmdir(2): removes an empty folder (a link to one fails with ENOTDIR).
[[nodiscard]] OsResult<> remove_empty_folder(const std::filesystem::path& path);

// futimens(2): sets the file's access and modification times to `when`.
[[nodiscard]] OsResult<> set_times(BorrowedFd fd, timespec when);

// flock(2) with LOCK_EX | LOCK_NB: an exclusive lock on the open file, held until the last
// descriptor of that open file closes (so also when the process dies). Fails at once with
// EWOULDBLOCK when another open file holds a lock on it, and with ENOLCK, EINVAL or
// EOPNOTSUPP where the file system does not take locks; a network file system may fail with
// another error too (EACCES for a conflict over CIFS, ENOSYS from a FUSE daemon, EIO). NFS
// emulates the lock with a byte-range lock, which needs a descriptor open for writing: on one
// open only for reading it fails with EBADF.
[[nodiscard]] OsResult<> try_lock_exclusively(BorrowedFd fd);

// flock(2) with LOCK_UN.
[[nodiscard]] OsResult<> unlock(BorrowedFd fd);

// fcntl(2) F_DUPFD_CLOEXEC: a second descriptor of the same open file, which keeps the file
// (and its inode number) alive after the first is closed.
[[nodiscard]] OsResult<UniqueFd> duplicate(BorrowedFd fd);

// fchmod(2), repeated while interrupted.
[[nodiscard]] OsResult<> set_mode(BorrowedFd fd, mode_t mode);

// stat(2) (following links), lstat(2) and fstat(2).
[[nodiscard]] OsResult<struct stat> status_of(const std::filesystem::path& path);
[[nodiscard]] OsResult<struct stat> link_status_of(const std::filesystem::path& path);
[[nodiscard]] OsResult<struct stat> status_of(BorrowedFd fd);

// Whether two results of the calls above describe one file: the same device and inode.
[[nodiscard]] inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what stands at `path` (a link itself, never what it points to) only while it is the
// file `identity` describes, the same device and inode; returns whether it removed it. Meant
// for a file of one's own, whose inode one keeps open: the inode number then cannot pass to a
// file made anew at the name. A program that swaps the name between the look and the removal
// can still slip by. Cannot throw, for the tidy-up after a signal.
bool remove_file_if_same(const std::filesystem::path& path, const struct stat& identity) noexcept;

// The file mode creation mask of the process, read without changing it (from /proc, else by
// setting it and back, which another thread creating a file at that moment could notice).
[[nodiscard]] mode_t process_umask();

// House-keeping removals whose outcome nobody acts on. A symbolic link is removed
// itself, never what it points to. Neither can throw, so they serve where nothing may fail,
// such as the tidy-up after a signal: the tree is walked with the C library's descriptor
// calls (openat, fdopendir, unlinkat), not with std::filesystem, which may throw
// std::bad_alloc; what cannot be removed is left, and the rest goes on.
void remove_file_quietly(const std::filesystem::path& path) noexcept;
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

} // namespace corvane
