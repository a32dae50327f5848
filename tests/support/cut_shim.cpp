// Preloaded into a whole run of the installer, and so into every program the run starts, to
// cut the run at a chosen file-system call and to record what the calls did, for the
// power-cut model (power_cut_model.h):
//   CORVANE_CUT_ROOT=FOLDER     only calls on paths under FOLDER are seen;
//   CORVANE_CUT_LOG=FILE        each call that creates, writes, syncs, links, renames, removes
//                               or changes the mode of a file or folder there appends one
//                               record to FILE (one write(2), O_APPEND; the format is
//                               cut_log.h's), from every process; fsync(2) and fdatasync(2) of
//                               a regular file first copy what it holds, read back through
//                               /proc/self/fd, into the folder FILE.store, named in the record;
//   CORVANE_CUT_PROGRAM=PATH    in the process that runs PATH (not in the processes it starts,
//                               nor between a fork and an exec) those calls are cut points,
//                               numbered from 0 in the order they are made, each with a key:
//                               its kind and its path below FOLDER (cut_log.h);
//   CORVANE_CUT_AT=KEY\tN       that process is killed by SIGKILL just before the Nth cut
//                               point (from 1) with that key, after a "cut" record;
//   CORVANE_CUT_AT=KEY\t@B      … or just before the write with that key during which the
//                               B-th byte written with that key would be written: the
//                               first (B 1), a middle or the last write of a file, whatever
//                               pieces the data comes in and whichever thread writes it.
// A key names a call the same way in every run, whatever thread makes it: working folders are
// "corvane-setup-*-", unnamed files "#unnamed". The calls of the C library's stdio (fwrite)
// and of its own internals go unseen, except fopen(3) and freopen(3), which are recorded as
// the open(2) they make; data written that way is still in the copies taken at a sync.
//
// The records and copies are written with bare system calls, so that the shim never sees its
// own calls; it chains to the next definition (dlsym RTLD_NEXT), so that it can be preloaded
// in front of file_system_shim.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/open_shim.h"

