#pragma once

#include <cstdio>

#include "core/setup_error.h"

namespace corvane {

enum class MirrorVerdict {
    sound,     // every build-list source named the same build, and it verified
    findings,  // a source failed or named another build, or the chosen build did not verify
};

// What players' installers built alongside would get from the live mirrors, found out the
// installer's own way and written to `report`, one line per step as it ends, with its time:
// each build-list source in the installer's order (its build, or the installer's failure
// text for it), their comparison, then for the build the installer would choose (the first
// source that named one) the size probe and the way it leads to, the download made that way
// and the signature check, and last one verdict line. Nothing is installed and no lock is
// taken; the download goes into a private working folder in the temporary folder
// (WorkDir::create_temporary), removed at the end or on an interrupt, and nothing else is
// written. Fails, before the report starts, only when that folder, the network client or a
// stream for the installer's own status lines cannot be made.
[[nodiscard]] Result<MirrorVerdict> check_mirrors(std::FILE* report);

} // namespace corvane
