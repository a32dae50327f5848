#pragma once

#include <sys/types.h>

#include <set>

namespace corvane::test_support {

// Makes this process, while the object lives, the parent of the orphans its descendants leave
// behind, so that what a killed installer had started (an extraction, a desktop tool, the
// launcher) can be waited for before the test removes the folders they work in.
class OrphanReaper {
public:
    OrphanReaper();
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;
    ~OrphanReaper();

    // This process's children at the moment, orphans or not.
    [[nodiscard]] static std::set<pid_t> children();

    // Waits for every child not in `own` (children taken before the runs started) to end.
    static void wait_for_orphans(const std::set<pid_t>& own);
};

} // namespace corvane::test_support
