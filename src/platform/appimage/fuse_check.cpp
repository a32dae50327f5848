/*
 * Decides from file existence alone whether AppImages can be mounted here, and hands out the
 * matching launch settings.
 */
#include "platform/appimage/fuse_check.h"

#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr const char* fuse_device = "/dev/fuse";

constexpr const char* fuse2_libraries[] = {
    "/usr/lib/libfuse.so.2",
    "/usr/lib64/libfuse.so.2",
    "/usr/lib/x86_64-linux-gnu/libfuse.so.2",
    "/lib/x86_64-linux-gnu/libfuse.so.2",
    "/lib64/libfuse.so.2",
    "/usr/local/lib/libfuse.so.2",
};

bool exists(const char* path) { return status_of(path).has_value(); }

} // namespace

bool FuseCheck::usable()
{
    // Without the device no library helps, so its absence settles the answer first.
    if (!exists(fuse_device))
        return false;
    for (const char* library : fuse2_libraries) {
        if (exists(library))
            return true;
    }
    return false;
}

std::span<const EnvironmentSetting> FuseCheck::launch_environment()
{
    if (usable())
        return {};
    // The span points at a constant with static storage, so it stays valid after the return.
    return no_fuse_environment;
}

} // namespace corvane
