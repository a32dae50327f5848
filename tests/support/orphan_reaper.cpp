/*
 * Finds this process's children by reading /proc and waits, pass after pass, until only those the
 * caller names are left.
 */
#include "support/orphan_reaper.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::test_support {

OrphanReaper::OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

OrphanReaper::~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

std::set<pid_t> OrphanReaper::children()
{
    std::set<pid_t> found;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ended since the listing gives an empty line, which the check for ')'
        // below skips.
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // "pid (comm) state ppid …", where comm may hold blanks and parentheses.
        const std::size_t comm_end = stat.rfind(')');
        if (comm_end == std::string::npos || comm_end + 4 >= stat.size())
            continue;
        // In "42 (a b) S 7" the last ')' is at 7, so the parent's number starts at 7 + 4 = 11.
        if (std::atoi(stat.c_str() + comm_end + 4) == self)
            found.insert(std::atoi(name.c_str()));
    }
    return found;
}

void OrphanReaper::wait_for_orphans(const std::set<pid_t>& own)
{
    // An orphan that ends may leave children that pass to this process in turn, so the list is
    // taken anew until a pass waits for nothing.
    for (;;) {
        bool waited = false;
        for (const pid_t child : children()) {
            if (own.contains(child))
                continue;
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            waited = true;
        }
        if (!waited)
            return;
    }
}

} // namespace corvane::test_support
