// Traces as operators hand them over: the two line formats, the two kinds of
// time, gzip whole, joined, cut short or corrupt, and every kind of line
// that cannot be read, each with the message that names its file, line and
// field, or the clear answer for a file that is no trace at all.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_root.h"
#include "trace_format.h"
#include "trace_reader.h"
#include "trace_time.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// ---- times

TEST(trace_time, seconds_and_utc_times_read_as_nanoseconds_of_their_clock) {
    struct time_case {
        const char* text;
        int64_t ns;
        trace_clock clock;
    };
    const time_case cases[] = {
        {"0", 0, trace_clock::seconds},
        {"12.25", 12250000000, trace_clock::seconds},
        {".5", 500000000, trace_clock::seconds},
        {"7.", 7000000000, trace_clock::seconds},
        {"-1.5", -1500000000, trace_clock::seconds},
        {"1700000000.123456789", 1700000000123456789, trace_clock::seconds},
        {"1.0000000019", 1000000001, trace_clock::seconds},  // cut past the nanosecond
        {"1.7e9", 1700000000000000000, trace_clock::seconds},
        {"25e-3", 25000000, trace_clock::seconds},
        {"000012", 12000000000, trace_clock::seconds},
        {"1970-01-01T00:00:00Z", 0, trace_clock::utc},
        {"2026-12-25T06:01:02.345Z", 1798178462345000000, trace_clock::utc},
        {"2026-12-25 07:01:02.345+01:00", 1798178462345000000, trace_clock::utc},
        {"2026-12-25T05:31:02,345-00:30", 1798178462345000000, trace_clock::utc},
        {"2024-02-29T00:00:00z", 1709164800000000000, trace_clock::utc},
        {"1969-12-31T23:59:59.5Z", -500000000, trace_clock::utc},
    };
    for (const time_case& c : cases) {
        int64_t ns = -1;
        trace_clock clock = trace_clock::seconds;
        EXPECT_EQ(trace_time_to_ns(c.text, &ns, &clock), time_reading::ok) << c.text;
        EXPECT_EQ(ns, c.ns) << c.text;
        EXPECT_EQ(clock, c.clock) << c.text;
    }
}

TEST(trace_time, what_is_no_time_says_why) {
    struct bad_case {
        const char* text;
        time_reading reading;
    };
    const bad_case cases[] = {
        {"", time_reading::not_a_time},          {"abc", time_reading::not_a_time},
        {"1.2.3", time_reading::not_a_time},     {"+5", time_reading::not_a_time},
        {"1e", time_reading::not_a_time},        {"0x10", time_reading::not_a_time},
        {"9300000000", time_reading::out_of_range}, {"1e20", time_reading::out_of_range},
        {"2026-12-25T06:01:02", time_reading::no_zone},
        {"2026-02-30T00:00:00Z", time_reading::bad_date},
        {"2025-02-29T00:00:00Z", time_reading::bad_date},
        {"2026-12-25T24:00:00Z", time_reading::bad_date},
        {"2026-12-25T23:59:60Z", time_reading::bad_date},
        {"2026-12-25T06:01Z", time_reading::not_a_time},
        {"2026-12-25T06:01:02+1", time_reading::not_a_time},
        {"2300-01-01T00:00:00Z", time_reading::out_of_range},
    };
    for (const bad_case& c : cases) {
        int64_t ns = 0;
        trace_clock clock = trace_clock::seconds;
        EXPECT_EQ(trace_time_to_ns(c.text, &ns, &clock), c.reading) << c.text;
    }
}

