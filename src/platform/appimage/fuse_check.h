#pragma once

#include <array>

#include "platform/posix/child_process.h"

namespace corvane {

// Whether this system can mount an AppImage through FUSE 2: "/dev/fuse" exists and so does
// libfuse.so.2 in one of the usual library folders. Existence only (links followed, any
// failure counts as absent); nothing is opened or loaded, and nothing is cached.
namespace FuseCheck {
[[nodiscard]] bool usable();
} // namespace FuseCheck

// What an AppImage needs to run without FUSE: unpack itself and run from the copy, and
// keep that copy. Given to the launcher at its start and written into the desktop entry
// when FuseCheck is false, in this order.
inline const std::array<EnvironmentSetting, 2> no_fuse_environment {{
    {"APPIMAGE_EXTRACT_AND_RUN", "1"},
    {"NO_CLEANUP", "1"},
}};

} // namespace corvane
