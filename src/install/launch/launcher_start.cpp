#include "install/launch/launcher_start.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "core/path_text.h"
#include "core/setup_error.h"
#include "core/system_error_text.h"
#include "core/text_format.h"
#include "install/launch/exit_status_text.h"
#include "platform/posix/child_process.h"

namespace corvane {

namespace {

// Sleeps until the monotonic clock has passed `seconds` from now; interruptions do not
// shorten the wait.
void sleep_for_seconds(time_t seconds)
{
    timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Starts the launcher and watches it; the text of what went wrong, if anything did.
std::optional<std::string> start_and_watch(const std::filesystem::path& appimage,
                                           std::span<const EnvironmentSetting> launch_environment)
{
    SpawnOptions options;
    options.program = appimage;
    options.standard_input = StreamTarget::null_device;
    options.standard_output = StreamTarget::null_device;
    options.standard_error = StreamTarget::null_device;
    options.environment_changes.assign(launch_environment.begin(), launch_environment.end());
    auto launcher = ChildProcess::start(options);
    if (!launcher)
        return "не запустить лаунчер: " + system_error_text(launcher.error());

    sleep_for_seconds(launcher_watch_seconds);
    const auto ended = launcher->try_wait();
    // Running on, or the look itself failed: either way the launcher is its own from now.
    launcher->detach();
    if (!ended || !*ended || **ended == 0)
        return std::nullopt;
    return format_text("лаунчер закрылся сразу после запуска ({}). На Arch поставьте fuse2: sudo pacman -S fuse2, "
                       "на Ubuntu — libfuse2",
                       {exit_status_text(**ended)});
}

} // namespace

void LauncherStart::run(StatusConsole& console, const std::filesystem::path& appimage,
                        std::span<const EnvironmentSetting> launch_environment)
{
    console.status("Готово: " + path_text(appimage));
    if (const auto failure = start_and_watch(appimage, launch_environment))
        console.status(format_text("Запустить не удалось ({}) — откройте Corvane Launcher вручную.", {*failure}));
}

} // namespace corvane
