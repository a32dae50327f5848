#pragma once

#include <signal.h>

// For a test that uses the HTTP client in its own process: what the programs that use it do
// at their start (prepare_process) and the client needs, SIGPIPE ignored. An older libcurl
// (7.74 does) writes to its TLS connections through OpenSSL's own socket writes, which raise
// it once the server has gone.
namespace corvane::test_support {

inline const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

} // namespace corvane::test_support
