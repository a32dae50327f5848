#pragma once

#include <cstdint>

#include "platform/posix/unique_fd.h"

namespace corvane {

// What the signature check hands the installation: the installer file as it read it, and how
// many bytes it verified. The installation takes these bytes from this descriptor, so what
// is installed is what was checked, whatever happens to the file's name meanwhile.
struct CheckedInstaller {
    UniqueFd file;         // open for reading
    std::uint64_t length;  // bytes from the start of the file that the signature covers
};

} // namespace corvane
