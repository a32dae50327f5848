#include "publish/discarding_stream.h"

#include <stdio.h>
#include <sys/types.h>

#include <cerrno>

#include "core/system_error_text.h"

namespace corvane {

namespace {

ssize_t discard(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }

} // namespace

Result<DiscardingStream> DiscardingStream::open()
{
    cookie_io_functions_t functions {};
    functions.write = discard;
    // A stream of functions needs no file; making one fails only for want of memory.
    std::FILE* stream = ::fopencookie(nullptr, "w", functions);
    if (stream == nullptr)
        return fail("не подготовить проверку: " + system_error_text(ENOMEM));
    return DiscardingStream(stream);
}

} // namespace corvane
