// download_bench URL OUTPUT_FILE
// Downloads URL the way the installer's download stage does when the server serves ranges:
// the size probe, then four ranges over four connections written straight into OUTPUT_FILE.
// Uses the hosts and roots of the build it is linked with (the test build). Prints the wall
// time in seconds, probe included; exit status 1, with the reason on standard error, when
// the parallel path could not be taken or failed, since the benchmark measures that path.
// Driven by download_bench.sh.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "install/download/download_numbers.h"
#include "install/download/parallel_download.h"
#include "install/download/size_probe.h"
#include "install/net/http_client.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: download_bench URL OUTPUT_FILE\n";
        return 2;
    }
    std::FILE* null_output = std::fopen("/dev/null", "w");
    if (null_output == nullptr) {
        std::cerr << "cannot open /dev/null\n";
        return 2;
    }
    corvane::StatusConsole console(null_output);
    const auto client = corvane::HttpClient::create();
    if (!client) {
        std::cerr << client.error().message << "\n";
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto probed = corvane::probe_size(*client, argv[1]);
    if (!probed || probed->total < corvane::parallel_threshold) {
        std::cerr << "the size probe gave no total of 4 MiB or more\n";
        return 1;
    }
    if (const auto done = corvane::download_in_parallel(console, *client, probed->final_address, probed->total, argv[2]);
        !done) {
        std::cerr << done.error().text << "\n";
        return 1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("%.3f\n", elapsed.count());
    return 0;
}
