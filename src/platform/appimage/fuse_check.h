#pragma once

#include <array>
#include <span>

#include "platform/posix/child_process.h"

namespace corvane {

// What an AppImage needs to run without FUSE: unpack itself and run from the copy, and
// keep that copy, in this order.
inline const std::array<EnvironmentSetting, 2> no_fuse_environment {{
    {"APPIMAGE_EXTRACT_AND_RUN", "1"},
    {"NO_CLEANUP", "1"},
}};

namespace FuseCheck {
// Whether this system can mount an AppImage through FUSE 2: "/dev/fuse" exists and so does
// libfuse.so.2 in one of the usual library folders. Existence only (links followed, any
// failure counts as absent); nothing is opened or loaded, and nothing is cached.
[[nodiscard]] bool usable();

// The settings an AppImage is started with on this system as it is now: none where FUSE 2 is
// usable, else no_fuse_environment. Asked once in a run and handed on, so that the desktop
// entry written and the launcher started agree, whatever changes in between.
[[nodiscard]] std::span<const EnvironmentSetting> launch_environment();
} // namespace FuseCheck

} // namespace corvane