namespace {

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// What the environment asked for, read once as the program starts.
struct Settings {
    bool active = false;
    char root[PATH_MAX] = {};
    std::size_t root_length = 0;
    char log[PATH_MAX] = {};
    char store[PATH_MAX] = {};
    pid_t cut_process = -1;  // the process whose calls are cut points, if this is it
    bool cuts = false;
    char cut_key[2 * PATH_MAX + 16] = {};
    long cut_occurrence = 0;  // the Nth call with the key, or
    long long cut_byte = 0;   // the write of this byte
};

Settings settings;
std::atomic<long> points = 0;
std::atomic<long> matches = 0;
std::atomic<long long> matched_bytes = 0;
std::atomic<long> copies = 0;
thread_local bool inside = false;

bool copy_text(char* to, std::size_t room, const char* from)
{
    const std::size_t length = std::strlen(from);
    if (length >= room)
        return false;
    std::memcpy(to, from, length + 1);
    return true;
}

__attribute__((constructor)) void read_settings()
{
    const char* root = std::getenv("CORVANE_CUT_ROOT");
    const char* log = std::getenv("CORVANE_CUT_LOG");
    if (root == nullptr || log == nullptr || !copy_text(settings.root, sizeof settings.root, root)
        || !copy_text(settings.log, sizeof settings.log, log)
        || std::snprintf(settings.store, sizeof settings.store, "%s.store", log) >= static_cast<int>(sizeof settings.store))
        return;
    settings.root_length = std::strlen(settings.root);
    while (settings.root_length > 1 && settings.root[settings.root_length - 1] == '/')
        settings.root[--settings.root_length] = '\0';

    const char* program = std::getenv("CORVANE_CUT_PROGRAM");
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (program != nullptr && length > 0) {
        self[length] = '\0';
        if (std::strcmp(self, program) == 0)
            settings.cut_process = ::getpid();
    }
    const char* cut = std::getenv("CORVANE_CUT_AT");
    if (cut != nullptr) {
        const char* tab = std::strrchr(cut, '\t');
        const std::size_t key_length = tab != nullptr ? static_cast<std::size_t>(tab - cut) : 0;
        if (tab != nullptr && key_length < sizeof settings.cut_key) {
            std::memcpy(settings.cut_key, cut, key_length);
            settings.cut_key[key_length] = '\0';
            if (tab[1] == '@')
                settings.cut_byte = std::atoll(tab + 2);
            else
                settings.cut_occurrence = std::atol(tab + 1);
            settings.cuts = settings.cut_occurrence > 0 || settings.cut_byte > 0;
        }
    }
    settings.active = true;
}

// Folds "/./", "//" and "/../" out of an absolute path, in place.
void fold(char* path)
{
    char* out = path;
    for (const char* in = path; *in != '\0';) {
        while (*in == '/')
            ++in;
        const char* end = in;
        while (*end != '\0' && *end != '/')
            ++end;
        const std::size_t length = static_cast<std::size_t>(end - in);
        if (length == 1 && in[0] == '.') {
            // The folder itself.
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else if (length > 0) {
            *out++ = '/';
            std::memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path)
        *out++ = '/';
    *out = '\0';
}

bool descriptor_path(int fd, char* path)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, PATH_MAX - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return path[0] == '/';
}

// The absolute path a call names with a folder descriptor and a path, as the kernel resolves
// it but for links. Empty on failure.
void resolve(int folder, const char* given, char* path)
{
    path[0] = '\0';
    if (given == nullptr)
        return;
    char base[PATH_MAX];
    if (given[0] == '/') {
        base[0] = '\0';
    } else if (folder == AT_FDCWD) {
        if (::getcwd(base, sizeof base) == nullptr)
            return;
    } else if (!descriptor_path(folder, base)) {
        return;
    }
    if (std::snprintf(path, PATH_MAX, "%s/%s", base, given) >= PATH_MAX) {
        path[0] = '\0';
        return;
    }
    fold(path);
}

bool under_root(const char* path)
{
    return std::strncmp(path, settings.root, settings.root_length) == 0
        && (path[settings.root_length] == '/' || path[settings.root_length] == '\0');
}

// Appends the key form of `path` to `key`: the part below the root, with the parts that
// differ from run to run put in one form.
void append_key_path(char* key, std::size_t room, const char* path)
{
    std::size_t at = std::strlen(key);
    const char* in = path;
    if (under_root(path)) {
        in += settings.root_length;
        if (*in == '/')
            ++in;
    }
    while (*in != '\0' && at + 16 < room) {
        static constexpr char work_prefix[] = "corvane-setup-";
        constexpr std::size_t prefix_length = sizeof work_prefix - 1;
        if (std::strncmp(in, work_prefix, prefix_length) == 0 && in[prefix_length] >= '0' && in[prefix_length] <= '9') {
            const char* digits = in + prefix_length;
            while (*digits >= '0' && *digits <= '9')
                ++digits;
            if (*digits == '-') {
                std::memcpy(key + at, "corvane-setup-*-", 16);
                at += 16;
                in = digits + 1;
                continue;
            }
        }
        if (*in == '#' && (in == path || in[-1] == '/') && in[1] >= '0' && in[1] <= '9') {
            const char* digits = in + 1;
            while (*digits >= '0' && *digits <= '9')
                ++digits;
            if (std::strcmp(digits, " (deleted)") == 0) {
                std::memcpy(key + at, "#unnamed", 8);
                at += 8;
                break;
            }
        }
        key[at++] = *in++;
    }
    key[at] = '\0';
}

enum class Kind { create, write, sync, link, rename, remove, mode };

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::create: return "create";
    case Kind::write: return "write";
    case Kind::sync: return "sync";
    case Kind::link: return "link";
    case Kind::rename: return "rename";
    case Kind::remove: return "remove";
    case Kind::mode: return "mode";
    }
    return "?";
}

void append_record(const char* text, std::size_t length)
{
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, settings.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd < 0)
        return;
    [[maybe_unused]] const long written = ::syscall(SYS_write, fd, text, length);
    ::syscall(SYS_close, fd);
}

