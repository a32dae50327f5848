#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

// A fresh folder under /tmp (or under `base`), removed with everything in it when the object
// goes.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    TempDir(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// The permission bits of what stands at the path, not following a link; throws when nothing
// does.
[[nodiscard]] mode_t mode_of(const std::filesystem::path& path);

// The lines of a text that start with prefix, prefix removed, in order: for the record that
// the stand-in launcher writes (see fake_appimage.cpp) and the stand-in tools' logs.
[[nodiscard]] std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix);

} // namespace corvane::test_support
