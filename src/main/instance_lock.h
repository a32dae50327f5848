#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// The single-instance lock: an empty file "setup.lock" in the setup cache folder, created
// exclusively. A lock file younger than an hour (or dated in the future, or unreadable)
// means another run is under way; an older one was left by a crashed run and is broken.
// Every other problem lets the run go on without a lock.
class InstanceLock {
public:
    // Nothing when another run holds the lock; otherwise a lock that is held or not.
    [[nodiscard]] static std::optional<InstanceLock> take();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    [[nodiscard]] bool held() const { return path_.has_value(); }

    // Removes the lock file if this run created it; the outcome is ignored.
    void release();

private:
    explicit InstanceLock(std::optional<std::filesystem::path> path);

    std::optional<std::filesystem::path> path_;
};

inline constexpr char busy_message[] = "Установка Corvane Launcher уже идёт в другом окне.";

} // namespace corvane