ino_t inode_at(const char* path)
{
    struct stat info {};
    return ::syscall(SYS_newfstatat, AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0 ? info.st_ino : 0;
}

bool status_of(int fd, struct stat& info) { return ::syscall(SYS_fstat, fd, &info) == 0; }

// Copies what the open file holds into a new file of the store; its name, or "-".
void take_copy(int fd, ino_t ino, char* name, std::size_t room)
{
    std::snprintf(name, room, "-");
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
    const int in = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, source, O_RDONLY | O_CLOEXEC));
    if (in < 0)
        return;
    char file[64];
    std::snprintf(file, sizeof file, "%lu-%d-%ld", static_cast<unsigned long>(ino), ::getpid(), copies++);
    char target[PATH_MAX + 64];
    std::snprintf(target, sizeof target, "%s/%s", settings.store, file);
    const int out = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    bool complete = out >= 0;
    // In the kernel where it can, else through a small buffer: the call may come on a thread
    // with little stack.
    long copied = 0;
    while (complete && (copied = ::syscall(SYS_copy_file_range, in, nullptr, out, nullptr, 1L << 30, 0)) > 0) {
    }
    if (complete && copied < 0) {
        ::syscall(SYS_lseek, in, 0, SEEK_SET);
        ::syscall(SYS_ftruncate, out, 0);
        ::syscall(SYS_lseek, out, 0, SEEK_SET);
        for (char buffer[4096]; complete;) {
            const long got = ::syscall(SYS_read, in, buffer, sizeof buffer);
            if (got <= 0) {
                complete = got == 0;
                break;
            }
            for (long at = 0; at < got && complete; at += copied)
                complete = (copied = ::syscall(SYS_write, out, buffer + at, got - at)) > 0;
        }
    }
    if (out >= 0)
        ::syscall(SYS_close, out);
    ::syscall(SYS_close, in);
    if (complete)
        std::snprintf(name, room, "%s", file);
}

// One intercepted call: where it acts, whether it is seen, and its record. The shim's own
// system calls may set errno; the caller sees it as the real call leaves it (unchanged when
// that succeeds).
class Call {
public:
    explicit Call(Kind kind) : kind_(kind), seen_(settings.active && !inside), entry_errno_(errno)
    {
        path_[0] = other_[0] = '\0';
        if (seen_)
            inside = true;
    }
    Call(const Call&) = delete;
    ~Call()
    {
        if (seen_)
            inside = false;
    }

    // Sets the paths the call acts on; returns whether the call is seen: one of them lies
    // under the root.
    bool at(int folder, const char* path, int other_folder = AT_FDCWD, const char* other = nullptr)
    {
        if (!seen_)
            return false;
        resolve(folder, path, path_);
        if (other != nullptr)
            resolve(other_folder, other, other_);
        return in_scope();
    }

    bool on(int fd)
    {
        if (!seen_ || !descriptor_path(fd, path_))
            return finish_unseen();
        return in_scope();
    }

    // The linked file's own path, where the call names it through /proc/self/fd.
    void name_source_by_descriptor()
    {
        static constexpr char prefix[] = "/proc/self/fd/";
        if (std::strncmp(path_, prefix, sizeof prefix - 1) == 0) {
            char own[PATH_MAX];
            if (descriptor_path(std::atoi(path_ + sizeof prefix - 1), own))
                std::memcpy(path_, own, std::strlen(own) + 1);
        }
    }

    // A file made without a name in the folder the call names: its key says so.
    void make_unnamed() { unnamed_ = true; }

    // The path a call made from a template ("…XXXXXX"), once it has made it; the key keeps
    // the template.
    void made_at(const char* given) { resolve(AT_FDCWD, given, path_); }

    // A symbolic link's contents, kept where a second path would be.
    void keep_text(const char* text) { std::snprintf(other_, sizeof other_, "%s", text); }

    // How many bytes a write is asked to write.
    void writes(std::size_t bytes) { bytes_ = bytes; }

    [[nodiscard]] const char* path() const { return path_; }
    [[nodiscard]] const char* other() const { return other_; }

    // The cut point comes before the call itself, which follows at once.
    void before()
    {
        key_[0] = '\0';
        if (::getpid() == settings.cut_process)
            number_and_cut();
        errno = entry_errno_;
    }

    // Records the call's outcome.
    void done(const char* op, long result, ino_t ino, mode_t mode = 0, const char* copy = "-")
    {
        const int error = result < 0 ? errno : 0;
        record(op, error, ino, mode, copy);
        errno = result < 0 ? error : entry_errno_;
    }

private:
    void number_and_cut()
    {
        point_ = points++;
        std::snprintf(key_, sizeof key_, "%s ", kind_name(kind_));
        append_key_path(key_, sizeof key_, path_);
        if (unnamed_)
            std::strncat(key_, "/#unnamed", sizeof key_ - std::strlen(key_) - 1);
        if (other_[0] != '\0') {
            std::strncat(key_, " -> ", sizeof key_ - std::strlen(key_) - 1);
            append_key_path(key_, sizeof key_, other_);
        }
        if (settings.cuts && std::strcmp(key_, settings.cut_key) == 0 && reaches_cut()) {
            record("cut", 0, 0, 0, "-");
            ::syscall(SYS_kill, ::getpid(), SIGKILL);
            for (;;)
                ::pause();
        }
    }