TEST(trace_time, times_are_written_back_as_the_trace_gave_them) {
    EXPECT_EQ(trace_time_text(12250000000, trace_clock::seconds), "12.250");
    EXPECT_EQ(trace_time_text(-1500000000, trace_clock::seconds), "-1.500");
    EXPECT_EQ(trace_time_text(1798178462345000000, trace_clock::utc), "2026-12-25T06:01:02.345Z");
    EXPECT_EQ(trace_time_text(-500000000, trace_clock::utc), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(trace_time_exact(1000000001, trace_clock::seconds), "1.000000001");
    EXPECT_EQ(trace_time_exact(13000000000, trace_clock::seconds), "13");
    EXPECT_EQ(trace_time_exact(1798178462345600000, trace_clock::utc), "2026-12-25T06:01:02.3456Z");
}

// ---- lines

struct line_case {
    const char* line;
    bool take;
    int64_t ns;
    int bucket;
    int tokens;
    const char* problem;  // when not a take: the whole problem, or nullptr for a line that holds nothing
};

TEST(trace_format, each_line_is_a_take_nothing_or_a_problem_that_names_its_field) {
    const line_case cases[] = {
        {"1.5,0,3", true, 1500000000, 0, 3, nullptr},
        {" 1.5 ,\t1 , -7 ", true, 1500000000, 1, -7, nullptr},
        {"\"1.5\",\"1\",\"0\"", true, 1500000000, 1, 0, nullptr},
        {"{\"time\":1.5,\"bucket\":1,\"tokens\":3}", true, 1500000000, 1, 3, nullptr},
        {"{\"tokens\":3,\"msg\":{\"a\":[1,2]},\"bucket\":0,\"time\":\"2026-12-25T06:01:02.345Z\"}", true,
         1798178462345000000, 0, 3, nullptr},
        {"{\"time\":\"12\",\"bucket\":\"1\",\"tokens\":\"4\"}", true, 12000000000, 1, 4, nullptr},
        {"{\"time\":1700000000.000001,\"bucket\":0,\"tokens\":1}", true, 1700000000000001000, 0, 1, nullptr},
        {"", false, 0, 0, 0, nullptr},
        {"   ", false, 0, 0, 0, nullptr},
        {"# a comment", false, 0, 0, 0, nullptr},
        {"time,bucket,tokens", false, 0, 0, 0, nullptr},
        {"1.5,2,3", false, 0, 0, 0, "bucket \"2\" is not 0 or 1"},
        {"1.5,-0,3", false, 0, 0, 0, "bucket \"-0\" is not 0 or 1"},
        {"1.5,0,1.5", false, 0, 0, 0, "tokens \"1.5\" is not a whole number"},
        {"1.5,0,3000000000", false, 0, 0, 0,
         "tokens \"3000000000\" is past the 32-bit range the plug-in takes (-2147483648 to 2147483647)"},
        {"1.5,0", false, 0, 0, 0, "the line has 2 fields, not 3 (time,bucket,tokens)"},
        {"1.5,0,1,x", false, 0, 0, 0,
         "the line has 4 fields, not 3 (time,bucket,tokens; a header line names the columns when there are more)"},
        {"soon,0,1", false, 0, 0, 0,
         "time \"soon\" is neither seconds (12.25) nor a UTC time in ISO 8601 (2026-12-25T06:01:02.345Z)"},
        {"2026-12-25T06:01:02,0,1", false, 0, 0, 0,
         "time \"2026-12-25T06:01:02\" gives no zone: end it with Z for UTC, or give its offset (+01:00)"},
        {"1.5,0,\"3", false, 0, 0, 0, "a quoted field has no closing quote"},
        {"{\"time\":1.5,\"bucket\":1}", false, 0, 0, 0, "no \"tokens\" field"},
        {"{\"time\":1.5,\"bucket\":1,\"tokens\":3,\"time\":2}", false, 0, 0, 0, "the object has two \"time\" fields"},
        {"{\"time\":null,\"bucket\":1,\"tokens\":3}", false, 0, 0, 0, "\"time\" is null, not a number or a text"},
        {"{\"time\":1,\"bucket\":[1],\"tokens\":3}", false, 0, 0, 0, "\"bucket\" is a list, not a number"},
        {"{\"time\":1,\"bucket\":1,\"tokens\":3", false, 0, 0, 0, nullptr},  // problem checked below: not valid JSON
        {"1.5,0,\xff", false, 0, 0, 0, "tokens \"\\xff\" is not a whole number"},
    };
    for (const line_case& c : cases) {
        trace_format_state state;
        trace_take take;
        std::string problem;
        const trace_line kind = trace_read_line(c.line, 7, &state, &take, &problem);
        if (c.take) {
            ASSERT_EQ(kind, trace_line::take) << c.line << ": " << problem;
            EXPECT_EQ(take.time_ns, c.ns) << c.line;
            EXPECT_EQ(take.bucket, c.bucket) << c.line;
            EXPECT_EQ(take.tokens, c.tokens) << c.line;
        } else if (c.problem) {
            EXPECT_EQ(kind, trace_line::bad) << c.line;
            EXPECT_EQ(problem, c.problem) << c.line;
        } else if (std::string(c.line).find('{') != std::string::npos) {
            EXPECT_EQ(kind, trace_line::bad) << c.line;
            EXPECT_EQ(problem.rfind("not valid JSON: ", 0), 0u) << problem;
        } else {
            EXPECT_EQ(kind, trace_line::nothing) << c.line << ": " << problem;
        }
    }
}

TEST(trace_format, a_header_may_order_the_columns_and_name_others) {
    trace_format_state state;
    trace_take take;
    std::string problem;
    ASSERT_EQ(trace_read_line("Tokens,level,Time,message,bucket", 1, &state, &take, &problem), trace_line::nothing)
        << problem;
    ASSERT_EQ(trace_read_line("5,info,2.5,\"a, quoted \"\"text\"\"\",1", 2, &state, &take, &problem), trace_line::take)
        << problem;
    EXPECT_EQ(take.tokens, 5);
    EXPECT_EQ(take.bucket, 1);
    EXPECT_EQ(take.time_ns, 2500000000);
    EXPECT_EQ(trace_read_line("5,info,2.5", 3, &state, &take, &problem), trace_line::bad);
    EXPECT_EQ(problem, "the line has 3 fields, not 5 (the columns of the header on line 1)");
    trace_format_state other;
    EXPECT_EQ(trace_read_line("time,bucket,count", 1, &other, &take, &problem), trace_line::bad);
    EXPECT_EQ(problem, "the header names no \"tokens\" column");
}

TEST(trace_format, a_trace_keeps_to_one_kind_of_time) {
    trace_format_state state;
    trace_take take;
    std::string problem;
    ASSERT_EQ(trace_read_line("2026-12-25T06:01:02Z,0,1", 3, &state, &take, &problem), trace_line::take);
    EXPECT_EQ(trace_read_line("12.5,0,1", 9, &state, &take, &problem), trace_line::bad);
    EXPECT_EQ(problem, "time \"12.5\" is in seconds, but line 3 gave a UTC time: a trace keeps to one kind");
}

// ---- whole traces

// One folder for the files of this process's tests, removed at its end.
struct scratch_folder {
    std::filesystem::path path = make_scratch_folder(temporary_folder(), "trace_reader_test");
    ~scratch_folder() { remove_scratch(path); }
};

std::filesystem::path scratch() {
    static const scratch_folder folder;
    return folder.path;
}

std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = scratch() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct read_outcome {
    bool ok = false;
    std::string problem;
    trace_summary summary;
    std::vector<take_record> takes;
};

read_outcome read_path(const std::string& path, trace_read_options options = {}) {
    read_outcome outcome;
    outcome.ok = trace_read(
        path, options,
        [&outcome](const take_record* takes, size_t count, std::string*) {
            outcome.takes.insert(outcome.takes.end(), takes, takes + count);
            return true;
        },
        &outcome.summary, &outcome.problem);
    return outcome;
}

read_outcome read_text(const std::string& name, const std::string& bytes, trace_read_options options = {}) {
    return read_path(write_file(name, bytes).string(), options);
}

TEST(trace_reader, crlf_a_byte_order_mark_and_files_joined_with_their_headers_read_as_one_trace) {
    const std::string first = "\xEF\xBB\xBFtime,bucket,tokens\r\n0.5,0,1\r\n1.0,1,2\r\n";
    const std::string second = "\xEF\xBB\xBFtime,bucket,tokens\r\n1.5,0,3";  // no line end at the end
    const read_outcome outcome = read_text("joined.csv", first + second);
    ASSERT_TRUE(outcome.ok) << outcome.problem;
    ASSERT_EQ(outcome.takes.size(), 3u);
    EXPECT_EQ(outcome.takes[2].time_ns, 1500000000);
    EXPECT_EQ(outcome.takes[2].tokens, 3);
    EXPECT_EQ(outcome.takes[2].line, 5);
    EXPECT_EQ(outcome.summary.lines, 5);
    EXPECT_EQ(outcome.summary.first_ns, 500000000);
    EXPECT_EQ(outcome.summary.last_ns, 1500000000);
}

TEST(trace_reader, gzip_whole_or_in_members_reads_as_its_text) {
    const std::string text = "0.5,0,1\n1.0,1,2\n";
    const read_outcome whole = read_text("whole.csv.gz", gzipped(text));
    ASSERT_TRUE(whole.ok) << whole.problem;
    EXPECT_TRUE(whole.summary.gzip);
    EXPECT_EQ(whole.takes.size(), 2u);
    // gzip a b > c gives two members; a name without .gz is read by its bytes.
    const read_outcome members = read_text("members", gzipped(text) + gzipped("2.0,0,5\n"));
    ASSERT_TRUE(members.ok) << members.problem;
    EXPECT_EQ(members.takes.size(), 3u);
    EXPECT_EQ(members.takes[2].tokens, 5);
}

TEST(trace_reader, a_file_that_is_no_trace_gets_a_clear_answer) {
    std::string long_text(2 * 1000 * 1000, '1');
    std::string many;
    for (int i = 0; i < 200000; ++i) many += std::to_string(i) + ",0,1\n";
    const std::string big_gzip = gzipped(many);
    struct file_case {
        const char* name;
        std::string bytes;
        std::string problem;
    };
    const file_case cases[] = {
        {"empty.csv", "", "empty.csv: it is empty: there are no takes to replay"},
        {"header.csv", "time,bucket,tokens\n\n# nothing yet\n",
         "header.csv: it holds no takes, only blank lines, comments or a header"},
        {"bucket.csv", "0.5,0,1\n0.6,2,1\n", "bucket.csv:2: bucket \"2\" is not 0 or 1"},
        {"nul_byte.csv", std::string("0.5,0,1\n0.6,0\0,1\n", 16), "nul_byte.csv:2: the line holds a NUL byte (at byte 6)"},
        {"utf16.csv", "\xff\xfe" "0\0.\0" "5\0", "utf16.csv: it is UTF-16 text (its byte-order mark says so); replay reads UTF-8"},
        {"long.csv", "0.5,0,1\n" + long_text + "\n0.7,0,1\n", "long.csv:2: the line is longer than 65536 bytes"},
        {"long_end.csv", "0.5,0,1\n" + long_text, "long_end.csv:2: the line is longer than 65536 bytes"},
        {"backwards.csv", "0.5,0,1\n2.0,0,1\n1.25,1,1\n",
         "backwards.csv:3: time 1.25 comes before the time of line 2 (2): the takes must be in time order (or give --sort)"},
        {"plain.gz", "0.5,0,1\n", "plain.gz: its name ends in .gz, but it does not hold gzip data"},
        {"cut.csv.gz", big_gzip.substr(0, big_gzip.size() / 2), ""},
        {"tail.csv.gz", gzipped("0.5,0,1\n") + "trailing text",
         "tail.csv.gz: it holds bytes that are not gzip after its gzip data after line 1"},
        {"corrupt.csv.gz", big_gzip.substr(0, 40) + std::string(200, '\x55') + big_gzip.substr(240), ""},
    };
    for (const file_case& c : cases) {
        const read_outcome outcome = read_text(c.name, c.bytes);
        EXPECT_FALSE(outcome.ok) << c.name;
        const std::string where = (scratch() / c.name).string();
        std::string problem = outcome.problem;
        if (problem.rfind(where, 0) == 0) problem = c.name + problem.substr(where.size());
        if (!c.problem.empty()) {
            EXPECT_EQ(problem, c.problem) << c.name;
        } else if (std::string(c.name) == "cut.csv.gz") {
            EXPECT_NE(problem.find("cut.csv.gz: its gzip data ends early after line "), std::string::npos) << problem;
            EXPECT_NE(problem.find(": the file is cut short"), std::string::npos) << problem;
        } else {
            EXPECT_NE(problem.find("corrupt.csv.gz: its gzip data is corrupt"), std::string::npos) << problem;
            EXPECT_NE(problem.find("(zlib: "), std::string::npos) << problem;
        }
    }
}

TEST(trace_reader, a_folder_or_a_missing_file_is_named_at_once) {
    const read_outcome missing = read_path((scratch() / "none.csv").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.problem.find("none.csv: there is no such file"), std::string::npos) << missing.problem;
    const read_outcome folder = read_path(scratch().string());
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.problem.find(": it is a folder, not a file"), std::string::npos) << folder.problem;
}

