#pragma once

#include <cstdio>
#include <memory>

#include "core/setup_error.h"

namespace corvane {

// A stream that takes every write and keeps nothing, for a StatusConsole whose lines have no
// place in what the tool shows. It holds no descriptor.
class DiscardingStream {
public:
    // Fails only when memory runs out: "не подготовить проверку: {}" (system error text).
    [[nodiscard]] static Result<DiscardingStream> open();

    [[nodiscard]] std::FILE* get() const { return stream_.get(); }

private:
    struct Closer {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };

    explicit DiscardingStream(std::FILE* stream) : stream_(stream) {}

    std::unique_ptr<std::FILE, Closer> stream_;
};

} // namespace corvane