    bool reaches_cut() const
    {
        if (settings.cut_byte == 0)
            return ++matches == settings.cut_occurrence;
        const long long before = matched_bytes.fetch_add(static_cast<long long>(bytes_));
        return before < settings.cut_byte && before + static_cast<long long>(bytes_) >= settings.cut_byte;
    }

    bool in_scope()
    {
        const bool seen = (path_[0] != '\0' && under_root(path_)) || (other_[0] != '\0' && under_root(other_));
        return seen || finish_unseen();
    }

    bool finish_unseen()
    {
        if (seen_)
            inside = false;
        seen_ = false;
        errno = entry_errno_;
        return false;
    }

    void record(const char* op, int error, ino_t ino, mode_t mode, const char* copy)
    {
        char line[4 * PATH_MAX + 256];
        char point[24] = "-";
        if (point_ >= 0)
            std::snprintf(point, sizeof point, "%ld", point_);
        const int length = std::snprintf(line, sizeof line, "%d\t%s\t%s\t%d\t%lu\t%o\t%zu\t%s\t%s\t%s\t%s\n", ::getpid(),
                                         point, op, error, static_cast<unsigned long>(ino),
                                         static_cast<unsigned>(mode & 07777), bytes_, key_[0] != '\0' ? key_ : "-",
                                         path_[0] != '\0' ? path_ : "-", other_[0] != '\0' ? other_ : "-", copy);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof line)
            append_record(line, static_cast<std::size_t>(length));
    }

    Kind kind_;
    bool seen_;
    int entry_errno_;
    bool unnamed_ = false;
    long point_ = -1;
    std::size_t bytes_ = 0;
    char path_[PATH_MAX];
    char other_[PATH_MAX];
    char key_[2 * PATH_MAX + 16] = {};
};

// --- creating files: open(2) and its relatives ---

template <class Real>
int opened(int folder, const char* path, int flags, Real&& real)
{
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const bool creates = (flags & O_CREAT) != 0 || unnamed;
    const bool truncates = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (!creates && !truncates)
        return real();
    Call call(creates ? Kind::create : Kind::write);
    if (!call.at(folder, path))
        return real();
    if (unnamed)
        call.make_unnamed();
    const bool existed = !unnamed && inode_at(call.path()) != 0;
    call.before();
    const int fd = real();
    struct stat info {};
    if (fd < 0 || !status_of(fd, info)) {
        call.done(unnamed ? "tmpfile" : existed && truncates ? "truncate" : "create", fd < 0 ? -1 : 0, 0);
        return fd;
    }
    const char* op = unnamed ? "tmpfile" : !existed ? "create" : truncates ? "truncate" : "open";
    call.done(op, fd, info.st_ino, info.st_mode);
    return fd;
}

