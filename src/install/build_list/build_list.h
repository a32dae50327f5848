#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/build_list/build_entry.h"
#include "install/net/http_client.h"

namespace corvane {

// The maker's list of current builds, published at three addresses: the storage host's
// /v2/install.json and /v2/latest.json, then the site host's /launcher/v2/install.json.
namespace BuildList {
// Prints "Ищем последнюю версию…" and tries the three sources in order; the first that
// yields an entry for linux-x86_64 wins and the later ones are not contacted. When all
// fail, the message is the three sources' messages joined with "; ".
[[nodiscard]] Result<BuildEntry> find_build(StatusConsole& console, const HttpClient& client);

// The three sources' addresses, in the order find_build tries them.
[[nodiscard]] std::vector<std::string> source_addresses();

// One source as find_build tries it: fetched without cache, at most build_list_size_limit
// bytes of its body read (build_list_numbers.h), then read_fetched_body. Fails with the text
// that find_build joins for this source: the fetch's, "не прочитать ответ {}: {}" ({} =
// address, the client's description) or the reader's.
[[nodiscard]] Result<BuildEntry> read_source(const HttpClient& client, std::string_view address);

// Reads the body of a build list as fetched from source_address: bytes that are not
// valid UTF-8 fail with "не прочитать ответ {}: stream did not contain valid UTF-8"
// ({} = source_address); valid text goes on as in read_entry.
[[nodiscard]] Result<BuildEntry> read_fetched_body(std::string_view source_address, std::string_view body);

// Reads one build-list document (valid UTF-8 text): strict JSON, a version that is not
// empty after trimming white space and every leading "v", the linux-x86_64 build with
// a url and a signature, and a url that passes the address policy.
[[nodiscard]] Result<BuildEntry> read_entry(std::string_view document);
} // namespace BuildList

} // namespace corvane
