#pragma once

// The messages between a process under schedule_shim.cpp and the controller that orders its
// steps (schedule_explorer.h), one SOCK_SEQPACKET message each, as text:
//
//   process → controller                 controller → process
//   "hello PID"                          (nothing; the next message is a step)
//   "step CALL FLAGS DEV INO TARGET…"    "go ADVANCE_NS": make the call, the monotonic clock
//                                        moved on by ADVANCE_NS first
//   "done RESULT ERRNO DEV INO MODE"     after a call that looks at a file (stat, lstat, fstat,
//                                        fstatat, statx) "ok INO": INO, when not 0, stands for
//                                        the file's inode number in what the call returns;
//                                        after any other call, nothing
//   "point TEXT"                         "go ADVANCE_NS"
// and from a zygote (CORVANE_SCHEDULE_ZYGOTE):
//   "zygote PID"                         "fork", then one NAME=VALUE a line
//   "forked PID"                         the next "fork", or the end of the connection
//
// In a step, TARGET is the path the call names (two for a rename or a link), or the path a
// descriptor was opened with, and DEV and INO describe the file of the descriptor the call works
// on (also through /proc/self/fd), or are 0. In "done", DEV, INO and MODE describe the file the
// call looked at or opened, or are 0. A point is a step of the program's own, which it makes by
// calling the shim's extern "C" void corvane_schedule_point(const char* text).
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::test_support::schedule_protocol {

inline constexpr std::size_t largest_message = 8192;

// The calls after which the process waits for "ok INO".
[[nodiscard]] inline bool looks_at_file(std::string_view call)
{
    return call == "stat" || call == "lstat" || call == "fstat" || call == "fstatat" || call == "statx";
}

struct Done {
    long result = 0;
    int error = 0;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    unsigned mode = 0;
};

[[nodiscard]] inline std::string done_message(const Done& done)
{
    char text[160];
    std::snprintf(text, sizeof text, "done %ld %d %llu %llu %u", done.result, done.error, done.dev, done.ino,
                  done.mode);
    return text;
}

[[nodiscard]] inline bool parse_done(std::string_view message, Done& done)
{
    const std::string text(message);
    return std::sscanf(text.c_str(), "done %ld %d %llu %llu %u", &done.result, &done.error, &done.dev, &done.ino,
                       &done.mode)
        == 5;
}

} // namespace corvane::test_support::schedule_protocol
