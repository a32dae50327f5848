/*
 * Runs a Python HTTPS server and proxy as a child process for a test and reads back what they
 * logged. The constructor settles the certificate, writes the replies and settings to a JSON file,
 * forks, and returns once the child has reported its two ports. From then on the two sides share
 * just the log files in the fixture's folder and a control pipe, until stop() ends the child. The
 * remaining helpers build replies, read a certificate's expiry and change environment variables
 * for a scope.
 */
#include "support/https_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/child_run.h"
#include "test_paths.h"

namespace corvane::test_support {

namespace {

// Bodies and header values may hold arbitrary bytes, while a JSON string has to be valid UTF-8, so
// they travel as hex digits: "\r\n" becomes "0d0a".
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xff would be negative and index in
        // front of the digits.
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Keys for optional behaviour are written just when the reply asks for it, so the script has to
// treat a missing key as its default. Header names stay plain text; values and the body go through
// hex().
nlohmann::json reply_json(const FixtureReply& reply)
{
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : reply.headers)
        headers.push_back({name, hex(value)});
    nlohmann::json interim = nlohmann::json::array();
    for (const InterimHead& head : reply.interim) {
        nlohmann::json fields = nlohmann::json::array();
        for (const auto& [name, value] : head.headers)
            fields.push_back({name, hex(value)});
        interim.push_back({head.status, fields});
    }
    nlohmann::json out = {
        {"status", reply.status}, {"headers", headers}, {"interim", interim}, {"body", hex(reply.body)}};
    if (!reply.file.empty()) {
        out["file"] = reply.file.string();
        // "ranges" is a boolean for the two plain answers and a string for the three odd ones, and
        // it is written along with "file" alone.
        switch (reply.ranges) {
        case RangeAnswer::whole_file: out["ranges"] = false; break;
        case RangeAnswer::as_asked: out["ranges"] = true; break;
        case RangeAnswer::from_start: out["ranges"] = "from_start"; break;
        case RangeAnswer::other_total: out["ranges"] = "other_total"; break;
        case RangeAnswer::other_first: out["ranges"] = "other_first"; break;
        }
    }
    // omit_length wins when a declared length is set too.
    if (reply.omit_length)
        out["length"] = "none";
    else if (reply.declared_length)
        out["length"] = *reply.declared_length;
    switch (reply.end) {
    case ConnectionEnd::automatic: break;
    case ConnectionEnd::keep: out["end"] = "keep"; break;
    case ConnectionEnd::close: out["end"] = "close"; break;
    case ConnectionEnd::reset: out["end"] = "reset"; break;
    }
    out["head_delay_ms"] = reply.head_delay.count();
    out["body_delay_ms"] = reply.body_delay.count();
    if (reply.stall_at) {
        out["stall_at"] = *reply.stall_at;
        out["stall_ms"] = reply.stall.count();
    }
    if (reply.drip > std::chrono::milliseconds(0))
        out["drip_ms"] = reply.drip.count();
    if (reply.gather > 0)
        out["gather"] = reply.gather;
    return out;
}

// Reads the log from its start on every call. A missing or empty file gives no entries, and a line
// that is not complete JSON makes parse throw.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path)
{
    std::vector<nlohmann::json> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
}

// Header names compare without regard to case, so "location" finds "Location". tolower needs the
// unsigned cast, as its behaviour is undefined for negative values other than EOF.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string versions_text(TlsVersions versions)
{
    switch (versions) {
    case TlsVersions::any: return "any";
    case TlsVersions::up_to_1_2: return "up to 1.2";
    case TlsVersions::only_1_1: return "only 1.1";
    }
    return "any";
}

// The stem shared by a certificate and its private key in the keys folder: "server" stands for
// server.pem and server.key.
std::string certificate_name(ServerCertificate certificate)
{
    switch (certificate) {
    case ServerCertificate::test_hosts: return "server";
    case ServerCertificate::untrusted_issuer: return "untrusted-server";
    case ServerCertificate::other_host: return "other-name-server";
    case ServerCertificate::short_root: return "short-root-server";
    }
    return "server";
}

// Reads the server's "<server port> <proxy port>" line, waiting at most 20 seconds.
std::string read_port_line(int fd)
{
    std::string line;
    // A pipe may deliver the line in parts, so reading goes on until the newline has come.
    while (line.find('\n') == std::string::npos) {
        pollfd polled {fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, 20000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw std::runtime_error("the HTTPS fixture did not start");
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // 0 means that no write end is open any more, as when the child exits early. That works
        // because the constructor closes its own copy of the write end before it calls this.
        if (got <= 0)
            throw std::runtime_error("the HTTPS fixture ended while starting");
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

} // namespace

FixtureReply ok_reply(std::string body)
{
    FixtureReply reply;
    reply.body = std::move(body);
    return reply;
}

FixtureReply status_reply(int status)
{
    FixtureReply reply;
    reply.status = status;
    return reply;
}

FixtureReply redirect_reply(int status, std::string location)
{
    FixtureReply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// A repeated field gives one value per occurrence, in logged order; an absent one gives an empty
// list.
std::vector<std::string> LoggedRequest::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const auto& [field, value] : headers) {
        if (same_name(field, name))
            found.push_back(value);
    }
    return found;
}

HttpsFixture::HttpsFixture(FixtureOptions options)
{
    const std::filesystem::path keys = test_paths::keys;
    std::filesystem::path key = keys / (certificate_name(options.certificate) + ".key");
    certificate_ = keys / (certificate_name(options.certificate) + ".pem");
    // A certificate with a lifetime is issued afresh into the fixture's own folder. Both the
    // certificate and the key are then replaced, as they must match, so options.certificate no
    // longer has an effect on what is served.
    if (options.certificate_lifetime) {
        ChildOptions issue;
        issue.argv = {std::string(test_paths::fixture) + "/make-test-keys", "--server", keys.string(),
                      std::to_string(options.certificate_lifetime->count()), folder_.path().string(),
                      test_paths::storage_host, test_paths::site_host};
        if (options.certificate_common_name)
            issue.argv.push_back(*options.certificate_common_name);
        if (const ChildResult issued = run_child(issue); issued.exit_code() != 0)
            throw std::runtime_error("the test CA did not issue a certificate: " + issued.err);
        certificate_ = folder_ / "server.pem";
        key = folder_ / "server.key";
    }
    // The server's own certificate goes first, where a PEM chain needs it and where
    // certificate_not_after() reads; the cross certificate follows it in the same file.
    if (options.sends_stale_cross) {
        const std::filesystem::path served = folder_ / "served-with-cross.pem";
        write_file(served, read_file(certificate_) + read_file(keys / "stale-cross.pem"));
        certificate_ = served;
    }
    // Each target maps to a list of replies, kept in the order the test gave them.
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& [target, replies] : options.routes) {
        nlohmann::json list = nlohmann::json::array();
        for (const FixtureReply& reply : replies)
            list.push_back(reply_json(reply));
        routes[target] = list;
    }
    nlohmann::json config = {
        {"certificate", certificate_.string()},
        {"key", key.string()},
        {"tls", versions_text(options.server_tls)},
        {"hosts", {test_paths::storage_host, test_paths::site_host}},
        {"request_log", (folder_ / "requests.jsonl").string()},
        {"connect_log", (folder_ / "connects.jsonl").string()},
        {"max_lifetime", options.max_lifetime.count()},
        {"address", options.address},
        {"port", options.port},
        {"routes", routes},
    };
    // https_proxy_ also decides the scheme that proxy_url() returns.
    if (options.proxy_tls) {
        https_proxy_ = true;
        config["proxy_tls"] = versions_text(*options.proxy_tls);
        config["proxy_certificate"] = (keys / "proxy.pem").string();
        config["proxy_key"] = (keys / "proxy.key").string();
    }
    write_file(folder_ / "config.json", config.dump());
    write_file(folder_ / "requests.jsonl", "");
    write_file(folder_ / "connects.jsonl", "");

    // control becomes the child's standard input and ports its standard output. O_CLOEXEC keeps
    // the original descriptors out of executed programs, while the copies dup2 makes in the child
    // stay open.
    int control[2];
    int ports[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(ports, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Both strings are built before the fork, so the child need not allocate memory, which could
    // deadlock if another thread held the allocator's lock at that moment.
    const std::string script = std::string(test_paths::fixture) + "/https_fixture.py";
    const std::string config_path = (folder_ / "config.json").string();
    // Opened before the fork, so that a failure can be thrown to the test instead of ending the
    // child.
    const int network =
        options.network_namespace ? ::open(options.network_namespace->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (options.network_namespace && network < 0)
        throw std::runtime_error("cannot open " + options.network_namespace->string());
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Just the child changes its network namespace; the test process stays in its own. Failing
        // here or in execvp ends the child through _exit, without the parent's exit handlers, and
        // the parent sees it as the end of the ports pipe.
        if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::dup2(control[0], 0);
        ::dup2(ports[1], 1);
        const char* argv[] = {"python3", script.c_str(), config_path.c_str(), nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (network >= 0)
        ::close(network);
    ::close(control[0]);
    ::close(ports[1]);
    control_fd_ = control[1];
    std::string line;
    try {
        line = read_port_line(ports[0]);
    } catch (...) {
        ::close(ports[0]);
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be ended here.
        stop();
        throw;
    }
    ::close(ports[0]);
    std::istringstream fields(line);
    // The line "40001 40002" gives server port 40001 and proxy port 40002; a field that is not a
    // number leaves its port at 0.
    unsigned server_port = 0;
    unsigned proxy_port = 0;
    fields >> server_port >> proxy_port;
    server_port_ = static_cast<std::uint16_t>(server_port);
    proxy_port_ = static_cast<std::uint16_t>(proxy_port);
}

HttpsFixture::~HttpsFixture() { stop(); }

// May run more than once, since both members go back to -1. The check on pid_ matters: kill with
// -1 would signal every process the user may signal.
void HttpsFixture::stop()
{
    if (control_fd_ >= 0) {
        ::close(control_fd_);
        control_fd_ = -1;
    }
    if (pid_ > 0) {
        // Its logs are written line by line, so nothing is lost by not waiting for it.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string HttpsFixture::proxy_url() const
{
    return (https_proxy_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(proxy_port_);
}

// Sets both spellings, as programs differ in which they read. The empty optionals mean "unset", so
// that a NO_PROXY or ALL_PROXY of the machine cannot steer requests past this proxy. The map has
// the form ScopedEnvironment takes.
std::map<std::string, std::optional<std::string>> HttpsFixture::proxy_environment() const
{
    return {
        {"HTTPS_PROXY", proxy_url()}, {"https_proxy", proxy_url()}, {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},  {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
    };
}

std::vector<LoggedRequest> HttpsFixture::requests() const
{
    // A snapshot of what is logged so far. at() throws when an entry lacks a field, so a change in
    // the script's log format fails loudly.
    std::vector<LoggedRequest> requests;
    for (const nlohmann::json& entry : read_json_lines(folder_ / "requests.jsonl")) {
        LoggedRequest request;
        request.method = entry.at("method");
        request.target = entry.at("target");
        request.host = entry.at("host");
        for (const auto& field : entry.at("headers"))
            request.headers.emplace_back(field.at(0), field.at(1));
        request.connection = entry.at("connection");
        request.alpn = entry.at("alpn");
        request.resumed = entry.at("resumed");
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<LoggedConnect> HttpsFixture::connects() const
{
    std::vector<LoggedConnect> connects;
    for (const nlohmann::json& entry : read_json_lines(folder_ / "connects.jsonl"))
        connects.push_back({entry.at("method"), entry.at("target"), entry.at("allowed")});
    return connects;
}

// Reads the first certificate in the file; later ones in a chain are ignored.
std::chrono::sys_seconds certificate_not_after(const std::filesystem::path& pem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pem.c_str(), "r"), &BIO_free);
    if (!file)
        throw std::runtime_error("cannot open " + pem.string());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr),
                                                                  &X509_free);
    std::tm time {};
    if (!certificate || ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &time) != 1)
        throw std::runtime_error("no certificate in " + pem.string());
    // Certificate times are in UTC, hence timegm; mktime would shift the result by the local time
    // zone.
    return std::chrono::sys_seconds(std::chrono::seconds(::timegm(&time)));
}

// Changes the whole process, so no other thread should use the environment meanwhile, and nested
// objects have to end in reverse order to restore the right values.
ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& changes)
{
    for (const auto& [name, value] : changes) {
        const char* old = ::getenv(name.c_str());
        // Copied before the change, because setenv and unsetenv may invalidate the pointer from
        // getenv. An empty optional records that the variable was unset, which differs from being
        // set to "".
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

} // namespace corvane::test_support
