/*
 * Gives tests a throwaway folder tied to an object's lifetime and helpers for the files in it; a
 * failed folder creation or mode lookup throws, while a file that cannot be opened for reading
 * gives an empty string.
 */
#include "support/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane::test_support {

TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(const std::filesystem::path& base)
{
    // mkdtemp replaces the six X's in place, so the buffer must be writable and holds the real
    // name afterwards.
    std::string pattern = (base / "corvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Tests make folders read-only on purpose; give write access back before removing.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the symlink test chmod would reach a folder
        // outside the tree. The iterator yields a folder before entering it, so access is back in
        // time.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throw std::runtime_error("no such path: " + path.string());
    // Drops the file type bits: a regular file's 0100755 becomes 0755.
    return info.st_mode & 07777;
}

std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the text's size: for "env:A\nfd1:B" the ends are 5
        // and 11, then start is 12 and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with(prefix))
            lines.emplace_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

} // namespace corvane::test_support
