// Preloaded into a whole run by the swapped-installer test. Right after the installer file in
// the run's working folder is first opened for reading, which the signature check does, it
// puts the file CORVANE_SWAP_WITH at the installer file's name, as a new file renamed over
// it, and then creates CORVANE_SWAP_DONE to say so. Whatever opens the name after that, at
// any later step, gets the other file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/open_shim.h"

namespace {

bool copy_file(const char* from, const std::string& to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool copied = in >= 0 && out >= 0;
    char buffer[65536];
    for (ssize_t got = 0; copied && (got = ::read(in, buffer, sizeof buffer)) != 0;)
        copied = got > 0 && ::write(out, buffer, static_cast<std::size_t>(got)) == got;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return copied;
}

bool read_by_the_check(const char* path, int flags)
{
    static bool swapped = false;
    constexpr char name[] = "/corvane-launcher.AppImage";
    const std::size_t length = std::strlen(path);
    if (swapped || (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0 || length < sizeof name - 1
        || std::strcmp(path + length - (sizeof name - 1), name) != 0)
        return false;
    swapped = true;
    return true;
}

void swap_installer(const std::string& installer)
{
    const char* with = std::getenv("CORVANE_SWAP_WITH");
    const char* done = std::getenv("CORVANE_SWAP_DONE");
    if (with == nullptr || done == nullptr)
        return;
    if (copy_file(with, installer + ".swap") && std::rename((installer + ".swap").c_str(), installer.c_str()) == 0)
        ::close(::open(done, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

int opened(const char* name, const char* path, int flags, mode_t mode)
{
    const int fd = corvane::test_support::real_open(name)(path, flags, mode);
    if (fd >= 0 && read_by_the_check(path, flags))
        swap_installer(path);
    return fd;
}

} // namespace

CORVANE_SHIM_OPEN(opened)
