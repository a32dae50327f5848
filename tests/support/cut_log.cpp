/*
 * Reads the shim's log into records and picks from them the points where later runs can be cut.
 * before_cut() and cut_record() return views into the caller's records, which must outlive them,
 * while cut_points() returns copies. CutPoint::setting() then writes a point in the form the shim
 * reads back.
 */
#include "support/cut_log.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace corvane::test_support {

namespace {

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    // Empty fields are kept, so that "a\t\tb" gives "a", "" and "b" and the later fields hold
    // their places.
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::string unless_dash(const std::string& field) { return field == "-" ? std::string() : field; }

} // namespace

std::vector<CutRecord> read_cut_log(const std::filesystem::path& log)
{
    std::ifstream in(log);
    std::vector<CutRecord> records;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = fields_of(line);
        if (fields.size() != 11)
            throw std::runtime_error("cut log " + log.string() + ": not a record: " + line);
        CutRecord record;
        record.pid = std::stoi(fields[0]);
        if (fields[1] != "-")
            record.point = std::stol(fields[1]);
        record.op = fields[2];
        record.error = std::stoi(fields[3]);
        record.inode = std::stoul(fields[4]);
        // Read in base 8, as the shim prints it: "755" becomes 0755, not decimal 755.
        record.mode = static_cast<mode_t>(std::stoul(fields[5], nullptr, 8));
        record.bytes = std::stoul(fields[6]);
        record.key = unless_dash(fields[7]);
        record.path = unless_dash(fields[8]);
        record.other = unless_dash(fields[9]);
        record.copy = unless_dash(fields[10]);
        records.push_back(std::move(record));
    }
    return records;
}

std::span<const CutRecord> before_cut(std::span<const CutRecord> log)
{
    // Without a cut the search stops at the end, so the whole log is returned.
    const auto cut = std::find_if(log.begin(), log.end(), [](const CutRecord& record) { return record.op == "cut"; });
    return log.first(static_cast<std::size_t>(cut - log.begin()));
}

const CutRecord* cut_record(std::span<const CutRecord> log)
{
    const auto cut = std::find_if(log.begin(), log.end(), [](const CutRecord& record) { return record.op == "cut"; });
    return cut != log.end() ? &*cut : nullptr;
}

std::string CutPoint::setting() const
{
    // The shim splits at the last tab and tells a byte from an occurrence by the "@".
    return key + "\t" + (byte ? "@" + std::to_string(*byte) : std::to_string(occurrence));
}

std::string CutPoint::text() const
{
    return key + (byte ? " @" + std::to_string(*byte) : " #" + std::to_string(occurrence));
}

std::vector<CutPoint> cut_points(std::span<const CutRecord> log)
{
    std::vector<const CutRecord*> numbered;
    for (const CutRecord& record : log) {
        // A cut record bears the number of the call it came before, which was never made.
        if (record.point && record.op != "cut")
            numbered.push_back(&record);
    }
    // Lines stand in the order the calls ended, which may differ between threads from the order
    // they were numbered in.
    std::sort(numbered.begin(), numbered.end(), [](const CutRecord* a, const CutRecord* b) { return *a->point < *b->point; });
    struct Writes {
        long calls = 0;
        std::size_t bytes = 0;
    };
    // Totals are needed before any point is chosen, since the middle and last bytes depend on all
    // writes with the key.
    std::map<std::string, Writes> writes;
    for (const CutRecord* record : numbered) {
        if (record->key.starts_with("write ")) {
            ++writes[record->key].calls;
            writes[record->key].bytes += record->bytes;
        }
    }
    std::map<std::string, long> seen;
    std::vector<CutPoint> points;
    for (const CutRecord* record : numbered) {
        const long occurrence = ++seen[record->key];
        const auto many = writes.find(record->key);
        // Keys with few writes, or with only calls of 0 bytes such as truncations, are named by
        // occurrence. Five writes of 1000 bytes give bytes 1, 2500 and 5000 instead, which fall in
        // the first, third and fifth write.
        if (many == writes.end() || many->second.calls <= 3 || many->second.bytes == 0) {
            points.push_back({record->key, occurrence, std::nullopt});
        } else if (occurrence == 1) {
            // All three where the file's first write stands.
            for (const std::size_t byte : {std::size_t {1}, (many->second.bytes + 1) / 2, many->second.bytes})
                points.push_back({record->key, 1, byte});
        }
    }
    return points;
}

} // namespace corvane::test_support
