/*
 * Turns environment variables into folder paths, the first usable one winning and the temporary
 * folder closing the chain.
 */
#include "core/setup_cache_dir.h"

#include <cstdlib>

#include "core/home_folder.h"

namespace corvane {

std::filesystem::path setup_cache_dir()
{
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    // An empty value counts as unset, unlike an empty TMPDIR, since it would give the relative
    // path corvane/setup.
    if (xdg_cache != nullptr && *xdg_cache != '\0')
        return std::filesystem::path(xdg_cache) / "corvane" / "setup";
    if (const auto home = home_folder())
        return *home / ".cache" / "corvane" / "setup";
    return temporary_folder();
}

std::filesystem::path temporary_folder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

} // namespace corvane