#ifndef _WIN32
// A FIFO with no writer would hold a plain open up for ever.
TEST(trace_reader, a_fifo_is_refused_without_waiting_for_a_writer) {
    const std::filesystem::path fifo = scratch() / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const read_outcome outcome = read_path(fifo.string());
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.problem.find("trace.fifo: it is a FIFO, not a file: to replay a stream, give it as standard input"),
              std::string::npos)
        << outcome.problem;
}
#endif

TEST(trace_reader, bad_lines_passed_over_are_counted_and_the_first_is_named) {
    trace_read_options options;
    options.skip_bad = true;
    const read_outcome outcome = read_text("some_bad.csv", "0.5,0,1\nx,0,1\n0.7,3,1\n0.8,1,2\n", options);
    ASSERT_TRUE(outcome.ok) << outcome.problem;
    EXPECT_EQ(outcome.takes.size(), 2u);
    EXPECT_EQ(outcome.summary.bad_lines, 2);
    EXPECT_NE(outcome.summary.first_bad.find("some_bad.csv:2: time \"x\" is neither"), std::string::npos)
        << outcome.summary.first_bad;
    const read_outcome all_bad = read_text("all_bad.csv", "x,0,1\ny,0,1\n", options);
    EXPECT_FALSE(all_bad.ok);
    EXPECT_NE(all_bad.problem.find("no take could be read: 2 bad lines passed over (the first: "), std::string::npos)
        << all_bad.problem;
}

