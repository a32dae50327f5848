// A stand-in for the installer's run, for the lock tests: it prepares the process as the
// installer does, takes the lock, says "taken", "unlocked" or "busy" and keeps the lock for
// the milliseconds given, then releases it. NOW, when given, is the time in seconds since the
// epoch that the lock judges ages against, instead of the wall clock's.
//   instance_lock_driver MS [NOW]
// Under a schedule explorer (tests/support/schedule_shim.cpp) the hold is a step of its own,
// so that the explorer decides when the lock is released.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/file_age.h"
#include "core/process_start.h"
#include "main/instance_lock.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    if (argc != 2 && argc != 3)
        return 64;
    const timespec now = argc == 3 ? timespec {std::stoll(argv[2]), 0} : wall_clock_now();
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
    lock.release();
    return 0;
}
