// The dev host's report end to end, with settings of its own (bucket 0
// gains 7 a second up to 1000, bucket 1 gains 3 up to 5), for ten seconds:
// one header, then for each second a line per bucket whose every figure
// lies within its header's column, and the count's range within the
// bucket's capacity, lowest first. With no module taking, every take figure
// is 0 and each bucket fills at its refill amount; with the default modules,
// which take far more than the buckets gain, each bucket grants and refuses.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "dev_host_runs.h"

namespace {

constexpr int SECONDS = 10;
constexpr int CAPACITY[] = {1000, 5};
constexpr int REFILL_0 = 7;

// Rates far from the built-in defaults, so that the counts show which
// settings the dev host runs with.
constexpr const char* SMALL_BUCKETS =
    "[token_bucket]\n"
    "second_add_token_0 = 7\n"
    "max_token_size_0 = 1000\n"
    "second_add_token_1 = 3\n"
    "max_token_size_1 = 5\n";

const std::string HEADER = "        bucket     granted     refused   not ready  tokens min  tokens max";
const std::array<const char*, 6> LABELS = {"bucket", "granted", "refused", "not ready", "tokens min", "tokens max"};

struct report_line {
    int second = 0;
    long long bucket = 0, granted = 0, refused = 0, not_ready = 0, low = 0, high = 0;
};

// Each column runs from the end of the one before it to the end of its
// label; the first after the "[   1s]" of the second.
struct column {
    size_t start;
    size_t length;
};

std::array<column, 6> columns() {
    std::array<column, 6> out{};
    size_t end = 7;
    for (size_t i = 0; i < LABELS.size(); ++i) {
        const size_t label_end = HEADER.find(LABELS[i]) + std::string(LABELS[i]).size();
        out[i] = {end, label_end - end};
        end = label_end;
    }
    return out;
}

// The report's lines of buckets, in order, each checked against the header
// (a failure of the case for each that does not hold to it). Lines of the
// liveness watch and anything else are left out.
std::vector<report_line> report_lines(const std::string& output) {
    std::vector<report_line> lines;
    bool header_seen = false;
    int expected_second = 1;
    int expected_bucket = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line == HEADER) {
            EXPECT_TRUE(!header_seen && lines.empty()) << "the header is not once, before the first report: " << line;
            header_seen = true;
            continue;
        }
        const std::string second = first_capture(line, R"(^\[ *([0-9]+)s\] )");
        if (second.empty() || contains_match(line, R"(^\[ *[0-9]+s\] (liveness|watchdog): )")) continue;
        EXPECT_TRUE(header_seen) << "a report before the header: " << line;
        if (line.size() != HEADER.size()) {
            ADD_FAILURE() << "a report line of " << line.size() << " characters, the header's " << HEADER.size()
                          << ":\n"
                          << HEADER << "\n"
                          << line;
            continue;
        }
        // Every figure right-aligned in its column, with a blank before it.
        long long figures[6] = {};
        bool readable = true;
        const std::array<column, 6> at = columns();
        for (size_t i = 0; i < at.size(); ++i) {
            const std::string field = line.substr(at[i].start, at[i].length);
            const std::string figure = first_capture(field, R"(^ +(-?[0-9]+)$)");
            if (figure.empty()) {
                ADD_FAILURE() << "the " << LABELS[i] << " column of \"" << line << "\" holds \"" << field << "\"";
                readable = false;
                continue;
            }
            figures[i] = std::stoll(figure);
        }
        const report_line row{std::stoi(second), figures[0], figures[1], figures[2], figures[3], figures[4], figures[5]};
        EXPECT_TRUE(row.second == expected_second && row.bucket == expected_bucket)
            << "second " << row.second << " bucket " << row.bucket << ", expected second " << expected_second
            << " bucket " << expected_bucket << ": " << line;
        if (row.bucket == 1) {
            expected_second = row.second + 1;
            expected_bucket = 0;
        } else {
            expected_bucket = 1;
        }
        if (!readable || (row.bucket != 0 && row.bucket != 1) || row.low < 0 || row.high < 0) {
            ADD_FAILURE() << "no bucket's count range in: " << line;
            lines.push_back(row);
            continue;
        }
        EXPECT_TRUE(row.low <= row.high && row.high <= CAPACITY[row.bucket])
            << "bucket " << row.bucket << "'s range " << row.low << " to " << row.high << " is not within 0 to "
            << CAPACITY[row.bucket] << ": " << line;
        lines.push_back(row);
    }
    EXPECT_TRUE(header_seen) << "no header:\n" << HEADER;
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 * SECONDS)) << "two report lines for each of " << SECONDS
                                                             << " seconds";
    return lines;
}

class report : public dev_host_case {
protected:
    void SetUp() override {
        dev_host_case::SetUp();
        ASSERT_TRUE(write_agent_settings(root_, SMALL_BUCKETS));
    }

    // The dev host's report, once it ran its ten seconds to the normal end.
    static std::vector<report_line> run(std::vector<std::string> args) {
        args.insert(args.end(), {"--duration", std::to_string(SECONDS)});
        const child_output run = run_dev_host(args);
        EXPECT_EQ(run.status, 1) << "not the normal end\n" << run.out << run.err;
        return report_lines(run.out);
    }
};

TEST_F(report, fills_the_buckets_at_the_rates_of_its_settings_file) {
    bool bucket_0_filling = false;
    bool bucket_1_full = false;
    for (const report_line& line : run({"--rate0", "0", "--rate1", "0"})) {
        EXPECT_TRUE(line.granted == 0 && line.refused == 0 && line.not_ready == 0)
            << "takes counted where no module takes, second " << line.second << " bucket " << line.bucket;
        // Bucket 0 only gains its refill amount, far from its capacity in
        // ten seconds; bucket 1 is full once it gained twice.
        if (line.bucket == 0) {
            EXPECT_TRUE(line.low % REFILL_0 == 0 && line.high % REFILL_0 == 0)
                << "bucket 0 holds what is not a multiple of its refill amount " << REFILL_0 << ": " << line.low
                << " to " << line.high << " in second " << line.second;
            if (line.high > 0 && line.high <= 6 * REFILL_0) bucket_0_filling = true;
        } else if (line.low == CAPACITY[1] && line.high == CAPACITY[1]) {
            bucket_1_full = true;
        }
    }
    EXPECT_TRUE(bucket_0_filling) << "bucket 0 is never seen filling at 7 a second in its first six";
    EXPECT_TRUE(bucket_1_full) << "bucket 1 is never seen full at its capacity of 5 for a whole second";
}

TEST_F(report, grants_and_refuses_takes_beyond_its_settings_rates) {
    long long granted[2] = {};
    long long refused[2] = {};
    for (const report_line& line : run({})) {
        if (line.bucket != 0 && line.bucket != 1) continue;
        granted[line.bucket] += line.granted;
        refused[line.bucket] += line.refused;
    }
    for (int bucket = 0; bucket < 2; ++bucket) {
        EXPECT_TRUE(granted[bucket] > 0 && refused[bucket] > 0)
            << "bucket " << bucket << " granted " << granted[bucket] << " and refused " << refused[bucket]
            << " takes: its modules take more than it gains, so it must do both";
    }
}

}  // namespace
