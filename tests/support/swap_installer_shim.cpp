// Preloaded into a whole run by the swapped-installer test. When the run writes the status
// line "Устанавливаем…", which comes after the signature check has opened and read the
// installer file, it puts the file CORVANE_SWAP_WITH at the installer file's name in the
// run's working folder (below CORVANE_SWAP_SETUP_FOLDER), as a new file renamed over it, and
// then creates CORVANE_SWAP_DONE to say so.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

void swap_installer()
{
    const char* folder = std::getenv("CORVANE_SWAP_SETUP_FOLDER");
    const char* with = std::getenv("CORVANE_SWAP_WITH");
    const char* done = std::getenv("CORVANE_SWAP_DONE");
    if (folder == nullptr || with == nullptr || done == nullptr)
        return;
    const std::string installer =
        std::string(folder) + "/corvane-setup-" + std::to_string(::getpid()) + "-0/corvane-launcher.AppImage";
    if (copy_file(with, installer + ".swap") && std::rename((installer + ".swap").c_str(), installer.c_str()) == 0)
        ::close(::open(done, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

} // namespace

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const auto real_fwrite = reinterpret_cast<Fwrite>(::dlsym(RTLD_NEXT, "fwrite"));
    if (std::string_view(static_cast<const char*>(data), size * count).find("Устанавливаем…") != std::string_view::npos)
        swap_installer();
    return real_fwrite(data, size, count, stream);
}
