// A stand-in for the installer's run, for the lock tests: it prepares the process as the
// installer does, takes the lock, says "taken", "unlocked" or "busy" and keeps the lock for
// the milliseconds given, trying its flock once more after them as a run does after each
// stage, then releases it. The lock judges ages against the wall clock, or AHEAD seconds ahead
// of it, as a run started that much later would.
//   instance_lock_driver MS [AHEAD]
// Under a schedule explorer (tests/support/schedule_shim.cpp) the hold is a step of its own,
// so that the explorer decides when the lock is released.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/file_age.h"
#include "core/instance_lock/instance_lock.h"
#include "core/process_preparation.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    if (argc != 2 && argc != 3)
        return 64;
    timespec now = wall_clock_now();
    if (argc == 3)
        now.tv_sec += std::stoll(argv[2]);
    InstanceLock lock = InstanceLock::take(now);
    const char* said = lock.outcome() == LockOutcome::taken      ? "taken"
                       : lock.outcome() == LockOutcome::unlocked ? "unlocked"
                                                                 : "busy";
    std::printf("%s\n", said);
    std::fflush(stdout);
    using Point = void (*)(const char*);
    if (const auto hold = reinterpret_cast<Point>(::dlsym(RTLD_DEFAULT, "corvane_schedule_point")))
        hold(said);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[1])));
    lock.try_again();
    lock.release();
    return 0;
}
