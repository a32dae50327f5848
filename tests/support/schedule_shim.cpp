// Preloaded into the processes of a schedule (schedule_explorer.h). Every file-system call on
// a path in one folder, or on a descriptor opened there, is a step: the shim reports the call
// and its path to the controller and waits for its word before making it, then reports what
// came of it. The controller lets one process at a time go on, and kills a process at a step
// (SIGKILL) while it waits there. The shim also stands in for the file system and the clock:
//   CORVANE_SCHEDULE_SOCKET=PATH          the controller's socket; without it the shim does
//                                         nothing at all
//   CORVANE_SCHEDULE_FOLDER=PATH          the folder whose calls are steps
//   CORVANE_SCHEDULE_LOCKS=KIND           what flock(2) does: "works" (the kernel's lock),
//                                         "nfs" (an exclusive lock on a descriptor open only
//                                         for reading fails with EBADF, as NFS has it), or an
//                                         errno name every call fails with: ENOLCK and
//                                         EOPNOTSUPP (no locks), EIO, ENOSYS, EACCES
//   CORVANE_SCHEDULE_READ_ONLY=DEV:INO:BIRTH  opening that file (BIRTH: its birth time in
//                                         nanoseconds, 0 where the file system keeps none) for
//                                         writing fails with EACCES, as a file of another
//                                         user's would; a new file that gets its inode number
//                                         is born later
//   CORVANE_SCHEDULE_NO_UNNAMED_FILES=1   O_TMPFILE fails with EOPNOTSUPP
//   CORVANE_SCHEDULE_SHORT_WRITES=N       a write or copy to a descriptor of the folder takes
//                                         at most N bytes, so that a file fills in steps
//   CORVANE_SCHEDULE_ZYGOTE=1             before main, the process serves the controller as a
//                                         zygote: for each "fork" it forks a copy, which sets
//                                         the variables that follow the word, one NAME=VALUE a
//                                         line, and goes on into main; it answers "forked PID"
//                                         and ends when the controller hangs up. Its copies are
//                                         reaped as they end (SIGCHLD ignored): the controller
//                                         waits for their end through a pidfd.
// The monotonic clock stands still but for the process's own sleeps, which return at once,
// and for the time the controller adds at a step: a process that waits a while waits as many
// steps as the controller says, never a real time that would differ between replays.
// Inode numbers of files on the folder's device are the controller's own: it hands out the
// lowest one free, as ext4 does, so that a number passes to a new file once the old is gone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/schedule_protocol.h"

