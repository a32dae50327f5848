#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_run.h"
#include "support/published_build.h"

// Whole runs of the installer's test build: the lines they print, how one is set up and
// started, and what is checked after it.
namespace corvane::test_support {

inline constexpr char title_line[] = "Corvane Launcher — установка\n";
inline constexpr char find_status[] = "Ищем последнюю версию…\n";
// For the version a Publication has unless it says otherwise.
inline constexpr char download_status[] = "Скачиваем Corvane Launcher 3.1.4…\n";
inline constexpr char check_status[] = "Проверяем подпись…\n";
inline constexpr char install_status[] = "Устанавливаем…\n";

// One run's set-up: the build published on a server of its own, a home of its own, and the
// installer's options with that home, routed through the server's proxy.
struct WholeRun {
    explicit WholeRun(const Publication& publication = {}, const std::string& launcher_run = "exit0");

    PublishedBuild build;
    Home home;
    ChildOptions options;
};

// One T (a PublishedBuild, or a WholeRun around it) per publication, in order, all made at
// the same time: each server takes a while to start.
template <class T>
[[nodiscard]] std::vector<std::unique_ptr<T>> make_together(const std::vector<Publication>& publications)
{
    std::vector<std::future<std::unique_ptr<T>>> starting;
    for (const Publication& publication : publications)
        starting.push_back(std::async(std::launch::async, [&publication] { return std::make_unique<T>(publication); }));
    std::vector<std::unique_ptr<T>> made;
    for (auto& one : starting)
        made.push_back(one.get());
    return made;
}

// A run that installed into `home`: exit status 0, nothing on standard error, and the line
// "Готово: " with the installed AppImage's path.
[[nodiscard]] ::testing::AssertionResult installed(const ChildResult& result, const Home& home);

// The folder holds nothing (or does not exist): no lock file, no working folder.
[[nodiscard]] ::testing::AssertionResult empty_or_absent(const std::filesystem::path& folder);

// The file holds exactly `bytes`, has mode 0755 and runs as the stand-in launcher with
// status 0.
[[nodiscard]] ::testing::AssertionResult intact_launcher(const std::filesystem::path& appimage, std::string_view bytes);

// The output of a run that failed during the download: the title and the first two status
// lines, then progress lines only.
[[nodiscard]] ::testing::AssertionResult ended_in_download(const std::string& out);

// Starts every run before waiting for any, and returns their results in the same order.
[[nodiscard]] std::vector<ChildResult> run_together(const std::vector<ChildOptions>& runs);

} // namespace corvane::test_support
