/*
 * Streams one response body to disk through a fixed buffer and repeats the entire attempt when any
 * step of it fails. Nothing is carried over between attempts: the request, the file and the byte
 * count all start anew. That is why a failed attempt's file is removed before the next one begins.
 */
#include "install/download/whole_file_download.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/system_error_text.h"
#include "install/download/download_numbers.h"
#include "install/net/http_client.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr std::size_t read_buffer_size = 65536;

Result<> attempt_download(StatusConsole& console, const HttpClient& client, std::string_view address,
                          const std::filesystem::path& path)
{
    HttpResponse response = TRY(client.fetch(address, installer_size_limit, CacheControl::normal));
    const std::optional<std::uint64_t> declared = response.content_length();
    const auto file = create_fresh_file(path);
    if (!file)
        return fail("не создать файл установщика: " + system_error_text(file.error()));

    const auto buffer = std::make_unique<std::byte[]>(read_buffer_size);
    std::uint64_t count = 0;
    for (;;) {
        const auto piece = response.read({buffer.get(), read_buffer_size});
        if (!piece)
            return fail("загрузка оборвалась: " + piece.error().description);
        if (*piece == 0) {
            // The end of the body counts as success only when the count equals the declared
            // length; if the server declared none, the end alone is taken as completion.
            if (declared && count != *declared)
                return fail("загрузка оборвалась на середине");
            return {};
        }
        count += *piece;
        // Checked before the write, so the piece that would take the file past the limit never
        // reaches the disk, even when no length was declared.
        if (count > installer_size_limit)
            return fail("установщик оказался больше допустимого");
        const auto written = write_all(file->borrow(), {reinterpret_cast<const char*>(buffer.get()), *piece});
        if (!written)
            return fail("не записать файл установщика: " + system_error_text(written.error()));
        console.progress(count, declared);
    }
}

} // namespace

Result<> download_whole_file(StatusConsole& console, const HttpClient& client, std::string_view address,
                             const std::filesystem::path& file)
{
    Result<> outcome;
    for (int attempt = 1; attempt <= whole_file_attempts; ++attempt) {
        outcome = attempt_download(console, client, address, file);
        if (outcome)
            return outcome;
        // Done after the last attempt too, before it is decided whether to go on.
        remove_file_quietly(file);
        // No pause for an attempt that the client would refuse anyway.
        if (attempt < whole_file_attempts && !client.may_fetch_after(whole_file_retry_pause))
            return outcome;
        // Skipped after the last attempt, so three failed attempts cost two pauses.
        if (attempt < whole_file_attempts)
            std::this_thread::sleep_for(whole_file_retry_pause);
    }
    return outcome;
}

} // namespace corvane
