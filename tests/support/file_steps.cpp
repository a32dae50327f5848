// Makes the file-system calls its arguments name, one step after another, in the current
// folder, so that tests of the cut shim and the power-cut model can say exactly what a run
// did:
//   write PATH TEXT [PIECE]   creates or truncates PATH (mode 0644) and writes TEXT, in
//                             pieces of PIECE bytes when given
//   overwrite PATH TEXT       writes TEXT over the start of PATH, without truncating it
//   tmpfile FOLDER            makes a file without a name in FOLDER (O_TMPFILE, mode 0600);
//                             the PATH "-" of the steps after it names that file
//   fsync PATH, fdatasync PATH, syncdir FOLDER
//   rename FROM TO, link FROM TO (FROM "-": the file without a name), unlink PATH,
//   mkdir FOLDER, chmod PATH MODE (octal)
// Exits with 0 when every step succeeded, else with 1 after naming the step that failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int unnamed = -1;

int fail(const std::string& step)
{
    std::perror(step.c_str());
    return 1;
}

bool write_pieces(int fd, std::string_view text, std::size_t piece)
{
    while (!text.empty()) {
        const std::size_t size = std::min(piece, text.size());
        if (::write(fd, text.data(), size) != static_cast<ssize_t>(size))
            return false;
        text.remove_prefix(size);
    }
    return true;
}

bool synced(const char* path, int (*sync)(int), int flags)
{
    if (std::strcmp(path, "-") == 0)
        return sync(unnamed) == 0;
    const int fd = ::open(path, flags | O_CLOEXEC);
    const bool done = fd >= 0 && sync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

bool linked(const char* from, const char* to)
{
    if (std::strcmp(from, "-") != 0)
        return ::link(from, to) == 0;
    const std::string magic = "/proc/self/fd/" + std::to_string(unnamed);
    return ::linkat(AT_FDCWD, magic.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
}

// Runs the step at argv[at]; the number of arguments it took, or 0 when it failed.
int step(char** argv, int at, int argc)
{
    const std::string_view name = argv[at];
    const auto argument = [&](int n) { return at + n < argc ? argv[at + n] : nullptr; };
    const char* first = argument(1);
    const char* second = argument(2);
    if (first == nullptr)
        return 0;
    if (name == "write" && second != nullptr) {
        const char* piece = argument(3);
        const bool pieces = piece != nullptr && std::strspn(piece, "0123456789") == std::strlen(piece);
        const std::size_t size = pieces ? std::strtoul(piece, nullptr, 10) : std::strlen(second);
        const int fd = std::strcmp(first, "-") == 0 ? unnamed : ::open(first, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool done = fd >= 0 && write_pieces(fd, second, std::max<std::size_t>(size, 1));
        if (fd >= 0 && fd != unnamed)
            ::close(fd);
        return done ? (pieces ? 4 : 3) : 0;
    }
    if (name == "overwrite" && second != nullptr) {
        const int fd = ::open(first, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && write_pieces(fd, second, std::max<std::size_t>(std::strlen(second), 1));
        if (fd >= 0)
            ::close(fd);
        return done ? 3 : 0;
    }
    if (name == "tmpfile")
        return (unnamed = ::open(first, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)) >= 0 ? 2 : 0;
    if (name == "fsync")
        return synced(first, ::fsync, O_RDONLY) ? 2 : 0;
    if (name == "fdatasync")
        return synced(first, ::fdatasync, O_RDONLY) ? 2 : 0;
    if (name == "syncdir")
        return synced(first, ::fsync, O_RDONLY | O_DIRECTORY) ? 2 : 0;
    if (name == "unlink")
        return ::unlink(first) == 0 ? 2 : 0;
    if (name == "mkdir")
        return ::mkdir(first, 0755) == 0 ? 2 : 0;
    if (second == nullptr)
        return 0;
    if (name == "rename")
        return ::rename(first, second) == 0 ? 3 : 0;
    if (name == "link")
        return linked(first, second) ? 3 : 0;
    if (name == "chmod")
        return ::chmod(first, static_cast<mode_t>(std::strtoul(second, nullptr, 8))) == 0 ? 3 : 0;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    for (int at = 1; at < argc;) {
        const int taken = step(argv, at, argc);
        if (taken == 0)
            return fail(argv[at]);
        at += taken;
    }
    return 0;
}
