// Prints "usable" or "missing" as FuseCheck sees the system, for tests that run it in a
// mount namespace of their own.
#include <cstdio>

#include "platform/appimage/fuse_check.h"

int main()
{
    std::puts(corvane::FuseCheck::usable() ? "usable" : "missing");
    return 0;
}
