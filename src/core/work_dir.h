#pragma once

#include <filesystem>

#include "core/setup_error.h"

namespace corvane {

// The working folder of one run, "corvane-setup-<pid>-<run number>" in the setup cache
// folder, mode 0700. Whatever stands at its path is removed first; then it is made as a new
// folder, and anything there that could not be removed fails the creation. It is removed
// with everything in it when the object goes, however the pipeline returns, and by the
// interrupt clean-up; a failed removal is left to a later run's clean-up.
class WorkDir {
public:
    // Fails with "не создать рабочую папку: {}".
    [[nodiscard]] static Result<WorkDir> create();

    // A working folder for a run that must write nothing outside it, not even the setup
    // cache folder: a new folder "corvane-check-" and six random characters in the
    // temporary folder, mode 0700, removed the same way (but by no later run). Fails with
    // "не создать рабочую папку: {}".
    [[nodiscard]] static Result<WorkDir> create_temporary();

    WorkDir(WorkDir&& other) noexcept;
    WorkDir& operator=(WorkDir&&) = delete;
    WorkDir(const WorkDir&) = delete;
    ~WorkDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkDir(std::filesystem::path path);

    std::filesystem::path path_;
};

// Removes the working folders that earlier, killed runs left behind: entries named
// "corvane-setup-*" of other processes that are an hour old or older (or whose age cannot
// be read). Never fails.
void remove_old_work_dirs();

} // namespace corvane
