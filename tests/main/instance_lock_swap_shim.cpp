// Preloaded into a run by the lock tests. Right after the first stat(2) of a path named
// "setup.lock", it renames the file named by CORVANE_LOCK_SWAP_IN over that path: as if
// another run had broken the same stale lock and made its own between the two looks the
// judging run takes before it removes a stale lock.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool names_the_lock(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, "setup.lock") == 0;
}

} // namespace

extern "C" int stat(const char* path, struct stat* info)
{
    using Stat = int (*)(const char*, struct stat*);
    static const auto real_stat = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, "stat"));
    static bool swapped = false;
    const int result = real_stat(path, info);
    const char* swap_in = std::getenv("CORVANE_LOCK_SWAP_IN");
    if (!swapped && swap_in != nullptr && names_the_lock(path)) {
        swapped = true;
        std::rename(swap_in, path);
    }
    return result;
}
