#pragma once

#include <filesystem>
#include <optional>

#include "platform/posix/unique_fd.h"

namespace corvane {

// The single-instance lock: an empty file "setup.lock" in the setup cache folder, created
// exclusively and held with an exclusive flock(2) for the whole run, through a descriptor
// that is closed on exec (no started program keeps the lock alive). A lock file younger than
// an hour (or dated in the future, or unreadable) means another run is under way; an older
// one was left by a run that died and is broken, but only when no process holds it: a live
// run keeps its lock however long it lasts. Where the file system takes no locks, the age
// alone decides. Every other problem lets the run go on without a lock.
class InstanceLock {
public:
    // Nothing when another run holds the lock; otherwise a lock that is held or not.
    [[nodiscard]] static std::optional<InstanceLock> take();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    [[nodiscard]] bool held() const { return path_.has_value(); }

    // Removes the lock file if this run created it, then lets go of its flock; the outcome is
    // ignored.
    void release();

private:
    InstanceLock() = default;
    InstanceLock(std::filesystem::path path, UniqueFd file);

    std::optional<std::filesystem::path> path_;
    UniqueFd file_;  // open while held, with the flock on it where the file system takes one
};

inline constexpr char busy_message[] = "Установка Corvane Launcher уже идёт в другом окне.";

} // namespace corvane
