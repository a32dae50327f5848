#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "install/build_list/build_entry.h"
#include "install/download/size_probe.h"
#include "install/net/http_types.h"
#include "install/net/transfer_watch.h"
#include "publish/certificate_expiry.h"

namespace corvane {

// The check's own bounds, so that a release pipeline gets its answer in minutes: the
// installer itself waits up to two hours for each response and each piece of a body. The
// deadline lets a 1 GiB build come at 1 MiB/s (about 8 Mbit/s) with minutes to spare; the
// floor cuts a stalled or dripping transfer and leaves a slow one alone.
struct CheckRules {
    std::chrono::seconds deadline = std::chrono::minutes(20);
    SpeedFloor speed_floor {1024, std::chrono::seconds(30)};
};

// A step that was not run, since an earlier one was cut short.
struct NotRun {};

// The records of the mirror check's steps: what each asked, what it found and how long it
// took. Its report, as text or as JSON, is made from them alone.

struct StartRecord {};

struct SourceRecord {
    std::string address;
    // The build it named, the installer's failure text, or the rule that cut it.
    std::variant<BuildEntry, std::string, CutRule, NotRun> answer;
};

// How a build that a source names differs from the chosen one, text by text.
struct BuildDifference {
    std::optional<std::pair<std::string, std::string>> version;  // (named, chosen)
    std::optional<std::pair<std::string, std::string>> url;
    std::optional<std::uint64_t> signature_from;  // the first character that differs, from 1
};

struct ComparisonRecord {
    struct Differs {
        std::string address;  // of the source that names another build
        BuildDifference difference;
    };
    struct Agree {
        bool every_source_named_one;
    };
    struct NoneNamed {};
    std::variant<Differs, Agree, NoneNamed, NotRun> found;
};

struct ProbeRecord {
    struct Probed {
        SizeProbe probe;
        bool in_parts;
    };
    std::string address;
    std::variant<Probed, CutRule, NotRun> found;
};

struct DownloadRecord {
    struct Downloaded {
        bool in_parts;
        std::optional<std::string> parts_failure;  // why the four-part attempt gave way to a whole download
        std::uint64_t bytes;
    };
    std::string address;
    // What came, the failure's text, or the rule that cut it.
    std::variant<Downloaded, std::string, CutRule, NotRun> found;
};

struct SignatureRecord {
    // The bytes verified, or the failure's text.
    std::variant<std::uint64_t, std::string, NotRun> found;
};

struct CertificateRecord {
    std::string host;
    ConnectionRoute route;
    // The chain's judgement, or, at another address of the host, the failure's text or the
    // rule that cut the request.
    std::variant<ChainJudgement, std::string, CutRule> found;
};

struct AddressesRecord {
    // The addresses of a host that no connection reached and that the check did not reach
    // either: the connection's own address was missing from every resolution of the name.
    struct NotChecked {
        std::string connection_address;
        std::vector<std::string> addresses;
    };
    std::string host;
    // Why the name gave no addresses (the resolver's words, or the deadline), or those left.
    std::variant<std::string, CutRule, NotChecked> found;
};

struct VerdictRecord {
    std::optional<std::string> version;  // the build players get, when nothing was found
    int findings;
};

struct CheckRecord {
    enum class Outcome {
        ok,
        finding,
        cut,      // a step cut short by the deadline or the speed floor: a finding too
        not_run,  // a step after a cut
    };

    Outcome outcome;
    std::optional<std::chrono::nanoseconds> time;  // how long the step took, when it ran and that counts
    std::variant<StartRecord, SourceRecord, ComparisonRecord, ProbeRecord, DownloadRecord, SignatureRecord,
                 CertificateRecord, AddressesRecord, VerdictRecord>
        step;
};

} // namespace corvane
