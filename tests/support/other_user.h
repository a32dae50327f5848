#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace corvane::test_support {

enum class ProcessLimit { none, no_threads };

// Programs run as a user other than the test's, through setpriv(1) (and prlimit(1) to take
// threads away). Such a user may not enter the checkout (a clone in a folder of mode 0700),
// so what it runs is first copied into a folder of this object's that every user can enter.
class OtherUser {
public:
    static constexpr uid_t first = 65533;
    static constexpr uid_t second = 65534;

    // Whether the test can act as other users: it runs as root and has setpriv and prlimit.
    [[nodiscard]] static bool available();

    OtherUser();

    // The folder open to every user (mode 0755), for homes and shared folders of the test.
    [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }

    // A copy of the program that every user may run, made once per program.
    [[nodiscard]] std::string reachable(const std::filesystem::path& program) const;

    // argv run as `user`, with its own group and no other, and with RLIMIT_NPROC at 0 when
    // `limit` says so. The program (argv[0]) must be reachable.
    [[nodiscard]] static std::vector<std::string> as(uid_t user, std::vector<std::string> argv,
                                                     ProcessLimit limit = ProcessLimit::none);

private:
    TempDir root_;
};

} // namespace corvane::test_support