namespace {

namespace protocol = corvane::test_support::schedule_protocol;

template <class Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

#define REAL(NAME, TYPE) static const auto real_##NAME = real<TYPE>(#NAME)

enum class Locks { works, nfs, fail };

struct Settings {
    std::string socket_path;
    std::string folder;
    Locks locks = Locks::works;
    int lock_error = 0;
    dev_t read_only_dev = 0;
    ino_t read_only_ino = 0;
    long long read_only_birth = 0;
    bool no_unnamed_files = false;
    std::size_t short_writes = 0;
};

int errno_named(const char* name)
{
    const struct {
        const char* name;
        int value;
    } known[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EIO", EIO}, {"ENOSYS", ENOSYS}, {"EACCES", EACCES}};
    for (const auto& one : known) {
        if (std::strcmp(one.name, name) == 0)
            return one.value;
    }
    std::fprintf(stderr, "schedule_shim: unknown CORVANE_SCHEDULE_LOCKS %s\n", name);
    ::_exit(98);
}

Settings read_settings()
{
    Settings settings;
    auto text = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    };
    settings.socket_path = text("CORVANE_SCHEDULE_SOCKET");
    settings.folder = text("CORVANE_SCHEDULE_FOLDER");
    const std::string locks = text("CORVANE_SCHEDULE_LOCKS");
    if (locks == "nfs") {
        settings.locks = Locks::nfs;
    } else if (!locks.empty() && locks != "works") {
        settings.locks = Locks::fail;
        settings.lock_error = errno_named(locks.c_str());
    }
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    long long birth = 0;
    if (std::sscanf(text("CORVANE_SCHEDULE_READ_ONLY").c_str(), "%llu:%llu:%lld", &dev, &ino, &birth) == 3) {
        settings.read_only_dev = static_cast<dev_t>(dev);
        settings.read_only_ino = static_cast<ino_t>(ino);
        settings.read_only_birth = birth;
    }
    settings.no_unnamed_files = !text("CORVANE_SCHEDULE_NO_UNNAMED_FILES").empty();
    settings.short_writes = std::strtoul(text("CORVANE_SCHEDULE_SHORT_WRITES").c_str(), nullptr, 10);
    return settings;
}

Settings& settings()
{
    static Settings instance = read_settings();
    return instance;
}

bool scheduled() { return !settings().socket_path.empty(); }

// The process's link to the controller; one step at a time, whatever thread makes it.
class Controller {
public:
    // Reports a step, on `fd` when it works on a descriptor (-1 when not), and waits for the
    // word to go on; returns the time the clock moves on by.
    long long before(std::string_view call, std::string_view targets, long flags, int fd)
    {
        REAL(fstat, int (*)(int, struct stat*));
        struct stat info {};
        if (fd < 0 || real_fstat(fd, &info) != 0)
            info = {};
        char head[128];
        std::snprintf(head, sizeof head, "step %.*s %ld %llu %llu ", static_cast<int>(call.size()), call.data(), flags,
                      static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
        exchange(std::string(head) + std::string(targets));
        return advance_from(reply_);
    }

    // Reports what came of the step.
    void after(const protocol::Done& done) { tell(protocol::done_message(done)); }

    // Reports what came of a step that looked at a file; returns the inode number to show it
    // with, 0 for the real one.
    ino_t after_look(const protocol::Done& done)
    {
        exchange(protocol::done_message(done));
        unsigned long long ino = 0;
        std::sscanf(reply_.c_str(), "ok %llu", &ino);
        return static_cast<ino_t>(ino);
    }

    long long point(std::string_view text)
    {
        exchange("point " + std::string(text));
        return advance_from(reply_);
    }

    std::mutex mutex;

private:
    static long long advance_from(const std::string& reply)
    {
        long long advance = 0;
        std::sscanf(reply.c_str(), "go %lld", &advance);
        return advance;
    }

    void tell(const std::string& message)
    {
        connect_once();
        if (::send(socket_, message.data(), message.size(), MSG_NOSIGNAL) < 0)
            lost();
    }

    void exchange(const std::string& message)
    {
        tell(message);
        char reply[protocol::largest_message];
        const ssize_t got = ::recv(socket_, reply, sizeof reply, 0);
        if (got <= 0)
            lost();
        reply_.assign(reply, static_cast<std::size_t>(got));
    }

    void connect_once()
    {
        if (socket_ >= 0)
            return;
        socket_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", settings().socket_path.c_str());
        if (socket_ < 0 || ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            lost();
        const std::string hello = "hello " + std::to_string(::getpid());
        if (::send(socket_, hello.data(), hello.size(), MSG_NOSIGNAL) < 0)
            lost();
    }

    [[noreturn]] static void lost()
    {
        // Without its controller the process must not go on unordered.
        ::_exit(97);
    }

    int socket_ = -1;
    std::string reply_;
};

Controller& controller()
{
    static Controller* instance = new Controller;
    return *instance;
}

// The monotonic clock this process sees, in nanoseconds.
std::mutex clock_mutex;
long long monotonic_now = 1'000'000'000'000;

void advance_clock(long long nanoseconds)
{
    const std::lock_guard guard(clock_mutex);
    monotonic_now += nanoseconds;
}

// Descriptors opened on paths of the folder, with those paths.
std::mutex descriptors_mutex;
std::map<int, std::string>& descriptors()
{
    static auto* instance = new std::map<int, std::string>;
    return *instance;
}

std::optional<std::string> tracked(int fd)
{
    const std::lock_guard guard(descriptors_mutex);
    const auto found = descriptors().find(fd);
    if (found == descriptors().end())
        return std::nullopt;
    return found->second;
}

void track(int fd, std::string path)
{
    const std::lock_guard guard(descriptors_mutex);
    descriptors()[fd] = std::move(path);
}

void untrack(int fd)
{
    const std::lock_guard guard(descriptors_mutex);
    descriptors().erase(fd);
}

bool in_folder(std::string_view path)
{
    const std::string& folder = settings().folder;
    return !folder.empty() && path.starts_with(folder)
        && (path.size() == folder.size() || path[folder.size()] == '/');
}

// What a path of a call stands for: a path of the folder, or a descriptor's through /proc.
std::optional<std::string> target_of(const char* path)
{
    if (!scheduled() || path == nullptr)
        return std::nullopt;
    constexpr std::string_view magic = "/proc/self/fd/";
    const std::string_view text(path);
    if (text.starts_with(magic)) {
        char* end = nullptr;
        const long fd = std::strtol(path + magic.size(), &end, 10);
        if (end != path + magic.size() && *end == '\0')
            return tracked(static_cast<int>(fd));
        return std::nullopt;
    }
    if (in_folder(text))
        return std::string(text);
    return std::nullopt;
}

// The descriptor a /proc/self/fd path stands for, or -1.
int magic_fd(const char* path)
{
    constexpr std::string_view magic = "/proc/self/fd/";
    if (path == nullptr || !std::string_view(path).starts_with(magic))
        return -1;
    return std::atoi(path + magic.size());
}

// The same for a path relative to a folder descriptor, as the *at calls take it.
std::optional<std::string> target_at(int dirfd, const char* path)
{
    if (path == nullptr)
        return std::nullopt;
    if (dirfd == AT_FDCWD || path[0] == '/')
        return target_of(path);
    const auto folder = scheduled() ? tracked(dirfd) : std::nullopt;
    if (!folder)
        return std::nullopt;
    return *folder + "/" + path;
}

// Stats in the folder itself only read what no step changes: create_directories looks at it.
bool looks_at_folder_itself(const std::string& target) { return target == settings().folder; }

protocol::Done done_with(long result, int error, const struct stat* info)
{
    protocol::Done done {result, error};
    if (result >= 0 && info != nullptr) {
        done.dev = info->st_dev;
        done.ino = info->st_ino;
        done.mode = info->st_mode;
    }
    return done;
}

protocol::Done done_on_fd(long result, int error, int fd)
{
    REAL(fstat, int (*)(int, struct stat*));
    struct stat info {};
    if (fd < 0 || real_fstat(fd, &info) != 0)
        return protocol::Done {result, error};
    return done_with(result, error, &info);
}

// One step around a call that returns a number and sets errno: reported, made, reported.
template <class Call>
long stepped(std::string_view name, const std::string& targets, long flags, int fd_before, int fd_after, Call call)
{
    const std::lock_guard guard(controller().mutex);
    advance_clock(controller().before(name, targets, flags, fd_before));
    const long result = call();
    const int error = result < 0 ? errno : 0;
    controller().after(done_on_fd(result, error, fd_after < 0 ? -1 : fd_after));
    errno = error;
    return result;
}

// A stat-like step: what it returns shows the controller's inode number.
template <class Call>
int stat_step(std::string_view name, const std::string& target, int fd, struct stat* info, Call call)
{
    const std::lock_guard guard(controller().mutex);
    advance_clock(controller().before(name, target, 0, fd));
    const int result = call();
    const int error = result < 0 ? errno : 0;
    const ino_t shown = controller().after_look(done_with(result, error, info));
    if (result == 0 && shown != 0)
        info->st_ino = shown;
    errno = error;
    return result;
}

// A step on a descriptor of the folder; any other descriptor's call is made as it is.
template <class Call>
long on_descriptor(std::string_view name, int fd, long flags, Call call)
{
    const auto target = scheduled() ? tracked(fd) : std::nullopt;
    if (!target)
        return call();
    return stepped(name, *target, flags, fd, fd, call);
}

// A step on a path of the folder.
template <class Call>
long on_path(std::string_view name, int dirfd, const char* path, long flags, Call call)
{
    const auto target = target_at(dirfd, path);
    if (!target)
        return call();
    return stepped(name, *target, flags, -1, -1, call);
}

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0; }

bool is_read_only_file(int fd)
{
    REAL(statx, int (*)(int, const char*, int, unsigned, struct statx*));
    struct statx info {};
    if (settings().read_only_ino == 0 || real_statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    const long long birth = (info.stx_mask & STATX_BTIME) != 0
        ? info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec
        : 0;
    return makedev(info.stx_dev_major, info.stx_dev_minor) == settings().read_only_dev
        && info.stx_ino == settings().read_only_ino && birth == settings().read_only_birth;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);

int open_step(const std::string& target, int flags, int through, const std::function<int()>& call)
{
    const std::lock_guard guard(controller().mutex);
    advance_clock(controller().before("open", target, flags, through));
    int fd = -1;
    int error = 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && settings().no_unnamed_files) {
        error = EOPNOTSUPP;
    } else {
        fd = call();
        error = fd < 0 ? errno : 0;
        if (fd >= 0 && writes(flags) && is_read_only_file(fd)) {
            REAL(close, int (*)(int));
            real_close(fd);
            fd = -1;
            error = EACCES;
        }
    }
    if (fd >= 0)
        track(fd, (flags & O_TMPFILE) == O_TMPFILE ? target + "/(unnamed)" : target);
    controller().after(done_on_fd(fd, error, fd));
    errno = error;
    return fd;
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

int shimmed_open(const char* name, const char* path, int flags, mode_t mode)
{
    const auto real_open = real<OpenFunction>(name);
    const auto target = target_of(path);
    if (!target)
        return real_open(path, flags, mode);
    return open_step(*target, flags, magic_fd(path), [&] { return real_open(path, flags, mode); });
}

int shimmed_openat(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    const auto real_openat = real<OpenatFunction>(name);
    const auto target = target_at(dirfd, path);
    if (!target)
        return real_openat(dirfd, path, flags, mode);
    return open_step(*target, flags, magic_fd(path), [&] { return real_openat(dirfd, path, flags, mode); });
}

int emulated_flock(int fd, int operation)
{
    REAL(flock, int (*)(int, int));
    switch (settings().locks) {
    case Locks::works:
        return real_flock(fd, operation);
    case Locks::nfs:
        if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        return real_flock(fd, operation);
    case Locks::fail:
        errno = settings().lock_error;
        return -1;
    }
    return -1;
}

std::size_t limited(int fd, std::size_t count)
{
    const std::size_t most = settings().short_writes;
    return most != 0 && count > most && tracked(fd) ? most : count;
}

bool monotonic(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE
        || clock == CLOCK_BOOTTIME;
}

long long nanoseconds_of(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

// Runs before main. The copies start at main with nothing of the zygote's but the program as
// loaded: no exec, no loading of libraries for each schedule.
__attribute__((constructor)) void serve_as_zygote()
{
    if (!scheduled() || std::getenv("CORVANE_SCHEDULE_ZYGOTE") == nullptr)
        return;
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", settings().socket_path.c_str());
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(97);
    const std::string hello = "zygote " + std::to_string(::getpid());
    if (::send(socket, hello.data(), hello.size(), MSG_NOSIGNAL) < 0)
        ::_exit(97);
    ::signal(SIGCHLD, SIG_IGN);
    for (;;) {
        char command[protocol::largest_message];
        const ssize_t got = ::recv(socket, command, sizeof command, 0);
        if (got <= 0)
            ::_exit(0);
        const pid_t child = ::fork();
        if (child == 0) {
            REAL(close, int (*)(int));
            real_close(socket);
            ::signal(SIGCHLD, SIG_DFL);
            ::unsetenv("CORVANE_SCHEDULE_ZYGOTE");
            // "fork", then one NAME=VALUE a line for this copy's environment.
            const std::string text(command, static_cast<std::size_t>(got));
            for (std::size_t line = text.find('\n'); line != std::string::npos;) {
                const std::size_t next = text.find('\n', line + 1);
                const std::string entry = text.substr(line + 1, next == std::string::npos ? next : next - line - 1);
                const std::size_t equals = entry.find('=');
                if (equals != std::string::npos)
                    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
                line = next;
            }
            settings() = read_settings();
            return;
        }
        const std::string forked = "forked " + std::to_string(child);
        if (::send(socket, forked.data(), forked.size(), MSG_NOSIGNAL) < 0)
            ::_exit(97);
    }
}

} // namespace

extern "C" {

void corvane_schedule_point(const char* text)
{
    if (!scheduled())
        return;
    const std::lock_guard guard(controller().mutex);
    advance_clock(controller().point(text));
}

#define SHIM_OPEN(NAME)                                                                                \
    int NAME(const char* path, int flags, ...)                                                          \
    {                                                                                                  \
        va_list arguments;                                                                             \
        va_start(arguments, flags);                                                                    \
        const mode_t mode = mode_argument(flags, arguments);                                           \
        va_end(arguments);                                                                             \
        return shimmed_open(#NAME, path, flags, mode);                                                  \
    }
#define SHIM_OPENAT(NAME)                                                                              \
    int NAME(int dirfd, const char* path, int flags, ...)                                               \
    {                                                                                                  \
        va_list arguments;                                                                             \
        va_start(arguments, flags);                                                                    \
        const mode_t mode = mode_argument(flags, arguments);                                           \
        va_end(arguments);                                                                             \
        return shimmed_openat(#NAME, dirfd, path, flags, mode);                                         \
    }
SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

int close(int fd)
{
    REAL(close, int (*)(int));
    const auto target = scheduled() ? tracked(fd) : std::nullopt;
    if (!target)
        return real_close(fd);
    return static_cast<int>(stepped("close", *target, 0, fd, -1, [&] {
        untrack(fd);
        return real_close(fd);
    }));
}

int stat(const char* path, struct stat* info)
{
    REAL(stat, int (*)(const char*, struct stat*));
    const auto target = target_of(path);
    if (!target || looks_at_folder_itself(*target))
        return real_stat(path, info);
    return stat_step("stat", *target, -1, info, [&] { return real_stat(path, info); });
}

int lstat(const char* path, struct stat* info)
{
    REAL(lstat, int (*)(const char*, struct stat*));
    const auto target = target_of(path);
    if (!target || looks_at_folder_itself(*target))
        return real_lstat(path, info);
    return stat_step("lstat", *target, -1, info, [&] { return real_lstat(path, info); });
}

int fstat(int fd, struct stat* info)
{
    REAL(fstat, int (*)(int, struct stat*));
    const auto target = scheduled() ? tracked(fd) : std::nullopt;
    if (!target)
        return real_fstat(fd, info);
    return stat_step("fstat", *target, fd, info, [&] { return real_fstat(fd, info); });
}

int fstatat(int dirfd, const char* path, struct stat* info, int flags)
{
    REAL(fstatat, int (*)(int, const char*, struct stat*, int));
    std::optional<std::string> target;
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0')
        target = scheduled() ? tracked(dirfd) : std::nullopt;
    else
        target = target_at(dirfd, path);
    if (!target || looks_at_folder_itself(*target))
        return real_fstatat(dirfd, path, info, flags);
    return stat_step("fstatat", *target, (flags & AT_EMPTY_PATH) != 0 ? dirfd : -1, info,
                     [&] { return real_fstatat(dirfd, path, info, flags); });
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info)
{
    REAL(statx, int (*)(int, const char*, int, unsigned, struct statx*));
    std::optional<std::string> target;
    if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0')
        target = scheduled() ? tracked(dirfd) : std::nullopt;
    else
        target = target_at(dirfd, path);
    if (!target || looks_at_folder_itself(*target))
        return real_statx(dirfd, path, flags, mask, info);
    const std::lock_guard guard(controller().mutex);
    advance_clock(controller().before("statx", *target, flags, (flags & AT_EMPTY_PATH) != 0 ? dirfd : -1));
    const int result = real_statx(dirfd, path, flags, mask, info);
    const int error = result < 0 ? errno : 0;
    protocol::Done done {result, error};
    if (result == 0) {
        done.dev = makedev(info->stx_dev_major, info->stx_dev_minor);
        done.ino = info->stx_ino;
        done.mode = info->stx_mode;
    }
    const ino_t shown = controller().after_look(done);
    if (result == 0 && shown != 0)
        info->stx_ino = shown;
    errno = error;
    return result;
}

int unlink(const char* path)
{
    REAL(unlink, int (*)(const char*));
    return static_cast<int>(on_path("unlink", AT_FDCWD, path, 0, [&] { return real_unlink(path); }));
}

int unlinkat(int dirfd, const char* path, int flags)
{
    REAL(unlinkat, int (*)(int, const char*, int));
    return static_cast<int>(on_path("unlinkat", dirfd, path, flags, [&] { return real_unlinkat(dirfd, path, flags); }));
}

int rmdir(const char* path)
{
    REAL(rmdir, int (*)(const char*));
    return static_cast<int>(on_path("rmdir", AT_FDCWD, path, 0, [&] { return real_rmdir(path); }));
}

int mkdir(const char* path, mode_t mode)
{
    REAL(mkdir, int (*)(const char*, mode_t));
    return static_cast<int>(on_path("mkdir", AT_FDCWD, path, mode, [&] { return real_mkdir(path, mode); }));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
    const auto source = target_at(from_dir, from);
    const auto destination = target_at(to_dir, to);
    if (!source && !destination)
        return real_renameat2(from_dir, from, to_dir, to, flags);
    return static_cast<int>(stepped("rename", source.value_or(from) + " " + destination.value_or(to), flags, -1, -1,
                                    [&] { return real_renameat2(from_dir, from, to_dir, to, flags); }));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    return renameat2(from_dir, from, to_dir, to, 0);
}

int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    REAL(linkat, int (*)(int, const char*, int, const char*, int));
    const auto source = target_at(from_dir, from);
    const auto destination = target_at(to_dir, to);
    if (!source && !destination)
        return real_linkat(from_dir, from, to_dir, to, flags);
    return static_cast<int>(stepped("link", source.value_or(from) + " " + destination.value_or(to), flags,
                                    magic_fd(from), -1,
                                    [&] { return real_linkat(from_dir, from, to_dir, to, flags); }));
}

int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

int flock(int fd, int operation)
{
    return static_cast<int>(on_descriptor("flock", fd, operation, [&] { return emulated_flock(fd, operation); }));
}

int fsync(int fd)
{
    REAL(fsync, int (*)(int));
    return static_cast<int>(on_descriptor("fsync", fd, 0, [&] { return real_fsync(fd); }));
}

int fdatasync(int fd)
{
    REAL(fdatasync, int (*)(int));
    return static_cast<int>(on_descriptor("fdatasync", fd, 0, [&] { return real_fdatasync(fd); }));
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod, int (*)(int, mode_t));
    return static_cast<int>(on_descriptor("fchmod", fd, mode, [&] { return real_fchmod(fd, mode); }));
}

int futimens(int fd, const timespec times[2])
{
    REAL(futimens, int (*)(int, const timespec*));
    return static_cast<int>(on_descriptor("futimens", fd, 0, [&] { return real_futimens(fd, times); }));
}

int utimensat(int dirfd, const char* path, const timespec times[2], int flags)
{
    REAL(utimensat, int (*)(int, const char*, const timespec*, int));
    return static_cast<int>(
        on_path("utimensat", dirfd, path, flags, [&] { return real_utimensat(dirfd, path, times, flags); }));
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    REAL(write, ssize_t (*)(int, const void*, size_t));
    return on_descriptor("write", fd, 0, [&] { return real_write(fd, bytes, limited(fd, count)); });
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    REAL(pwrite, ssize_t (*)(int, const void*, size_t, off_t));
    return on_descriptor("pwrite", fd, 0, [&] { return real_pwrite(fd, bytes, limited(fd, count), offset); });
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) { return pwrite(fd, bytes, count, offset); }

ssize_t copy_file_range(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t count, unsigned flags)
{
    REAL(copy_file_range, ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned));
    return on_descriptor("copy_file_range", out, 0, [&] {
        return real_copy_file_range(in, in_offset, out, out_offset, limited(out, count), flags);
    });
}

int ftruncate(int fd, off_t length)
{
    REAL(ftruncate, int (*)(int, off_t));
    return static_cast<int>(on_descriptor("ftruncate", fd, 0, [&] { return real_ftruncate(fd, length); }));
}

// Copies of a descriptor of the folder are followed, not stepped: they touch no file.
int fcntl(int fd, int command, ...)
{
    REAL(fcntl, int (*)(int, int, ...));
    va_list arguments;
    va_start(arguments, command);
    const long argument = va_arg(arguments, long);
    va_end(arguments);
    const int result = real_fcntl(fd, command, argument);
    if (result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC) && scheduled()) {
        if (const auto target = tracked(fd))
            track(result, *target);
    }
    return result;
}

int dup(int fd)
{
    REAL(dup, int (*)(int));
    const int result = real_dup(fd);
    if (result >= 0 && scheduled()) {
        if (const auto target = tracked(fd))
            track(result, *target);
    }
    return result;
}

int clock_gettime(clockid_t clock, timespec* time)
{
    REAL(clock_gettime, int (*)(clockid_t, timespec*));
    if (!scheduled() || !monotonic(clock))
        return real_clock_gettime(clock, time);
    const std::lock_guard guard(clock_mutex);
    time->tv_sec = monotonic_now / 1'000'000'000;
    time->tv_nsec = monotonic_now % 1'000'000'000;
    return 0;
}

int nanosleep(const timespec* request, timespec* remaining)
{
    REAL(nanosleep, int (*)(const timespec*, timespec*));
    if (!scheduled())
        return real_nanosleep(request, remaining);
    advance_clock(nanoseconds_of(*request));
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining)
{
    REAL(clock_nanosleep, int (*)(clockid_t, int, const timespec*, timespec*));
    if (!scheduled() || !monotonic(clock))
        return real_clock_nanosleep(clock, flags, request, remaining);
    const std::lock_guard guard(clock_mutex);
    const long long asked = nanoseconds_of(*request);
    monotonic_now = (flags & TIMER_ABSTIME) != 0 ? std::max(monotonic_now, asked) : monotonic_now + asked;
    return 0;
}

} // extern "C"
