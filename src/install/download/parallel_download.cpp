#include "install/download/parallel_download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

#include "core/system_error_text.h"
#include "core/text_format.h"
#include "install/download/content_range.h"
#include "install/download/download_numbers.h"
#include "install/net/http_client.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr std::size_t worker_buffer_size = 262144;
constexpr auto poll_interval = std::chrono::milliseconds(100);

// What the workers share with the main thread for one attempt. The main thread owns it and
// outlives every worker.
struct ParallelState {
    ParallelState(BorrowedFd file, const HttpClient& http, std::string url, std::uint64_t size)
        : fd(file), client(http), address(std::move(url)), total(size)
    {
    }

    BorrowedFd fd;
    const HttpClient& client;
    std::string address;
    std::uint64_t total;  // as the size probe learnt it
    std::atomic<std::uint64_t> finished_chunks = 0;
    std::atomic<std::uint64_t> received_bytes = 0;
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    // Released once per ended chunk: the main thread's pause between two progress reports
    // ends early then, so that the attempt does not idle for up to a whole interval after
    // its last chunk (on a fast mirror that is a percent of the download time).
    std::counting_semaphore<> chunk_ended {0};

    void record_failure(std::string text)
    {
        std::lock_guard guard(failures_mutex);
        failures.push_back(std::move(text));
    }
};

Result<> fetch_chunk(ParallelState& state, ChunkRange chunk)
{
    FetchedResponse fetched = TRY(state.client.fetch(state.address, installer_size_limit, CacheControl::normal,
                                                     ByteRange{chunk.first, chunk.last}));
    // The answer must be the bytes asked for, of the file the probe measured: a server that
    // ignores the offset or serves another file would otherwise fill the chunk wrongly.
    const std::optional<std::string> field = fetched.response.header("Content-Range");
    const std::optional<ContentRange> answered = field ? content_range(*field) : std::nullopt;
    if (fetched.response.status() != 206 || answered != ContentRange {chunk.first, chunk.last, state.total})
        return fail("сервер перестал отдавать файл по частям");
    const std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[worker_buffer_size]);
    if (!buffer)
        return fail("не записать файл установщика: " + system_error_text(ENOMEM));
    std::uint64_t position = chunk.first;
    const std::uint64_t end = chunk.last + 1;
    for (;;) {
        const auto piece = fetched.response.read({buffer.get(), worker_buffer_size});
        if (!piece)
            return fail("загрузка оборвалась: " + piece.error().description);
        if (*piece == 0) {
            if (position != end)
                return fail("часть файла пришла не целиком");
            return {};
        }
        if (position + *piece > end)
            return fail("сервер прислал больше запрошенного");
        const auto written = write_at(state.fd, {buffer.get(), *piece}, position);
        if (!written)
            return fail("не записать файл установщика: " + system_error_text(written.error()));
        if (*written != *piece)
            return fail("файл записался не полностью");
        state.received_bytes.fetch_add(*piece);
        position += *piece;
    }
}

void run_worker(ParallelState& state, ChunkRange chunk)
{
    if (auto outcome = fetch_chunk(state, chunk); !outcome)
        state.record_failure(std::move(outcome.error().message));
    state.finished_chunks.fetch_add(1);
    state.chunk_ended.release();
}

} // namespace

std::vector<ChunkRange> split_into_chunks(std::uint64_t total)
{
    const std::uint64_t size = total / chunk_count + (total % chunk_count != 0);
    std::vector<ChunkRange> chunks;
    for (std::uint64_t i = 0; i < chunk_count; ++i) {
        const std::uint64_t first = i * size;
        const std::uint64_t last = std::min(total, (i + 1) * size) - 1;
        if (total > 0 && first <= last)
            chunks.push_back({first, last});
    }
    return chunks;
}

std::expected<void, ParallelFailure> download_in_parallel(StatusConsole& console, const HttpClient& client,
                                                          const url::Url& address, std::uint64_t total,
                                                          const std::filesystem::path& file)
{
    auto opened = create_fresh_file(file);
    if (!opened)
        return std::unexpected(ParallelFailure{"не создать файл установщика: " + system_error_text(opened.error())});
    const UniqueFd fd = std::move(*opened);
    if (const auto sized = set_length(fd.borrow(), total); !sized)
        return std::unexpected(ParallelFailure{"не разметить файл установщика: " + system_error_text(sized.error())});

    const std::vector<ChunkRange> chunks = split_into_chunks(total);
    ParallelState state(fd.borrow(), client, address.href(), total);
    std::vector<std::thread> workers;
    workers.reserve(chunks.size());
    for (const ChunkRange chunk : chunks) {
        // A worker that cannot be started counts as a failed chunk; no exception may leave
        // here while the workers already started are still running.
        int start_error = 0;
        try {
            workers.emplace_back(run_worker, std::ref(state), chunk);
        } catch (const std::system_error& error) {
            start_error = error.code().value();
        } catch (const std::bad_alloc&) {
            start_error = ENOMEM;
        }
        if (start_error != 0) {
            state.record_failure("не запустить поток загрузки: " + system_error_text(start_error));
            state.finished_chunks.fetch_add(1);
        }
    }
    while (state.finished_chunks.load() < chunks.size()) {
        console.progress(state.received_bytes.load(), total);
        (void)state.chunk_ended.try_acquire_for(poll_interval);
    }
    for (std::thread& worker : workers)
        worker.join();

    if (!state.failures.empty())
        return std::unexpected(ParallelFailure{state.failures.front()});
    if (state.received_bytes.load() != total)
        return std::unexpected(ParallelFailure{format_text(
            "скачано {} байт из {}", {std::to_string(state.received_bytes.load()), std::to_string(total)})});
    console.progress(total, total);
    return {};
}

} // namespace corvane