int plain_open(const char* name, const char* path, int flags, mode_t mode)
{
    const auto real = corvane::test_support::real_open(name);
    return opened(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

using OpenAt = int (*)(int, const char*, int, ...);

int open_at(const char* name, int folder, const char* path, int flags, mode_t mode)
{
    const auto real = next<OpenAt>(name);
    return opened(folder, path, flags, [&] { return real(folder, path, flags, mode); });
}

// The flags fopen(3) opens with for its mode text.
int stdio_flags(const char* mode)
{
    if (mode == nullptr)
        return 0;
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return update ? O_RDWR : O_RDONLY;
    }
}

template <class Real>
FILE* stdio_opened(const char* path, const char* mode, Real&& real)
{
    FILE* file = nullptr;
    opened(AT_FDCWD, path, stdio_flags(mode), [&] {
        file = real();
        return file != nullptr ? ::fileno(file) : -1;
    });
    return file;
}

template <class Real>
int made_by_template(char* path_template, Real&& real)
{
    Call call(Kind::create);
    if (!call.at(AT_FDCWD, path_template))
        return real();
    call.before();
    const int fd = real();
    struct stat info {};
    const bool known = fd >= 0 && status_of(fd, info);
    if (fd >= 0)
        call.made_at(path_template);
    call.done("create", fd, known ? info.st_ino : 0, known ? info.st_mode : 0);
    return fd;
}

// --- data: writes, lengths, copies ---

template <class Real>
auto written(int fd, std::size_t bytes, Real&& real, const char* op = "write")
{
    Call call(Kind::write);
    if (!call.on(fd))
        return real();
    struct stat info {};
    status_of(fd, info);
    call.writes(bytes);
    call.before();
    const auto result = real();
    call.done(op, static_cast<long>(result), info.st_ino);
    return result;
}

template <class Real>
int truncated(const char* path, Real&& real)
{
    Call call(Kind::write);
    if (!call.at(AT_FDCWD, path))
        return real();
    call.before();
    const int result = real();
    call.done("truncate", result, inode_at(call.path()));
    return result;
}

std::size_t total_of(const struct iovec* pieces, int count)
{
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

// --- syncs ---

int synced(const char* op, int fd, int (*real)(int))
{
    Call call(Kind::sync);
    if (!call.on(fd))
        return real(fd);
    struct stat info {};
    status_of(fd, info);
    call.before();
    char copy[96] = "-";
    if (S_ISREG(info.st_mode))
        take_copy(fd, info.st_ino, copy, sizeof copy);
    const int result = real(fd);
    call.done(op, result, info.st_ino, 0, copy);
    return result;
}

// --- names: links, renames, removals, folders ---

template <class Real>
int linked(int old_folder, const char* old_path, int new_folder, const char* new_path, Real&& real)
{
    Call call(Kind::link);
    if (!call.at(old_folder, old_path, new_folder, new_path))
        return real();
    call.name_source_by_descriptor();
    call.before();
    const int result = real();
    call.done("link", result, result == 0 ? inode_at(call.other()) : 0);
    return result;
}

template <class Real>
int renamed(int old_folder, const char* old_path, int new_folder, const char* new_path, Real&& real)
{
    Call call(Kind::rename);
    if (!call.at(old_folder, old_path, new_folder, new_path))
        return real();
    const ino_t ino = inode_at(call.path());
    call.before();
    const int result = real();
    call.done("rename", result, ino);
    return result;
}

template <class Real>
int removed(int folder, const char* path, bool folder_only, Real&& real)
{
    Call call(Kind::remove);
    if (!call.at(folder, path))
        return real();
    struct stat info {};
    const bool known = ::syscall(SYS_newfstatat, AT_FDCWD, call.path(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    call.before();
    const int result = real();
    const bool was_folder = folder_only || (known && S_ISDIR(info.st_mode));
    call.done(was_folder ? "rmdir" : "unlink", result, known ? info.st_ino : 0);
    return result;
}

template <class Real>
int made_folder(int folder, const char* path, Real&& real, bool from_template = false)
{
    Call call(Kind::create);
    if (!call.at(folder, path))
        return real();
    call.before();
    const int result = real();
    if (result == 0 && from_template)
        call.made_at(path);
    struct stat info {};
    const bool known = result == 0 && ::syscall(SYS_newfstatat, AT_FDCWD, call.path(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    call.done("mkdir", result, known ? info.st_ino : 0, known ? info.st_mode : 0);
    return result;
}

template <class Real>
int made_link(const char* target, int folder, const char* path, Real&& real)
{
    Call call(Kind::create);
    if (!call.at(folder, path))
        return real();
    call.before();
    const int result = real();
    call.keep_text(target);
    call.done("symlink", result, result == 0 ? inode_at(call.path()) : 0, 0777);
    return result;
}

// --- modes ---

template <class Real>
int mode_set(int folder, const char* path, int flags, Real&& real)
{
    Call call(Kind::mode);
    if (!call.at(folder, path))
        return real();
    call.before();
    const int result = real();
    struct stat info {};
    const bool known = result == 0
        && ::syscall(SYS_newfstatat, AT_FDCWD, call.path(), &info, (flags & AT_SYMLINK_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    call.done("mode", result, known ? info.st_ino : 0, known ? info.st_mode : 0);
    return result;
}

} // namespace

CORVANE_SHIM_OPEN(plain_open)

extern "C" {

// openat(2) and openat64(2), like open(2) with the mode argument only when it may create.
#define CUT_SHIM_OPEN_AT(NAME)                                                              \
    int NAME(int folder, const char* path, int flags, ...)                                 \
    {                                                                                      \
        va_list arguments;                                                                 \
        va_start(arguments, flags);                                                        \
        const mode_t mode = corvane::test_support::mode_argument(flags, arguments);         \
        va_end(arguments);                                                                 \
        return open_at(#NAME, folder, path, flags, mode);                                  \
    }

CUT_SHIM_OPEN_AT(openat)
CUT_SHIM_OPEN_AT(openat64)

// The checked forms that _FORTIFY_SOURCE puts in place of an open(2) without a mode.
int __open_2(const char* path, int flags) { return plain_open("open", path, flags, 0); }
int __open64_2(const char* path, int flags) { return plain_open("open64", path, flags, 0); }
int __openat_2(int folder, const char* path, int flags) { return open_at("openat", folder, path, flags, 0); }
int __openat64_2(int folder, const char* path, int flags) { return open_at("openat64", folder, path, flags, 0); }

int creat(const char* path, mode_t mode) { return plain_open("open", path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return plain_open("open64", path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

FILE* fopen(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return stdio_opened(path, mode, [&] { return real(path, mode); });
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return stdio_opened(path, mode, [&] { return real(path, mode); });
}

FILE* freopen(const char* path, const char* mode, FILE* stream)
{
    static const auto real = next<FILE* (*)(const char*, const char*, FILE*)>("freopen");
    if (path == nullptr)
        return real(path, mode, stream);
    return stdio_opened(path, mode, [&] { return real(path, mode, stream); });
}

FILE* freopen64(const char* path, const char* mode, FILE* stream)
{
    static const auto real = next<FILE* (*)(const char*, const char*, FILE*)>("freopen64");
    if (path == nullptr)
        return real(path, mode, stream);
    return stdio_opened(path, mode, [&] { return real(path, mode, stream); });
}

int mkstemp(char* path_template)
{
    static const auto real = next<int (*)(char*)>("mkstemp");
    return made_by_template(path_template, [&] { return real(path_template); });
}

int mkstemp64(char* path_template)
{
    static const auto real = next<int (*)(char*)>("mkstemp64");
    return made_by_template(path_template, [&] { return real(path_template); });
}

int mkostemp(char* path_template, int flags)
{
    static const auto real = next<int (*)(char*, int)>("mkostemp");
    return made_by_template(path_template, [&] { return real(path_template, flags); });
}

int mkostemp64(char* path_template, int flags)
{
    static const auto real = next<int (*)(char*, int)>("mkostemp64");
    return made_by_template(path_template, [&] { return real(path_template, flags); });
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return written(fd, count, [&] { return real(fd, bytes, count); });
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return written(fd, count, [&] { return real(fd, bytes, count, offset); });
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return written(fd, count, [&] { return real(fd, bytes, count, offset); });
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return written(fd, total_of(pieces, count), [&] { return real(fd, pieces, count); });
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return written(fd, total_of(pieces, count), [&] { return real(fd, pieces, count, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
    return written(fd, total_of(pieces, count), [&] { return real(fd, pieces, count, offset); });
}

ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("pwritev2");
    return written(fd, total_of(pieces, count), [&] { return real(fd, pieces, count, offset, flags); });
}

ssize_t pwritev64v2(int fd, const struct iovec* pieces, int count, off64_t offset, int flags)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off64_t, int)>("pwritev64v2");
    return written(fd, total_of(pieces, count), [&] { return real(fd, pieces, count, offset, flags); });
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t length, unsigned flags)
{
    static const auto real = next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    return written(out, length, [&] { return real(in, in_offset, out, out_offset, length, flags); });
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    static const auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    return written(out, count, [&] { return real(out, in, offset, count); });
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    static const auto real = next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    return written(out, count, [&] { return real(out, in, offset, count); });
}

int ftruncate(int fd, off_t length)
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return written(fd, 0, [&] { return real(fd, length); }, "truncate");
}

int ftruncate64(int fd, off64_t length)
{
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    return written(fd, 0, [&] { return real(fd, length); }, "truncate");
}

int truncate(const char* path, off_t length)
{
    static const auto real = next<int (*)(const char*, off_t)>("truncate");
    return truncated(path, [&] { return real(path, length); });
}

int truncate64(const char* path, off64_t length)
{
    static const auto real = next<int (*)(const char*, off64_t)>("truncate64");
    return truncated(path, [&] { return real(path, length); });
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static const auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    return written(fd, 0, [&] { return real(fd, mode, offset, length); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    static const auto real = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    return written(fd, 0, [&] { return real(fd, mode, offset, length); });
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    static const auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
    return written(fd, 0, [&] { return real(fd, offset, length); });
}

int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    static const auto real = next<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
    return written(fd, 0, [&] { return real(fd, offset, length); });
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return synced("sync", fd, real);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return synced("datasync", fd, real);
}

// A sync of the whole file system has no record of its own: the model could not say what it
// kept, so the run is marked and the model refuses it.
int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    Call call(Kind::sync);
    if (!call.on(fd))
        return real(fd);
    call.before();
    const int result = real(fd);
    call.done("syncfs", result, 0);
    return result;
}

void sync()
{
    static const auto real = next<void (*)()>("sync");
    Call call(Kind::sync);
    if (call.at(AT_FDCWD, settings.root)) {
        call.before();
        real();
        call.done("syncfs", 0, 0);
        return;
    }
    real();
}

int link(const char* old_path, const char* new_path)
{
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return linked(AT_FDCWD, old_path, AT_FDCWD, new_path, [&] { return real(old_path, new_path); });
}

int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return linked(old_folder, old_path, new_folder, new_path, [&] { return real(old_folder, old_path, new_folder, new_path, flags); });
}

int rename(const char* old_path, const char* new_path)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return renamed(AT_FDCWD, old_path, AT_FDCWD, new_path, [&] { return real(old_path, new_path); });
}

int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return renamed(old_folder, old_path, new_folder, new_path, [&] { return real(old_folder, old_path, new_folder, new_path); });
}

int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path, unsigned flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return renamed(old_folder, old_path, new_folder, new_path,
                   [&] { return real(old_folder, old_path, new_folder, new_path, flags); });
}

int unlink(const char* path)
{
    static const auto real = next<int (*)(const char*)>("unlink");
    return removed(AT_FDCWD, path, false, [&] { return real(path); });
}

int unlinkat(int folder, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return removed(folder, path, (flags & AT_REMOVEDIR) != 0, [&] { return real(folder, path, flags); });
}

int rmdir(const char* path)
{
    static const auto real = next<int (*)(const char*)>("rmdir");
    return removed(AT_FDCWD, path, true, [&] { return real(path); });
}

int remove(const char* path)
{
    static const auto real = next<int (*)(const char*)>("remove");
    return removed(AT_FDCWD, path, false, [&] { return real(path); });
}

int mkdir(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return made_folder(AT_FDCWD, path, [&] { return real(path, mode); });
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return made_folder(folder, path, [&] { return real(folder, path, mode); });
}

char* mkdtemp(char* path_template)
{
    static const auto real = next<char* (*)(char*)>("mkdtemp");
    char* made = nullptr;
    made_folder(
        AT_FDCWD, path_template,
        [&] {
            made = real(path_template);
            return made != nullptr ? 0 : -1;
        },
        true);
    return made;
}

int symlink(const char* target, const char* path)
{
    static const auto real = next<int (*)(const char*, const char*)>("symlink");
    return made_link(target, AT_FDCWD, path, [&] { return real(target, path); });
}

int symlinkat(const char* target, int folder, const char* path)
{
    static const auto real = next<int (*)(const char*, int, const char*)>("symlinkat");
    return made_link(target, folder, path, [&] { return real(target, folder, path); });
}

int chmod(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("chmod");
    return mode_set(AT_FDCWD, path, 0, [&] { return real(path, mode); });
}

int fchmodat(int folder, const char* path, mode_t mode, int flags)
{
    static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return mode_set(folder, path, flags, [&] { return real(folder, path, mode, flags); });
}

int fchmod(int fd, mode_t mode)
{
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    Call call(Kind::mode);
    if (!call.on(fd))
        return real(fd, mode);
    call.before();
    const int result = real(fd, mode);
    struct stat info {};
    const bool known = status_of(fd, info);
    call.done("mode", result, known ? info.st_ino : 0, known ? info.st_mode : 0);
    return result;
}

} // extern "C"
