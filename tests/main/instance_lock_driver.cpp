// A stand-in for the installer's run, for the lock tests: it prepares the process as the
// installer does, takes the lock, says "taken", "unlocked" or "busy" and keeps the lock for
// the milliseconds given, then releases it.
//   instance_lock_driver MS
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
    if (argc != 2)
        return 64;
    InstanceLock lock = InstanceLock::take(wall_clock_now());
    const char* said = lock.outcome() == LockOutcome::taken      ? "taken"
                       : lock.outcome() == LockOutcome::unlocked ? "unlocked"
                                                                 : "busy";
    std::printf("%s\n", said);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[1])));
    lock.release();
    return 0;
}
