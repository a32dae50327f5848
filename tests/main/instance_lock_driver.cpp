// A stand-in for the installer's run, for the lock tests: it prepares the process as the
// installer does, takes the lock, says "held", "not held" or "busy" and keeps the lock for
// the milliseconds given.
//   instance_lock_driver MS
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/process_start.h"
#include "main/instance_lock.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    prepare_process();
    if (argc != 2)
        return 64;
    auto lock = InstanceLock::take();
    std::printf("%s\n", !lock ? "busy" : lock->held() ? "held" : "not held");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[1])));
    return 0;
}