TEST(trace_reader, sorting_puts_the_takes_in_time_order_and_keeps_the_order_of_equal_times) {
    trace_read_options options;
    options.sort = true;
    const read_outcome outcome = read_text("unsorted.csv", "2.0,0,1\n1.0,0,2\n2.0,1,3\n0.5,0,4\n", options);
    ASSERT_TRUE(outcome.ok) << outcome.problem;
    ASSERT_EQ(outcome.takes.size(), 4u);
    const int tokens[] = {4, 2, 1, 3};
    const int64_t lines[] = {4, 2, 1, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(outcome.takes[i].tokens, tokens[i]);
        EXPECT_EQ(outcome.takes[i].line, lines[i]);
    }
    EXPECT_EQ(outcome.summary.out_of_order, 2);
    EXPECT_EQ(outcome.summary.first_ns, 500000000);
}

TEST(trace_reader, json_lines_with_utc_times_read_alike) {
    const read_outcome outcome = read_text(
        "trace.jsonl",
        "{\"time\":\"2026-12-25T06:00:00.100Z\",\"bucket\":0,\"tokens\":1}\n"
        "{\"time\":\"2026-12-25T06:00:01Z\",\"bucket\":1,\"tokens\":2,\"module\":\"edr\"}\n");
    ASSERT_TRUE(outcome.ok) << outcome.problem;
    EXPECT_TRUE(outcome.summary.clock_known);
    EXPECT_EQ(outcome.summary.clock, trace_clock::utc);
    ASSERT_EQ(outcome.takes.size(), 2u);
    EXPECT_EQ(outcome.takes[1].time_ns - outcome.takes[0].time_ns, 900000000);
}

}  // namespace
