/*
 * Prepares programs to run under another user's id: copies them into a folder open to all and puts
 * setpriv, with prlimit if asked, before their arguments.
 */
#include "support/other_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::test_support {

namespace {

constexpr char setpriv[] = "/usr/bin/setpriv";
constexpr char prlimit[] = "/usr/bin/prlimit";

} // namespace

bool OtherUser::available()
{
    return ::geteuid() == 0 && std::filesystem::exists(setpriv) && std::filesystem::exists(prlimit);
}

OtherUser::OtherUser()
{
    if (::chmod(root_.path().c_str(), 0755) != 0)
        throw std::runtime_error("cannot open the folder to other users");
    std::filesystem::create_directory(root_ / "bin");
}

std::string OtherUser::reachable(const std::filesystem::path& program) const
{
    const std::filesystem::path copy = root_ / "bin" / program.filename();
    // A copy already there is used again. Its mode is set explicitly because copy_file carries
    // over the source's, which may shut others out.
    if (!std::filesystem::exists(copy))
        std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy.string();
}

std::vector<std::string> OtherUser::as(uid_t user, std::vector<std::string> argv, ProcessLimit limit)
{
    std::vector<std::string> wrapped = {setpriv, "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                        "--clear-groups"};
    // prlimit comes after setpriv, so it already runs as the new user; lowering a limit needs no
    // privilege, and exec keeps the limit.
    if (limit == ProcessLimit::no_threads)
        wrapped.insert(wrapped.end(), {prlimit, "--nproc=0"});
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

} // namespace corvane::test_support
