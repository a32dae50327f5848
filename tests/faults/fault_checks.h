#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_run.h"
#include "support/published_build.h"

// What every fault test checks after a run, and how it starts several runs at once.
namespace corvane::testing {

inline constexpr char title_line[] = "Corvane Launcher — установка\n";
inline constexpr char find_status[] = "Ищем последнюю версию…\n";
inline constexpr char download_status[] = "Скачиваем Corvane Launcher 3.1.4…\n";

// The folder holds nothing (or does not exist): no lock file, no working folder.
[[nodiscard]] ::testing::AssertionResult empty_or_absent(const std::filesystem::path& folder);

// The file holds exactly `bytes`, has mode 0755 and runs as the stand-in launcher with
// status 0.
[[nodiscard]] ::testing::AssertionResult intact_launcher(const std::filesystem::path& appimage, std::string_view bytes);

// The output of a run that failed during the download: the title and the first two status
// lines, then progress lines only.
[[nodiscard]] ::testing::AssertionResult ended_in_download(const std::string& out);

// One server per publication, all started at the same time (each takes a while to start).
[[nodiscard]] std::vector<std::unique_ptr<PublishedBuild>> publish_together(const std::vector<Publication>& publications);

// Starts every run before waiting for any, and returns their results in the same order.
[[nodiscard]] std::vector<ChildResult> run_together(const std::vector<ChildOptions>& runs);

} // namespace corvane::testing
