#pragma once

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace corvane::test_support {

// Runs `work` on a thread with only `stack_bytes` of stack and waits for it, so that
// recursion as deep as the input crashes the test instead of passing on a large main stack.
inline void run_with_small_stack(std::function<void()> work, std::size_t stack_bytes = 256 * 1024)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, &work);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

} // namespace corvane::test_support
