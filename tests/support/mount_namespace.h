#pragma once

#include <string>
#include <string_view>

#include "support/child_run.h"

// Runs that see mounts of their own: a full disk or a read-only home without touching the
// machine's own mounts.
namespace corvane::test_support {

// Whether this process may make mount namespaces (root with unshare(1) at hand); the tests
// that need them skip otherwise.
[[nodiscard]] bool mount_namespaces_available();

// `run` inside a new mount namespace whose mounts do not propagate: the shell commands
// `prepare` run first (a failure ends the run with status 125 before the program starts), then
// the program, then the shell commands `afterwards`, while the mounts still stand. The
// namespace and its mounts end with the run, whose status is the program's.
[[nodiscard]] ChildOptions in_mount_namespace(ChildOptions run, std::string_view prepare,
                                              std::string_view afterwards = "");

// `text` as one word for the shell.
[[nodiscard]] std::string shell_word(std::string_view text);

} // namespace corvane::test_support
