#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "support/child_run.h"

// Networks of a test's own: loopback addresses and ports (443, 53) that no other test and no
// service of the machine shares.
namespace corvane::test_support {

// Whether this process may make network namespaces (root with unshare(1), nsenter(1) and
// ip(8) at hand); the tests that need them skip otherwise.
[[nodiscard]] bool network_namespaces_available();

// A new network namespace with its loopback interface up (all of 127.0.0.0/8 and nothing
// else), held by a sleeping process that ends with this object, and by itself after
// `lifetime`. Servers enter it (FixtureOptions::network_namespace), and so do runs (enter).
class NetworkNamespace {
public:
    explicit NetworkNamespace(std::chrono::seconds lifetime = std::chrono::seconds(300));
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;
    ~NetworkNamespace();

    // The namespace's file, for setns(2) and nsenter(1).
    [[nodiscard]] std::filesystem::path path() const;
    // `run` started inside the namespace.
    [[nodiscard]] ChildOptions enter(ChildOptions run) const;

private:
    pid_t holder_ = -1;
};

} // namespace corvane::test_support
