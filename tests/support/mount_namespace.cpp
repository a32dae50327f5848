/*
 * Wraps a command line so that it runs under unshare(1) with private mounts, between shell
 * commands that prepare and follow it.
 */
#include "support/mount_namespace.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

namespace corvane::test_support {

namespace {

constexpr char unshare_tool[] = "/usr/bin/unshare";

} // namespace

bool mount_namespaces_available()
{
    if (::geteuid() != 0 || !std::filesystem::exists(unshare_tool))
        return false;
    ChildOptions probe;
    probe.argv = {unshare_tool, "--mount", "--propagation", "private", "--", "/bin/true"};
    // A trial run, because even root can be refused a new namespace, for instance in a container.
    return run_child(probe).exit_code() == 0;
}

ChildOptions in_mount_namespace(ChildOptions run, std::string_view prepare, std::string_view afterwards)
{
    // The subshell stops at the first failing command; its mounts stay, being the namespace's.
    const std::string script = "(\nset -e\n" + std::string(prepare) + "\n) || exit 125\n\"$@\"\nstatus=$?\n"
                               + std::string(afterwards) + "\nexit $status\n";
    // The last "sh" becomes $0, so the program and its arguments arrive unchanged as "$@" without
    // quoting.
    std::vector<std::string> argv = {unshare_tool, "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                     script, "sh"};
    argv.insert(argv.end(), run.argv.begin(), run.argv.end());
    run.argv = std::move(argv);
    return run;
}

std::string shell_word(std::string_view text)
{
    std::string word = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the word is closed, given \'
        // and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

} // namespace corvane::test_support
