/*
 * Wraps POSIX and Linux file calls so that a failure comes back as an errno value in an OsResult;
 * the quiet removals at the end drop it or reduce it to a bool. Functions that open something hand
 * out a UniqueFd, while those working on an open file take a BorrowedFd and leave it open, except
 * close_file, which takes the descriptor over. Larger operations are built from the small ones:
 * open_same_file checks what it opened with status_of, and create_durable_folders flushes through
 * sync_folder. Trees are removed by two helpers that call each other, one level deeper each time.
 */
#include "platform/posix/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace corvane {

namespace {

// Reads errno, so it must come straight after the failed call, before anything else can overwrite
// it.
std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

bool remove_entry(BorrowedFd folder, const char* name) noexcept;

// Removes everything in the folder open on `fd`, which it closes. Entries removed while the
// listing runs may make it miss others, so it lists again until a pass finds nothing or
// removes nothing.
void empty_folder(int fd) noexcept
{
    // On success the listing owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    // Three removable files take two passes: the first removes them, the second finds nothing. A
    // single file that cannot be removed ends the loop after one pass, with found true and removed
    // false.
    for (bool found = true, removed = true; found && removed;) {
        found = removed = false;
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            found = true;
            // remove_entry stands left of the || on purpose: the other way round, the first
            // success would short-circuit the calls for the remaining entries of the pass.
            removed = remove_entry(BorrowedFd(::dirfd(listing)), entry->d_name) || removed;
        }
    }
    ::closedir(listing);
}

// Removes the entry `name` of the folder open on `folder`: a file or link by unlinking it, a
// folder (never one reached through a link) with everything in it.
bool remove_entry(BorrowedFd folder, const char* name) noexcept
{
    if (::unlinkat(folder.get(), name, 0) == 0)
        return true;
    // For a folder Linux reports EISDIR, while POSIX names EPERM. EPERM can also concern a file
    // that may not be deleted; O_DIRECTORY then makes the open below fail.
    if (errno != EISDIR && errno != EPERM)
        return false;
    // If a link has taken the folder's place since the unlinkat, O_NOFOLLOW makes this fail
    // instead of emptying the folder it points to.
    const int fd = ::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    empty_folder(fd);
    // Fails if empty_folder had to leave something behind, which tells the caller's pass that this
    // entry was not removed.
    return ::unlinkat(folder.get(), name, AT_REMOVEDIR) == 0;
}

} // namespace

OsResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode)
{
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != EINTR)
            return last_error();
    }
}

OsResult<UniqueFd> open_entry(const std::filesystem::path& path)
{
    return open_file(path, O_PATH | O_NOFOLLOW);
}

OsResult<UniqueFd> open_same_file(const std::filesystem::path& path, const struct stat& identity)
{
    constexpr int how = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    auto file = open_file(path, O_RDWR | how);
    // Any failure of the first open leads here, not just a refused permission, and the error
    // reported is then that of this second attempt.
    if (!file)
        file = open_file(path, O_RDONLY | how);
    if (!file)
        return file;
    // The check looks at the open descriptor, not at the name again, so a swap of the name after
    // the open cannot mislead it.
    const auto opened = status_of(file->borrow());
    if (!opened)
        return std::unexpected(opened.error());
    if (!same_file(*opened, identity))
        return std::unexpected(OsError{ENOENT});
    return file;
}

OsResult<UniqueFd> open_socket(int family, int type, int protocol)
{
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return last_error();
    return UniqueFd(fd);
}

