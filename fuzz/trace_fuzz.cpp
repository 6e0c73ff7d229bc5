// Fuzz target for tbctl replay's reading of a trace, which an operator hands
// over from anywhere. Each input is written to a file and read as a trace;
// besides running the reader under the sanitizers it checks the reader
// against a model made here of its rules: the lines split at "\n" (a "\r"
// before it dropped), a byte-order mark dropped where a line begins, a line
// longer than the bound refused, each line read by the line reader, and the
// times in order. Reader and model must agree on the takes, and on the
// problem that stops them; and each take reads alike with a blank after it,
// which sends it the general way rather than the quick one.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "trace_format.h"
#include "trace_reader.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "trace_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

struct model_outcome {
    bool ok = true;
    std::string problem;
    std::vector<take_record> takes;
};

model_outcome model(const std::string& name, std::string_view text) {
    model_outcome out;
    trace_format_state state;
    int64_t line_number = 0;
    int64_t last_time = 0, last_line = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++line_number;
        if (line.size() > TRACE_MAX_LINE) {
            out.ok = false;
            out.problem = name + ":" + std::to_string(line_number) + ": the line is longer than " +
                          std::to_string(TRACE_MAX_LINE) + " bytes";
            return out;
        }
        if (line_number == 1 && line.size() >= 2 &&
            ((line[0] == '\xff' && line[1] == '\xfe') || (line[0] == '\xfe' && line[1] == '\xff'))) {
            out.ok = false;
            out.problem = name + ": it is UTF-16 text (its byte-order mark says so); replay reads UTF-8";
            return out;
        }
        if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        trace_take take;
        std::string why;
        const trace_format_state before = state;
        const trace_line kind = trace_read_line(line, line_number, &state, &take, &why);
        // A blank after it turns the common line's quick reading off: the
        // general reading must read the same take.
        if (kind == trace_line::take) {
            trace_format_state again = before;
            trace_take general;
            std::string general_why;
            const std::string padded = std::string(line) + " ";
            if (trace_read_line(padded, line_number, &again, &general, &general_why) != trace_line::take ||
                general.time_ns != take.time_ns || general.bucket != take.bucket || general.tokens != take.tokens) {
                fail("the quick and the general reading of a line differ", std::string(line));
            }
        }
        if (kind == trace_line::nothing) continue;
        if (kind == trace_line::bad) {
            out.ok = false;
            out.problem = name + ":" + std::to_string(line_number) + ": " + why;
            return out;
        }
        if (!out.takes.empty() && take.time_ns < last_time) {
            out.ok = false;
            out.problem = name + ":" + std::to_string(line_number) + ": time " +
                          trace_time_exact(take.time_ns, state.clock) + " comes before the time of line " +
                          std::to_string(last_line) + " (" + trace_time_exact(last_time, state.clock) +
                          "): the takes must be in time order (or give --sort)";
            return out;
        }
        last_time = take.time_ns;
        last_line = line_number;
        out.takes.push_back({take.time_ns, line_number, take.tokens, take.bucket});
    }
    return out;
}

bool same_takes(const std::vector<take_record>& a, const std::vector<take_record>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].time_ns != b[i].time_ns || a[i].line != b[i].line || a[i].tokens != b[i].tokens ||
            a[i].bucket != b[i].bucket) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The file each input is written to, removed when the fuzzer ends.
struct input_file {
    // Named for the moment it was made: fuzzers run side by side.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("trace_fuzz-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv");
    ~input_file() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const input_file file;
    const std::filesystem::path& path = file.path;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::vector<take_record> takes;
    trace_summary summary;
    std::string problem;
    const bool ok = trace_read(
        path.string(), {},
        [&takes](const take_record* batch, size_t count, std::string*) {
            takes.insert(takes.end(), batch, batch + count);
            return true;
        },
        &summary, &problem);
    if (ok != problem.empty()) fail("a result and its problem disagree", problem);
    for (const take_record& take : takes) {
        if (take.bucket != 0 && take.bucket != 1) fail("a take of a bucket other than 0 or 1", std::to_string(take.bucket));
    }
    if (ok && static_cast<int64_t>(takes.size()) != summary.takes) fail("the takes handed on and counted differ", "");

    // gzip is zlib's to read; the model reads text.
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return 0;
    model_outcome expected = model(path.string(), text);
    if (expected.ok && expected.takes.empty()) {
        expected.ok = false;  // the reader's own words for a trace without takes
    }
    if (ok != expected.ok) fail("the reader and the model disagree on whether the trace reads", problem + " / " + expected.problem);
    if (!expected.problem.empty() && problem != expected.problem) fail("the reader and the model name other problems", problem + " / " + expected.problem);
    if (!same_takes(takes, expected.takes) && ok) fail("the reader and the model read other takes", "");
    return 0;
}