OsResult<UniqueFd> create_fresh_file(const std::filesystem::path& path, mode_t mode)
{
    // The outcome can be ignored: usually nothing is there, and if something stays, O_EXCL makes
    // the open fail.
    remove_file_quietly(path);
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

OsResult<UniqueFd> create_unnamed_file(const std::filesystem::path& folder, mode_t mode)
{
    // O_TMPFILE takes the folder, not a file name. O_EXCL is left out because with it
    // link_descriptor could not name the file later.
    return open_file(folder.empty() ? "." : folder, O_TMPFILE | O_WRONLY, mode);
}

OsResult<> link_descriptor(BorrowedFd fd, const std::filesystem::path& path)
{
    const std::string magic_link = "/proc/self/fd/" + std::to_string(fd.get());
    // Without AT_SYMLINK_FOLLOW the call would try to link the /proc entry itself, not the file it
    // leads to.
    if (::linkat(AT_FDCWD, magic_link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return last_error();
    return {};
}

OsResult<> write_all(BorrowedFd fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // Only a non-empty rest is written here, so 0 means no progress, and repeating could loop
        // forever.
        if (written == 0)
            return std::unexpected(OsError{OsError::write_zero});
        // If 4 of 10 bytes were taken, the next round writes the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

OsResult<std::size_t> write_at(BorrowedFd fd, std::span<const std::byte> bytes, std::uint64_t offset)
{
    // May write fewer bytes than given; the caller has to compare the count and carry on from
    // there.
    const ssize_t written = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0)
        return last_error();
    return static_cast<std::size_t>(written);
}

OsResult<std::size_t> read_some(BorrowedFd fd, std::span<std::byte> buffer)
{
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return last_error();
    }
}

OsResult<std::size_t> read_at(BorrowedFd fd, std::span<std::byte> buffer, std::uint64_t offset)
{
    for (;;) {
        // An empty buffer also yields 0, so 0 tells the end of the file only when there was room
        // to read into.
        const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return last_error();
    }
}

OsResult<> set_length(BorrowedFd fd, std::uint64_t length)
{
    // A length beyond the present end extends the file with zero bytes; the file position does not
    // move.
    while (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

OsResult<> sync_file(BorrowedFd fd)
{
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

OsResult<> sync_folder(const std::filesystem::path& path)
{
    // A folder cannot be opened for writing, but fsync accepts a read-only descriptor.
    const auto folder = open_file(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return std::unexpected(folder.error());
    return sync_file(folder->borrow());
}

OsResult<> close_file(UniqueFd fd)
{
    // The number is released before closing, so that it is not closed a second time when another
    // file may already have it.
    if (::close(fd.release()) != 0 && errno != EINTR)
        return last_error();
    return {};
}

OsResult<> create_folders(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    std::error_code error;
    // This overload reports file system errors through the error_code instead of throwing them; on
    // POSIX its value is an errno.
    std::filesystem::create_directories(path, error);
    if (error)
        return std::unexpected(OsError{error.value()});
    return {};
}

OsResult<> create_durable_folders(const std::filesystem::path& path)
{
    // The missing folders, from the deepest up; an existing one ends the walk, a link to a
    // folder counting as one, as create_folders counts it.
    std::vector<std::filesystem::path> missing;
    // A trailing slash leaves an empty last part, so it is cut first: "a/b/" is walked as "a/b",
    // then "a", and ends at the empty path.
    for (std::filesystem::path folder = path.has_filename() ? path : path.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        const auto info = status_of(folder);
        if (info) {
            if (!S_ISDIR(info->st_mode))
                return std::unexpected(OsError{ENOTDIR});
            break;
        }
        if (info.error().code != ENOENT)
            return std::unexpected(info.error());
        missing.push_back(folder);
        // The root is its own parent, so without this the walk would not end there.
        if (!folder.has_relative_path())
            break;
    }
    // Runs backwards so that parents come first: a list of "a/b", "a" makes "a", then "a/b". The
    // parent of "a" is the empty path, which sync_folder takes as the current folder.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), 0777) != 0) {
            // Made by another program in between: a folder is as good as one made here.
            const int error = errno;
            const auto info = status_of(*folder);
            if (error == EEXIST && info && S_ISDIR(info->st_mode))
                continue;
            return std::unexpected(OsError{error});
        }
        (void)sync_folder(folder->parent_path());
    }
    return {};
}

OsResult<> create_new_folder(const std::filesystem::path& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0)
        return last_error();
    return {};
}

OsResult<std::filesystem::path> create_private_folder(const std::filesystem::path& prefix)
{
    std::string name = prefix.native() + "XXXXXX";
    // mkdtemp replaces the six X in place, so name holds the finished path afterwards.
    if (::mkdtemp(name.data()) == nullptr)
        return last_error();
    return std::filesystem::path(std::move(name));
}

OsResult<> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

OsResult<> rename_path(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

OsResult<> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // link refuses an existing target, which keeps the promise not to replace anything. For a
    // moment both names exist, and if the removal fails both remain and its error is returned.
    // Folders cannot be moved this way, as they take no hard links.
    if (::link(from.c_str(), to.c_str()) != 0)
        return last_error();
    return remove_file(from);
}

OsResult<> remove_empty_folder(const std::filesystem::path& path)
{
    if (::rmdir(path.c_str()) != 0)
        return last_error();
    return {};
}

OsResult<> set_times(BorrowedFd fd, timespec when)
{
    const timespec times[2] = {when, when};
    if (::futimens(fd.get(), times) != 0)
        return last_error();
    return {};
}

OsResult<> try_lock_exclusively(BorrowedFd fd)
{
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere gives EWOULDBLOCK, which is returned at once; only an interruption
        // is retried.
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

OsResult<> unlock(BorrowedFd fd)
{
    while (::flock(fd.get(), LOCK_UN) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

OsResult<UniqueFd> duplicate(BorrowedFd fd)
{
    // The 0 is the lowest number the copy may get. Both descriptors share one file position and
    // one flock, so unlocking through either releases it for both.
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return last_error();
    return UniqueFd(copy);
}

OsResult<> set_mode(BorrowedFd fd, mode_t mode)
{
    // The umask plays no part here, unlike when a file is created with a mode.
    while (::fchmod(fd.get(), mode) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

OsResult<struct stat> status_of(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return last_error();
    return info;
}

OsResult<struct stat> link_status_of(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return last_error();
    return info;
}

OsResult<struct stat> status_of(BorrowedFd fd)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return last_error();
    return info;
}

mode_t process_umask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:"))
            continue;
        // The 6 skips "Umask:". For "Umask:", a tab and "0022", digits is 7, and reading in base 8
        // gives 022, which is 18 in decimal.
        const std::size_t digits = line.find_first_not_of(" \t", 6);
        unsigned mask = 0;
        if (digits != std::string::npos
            && std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec == std::errc())
            return static_cast<mode_t>(mask & 0777);
    }
    // Reached when /proc gave no usable line. umask can only be read by setting it, so 022 applies
    // until the next call restores the old value.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool remove_file_if_same(const std::filesystem::path& path, const struct stat& identity) noexcept
{
    // Uses lstat, so a link at the path is compared as itself, not as its target. The removal runs
    // only if both checks before it hold.
    const auto there = link_status_of(path);
    return there && same_file(*there, identity) && remove_file(path);
}

void remove_file_quietly(const std::filesystem::path& path) noexcept { (void)remove_file(path); }

// AT_FDCWD makes a relative path count from the current folder. A plain file or a link is removed
// as well, by the first unlinkat.
void remove_tree_quietly(const std::filesystem::path& path) noexcept { (void)remove_entry(BorrowedFd(AT_FDCWD), path.c_str()); }

} // namespace corvane
