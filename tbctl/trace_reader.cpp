#include "trace_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "trace_format.h"
#include "trace_source.h"

namespace {

constexpr size_t RAW_CHUNK = 1 << 20;
constexpr size_t TEXT_CHUNK = 1 << 20;
constexpr size_t BATCH = 4096;

bool ends_with(const std::string& text, const char* end) {
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

bool gzip_magic(const unsigned char* bytes, size_t size) { return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b; }

// The trace's text: the source's bytes, inflated when they are gzip.
struct text_stream {
    trace_source source;
    std::string name;
    bool gzip = false;
    bool gzip_started = false;
    bool raw_end = false;
    bool stream_ended = false;  // the last gzip member was whole
    z_stream zlib{};
    bool zlib_ready = false;
    // Not zeroed: a short trace touches only the pages it fills.
    std::unique_ptr<unsigned char[]> raw;
    size_t raw_at = 0;
    size_t raw_size = 0;

    ~text_stream() {
        if (zlib_ready) inflateEnd(&zlib);
        trace_source_close(&source);
    }
};

bool fill_raw(text_stream* stream, std::string* problem) {
    const long got = trace_source_read(&stream->source, reinterpret_cast<char*>(stream->raw.get()),
                                       RAW_CHUNK, problem);
    if (got < 0) return false;
    stream->raw_at = 0;
    stream->raw_size = static_cast<size_t>(got);
    if (got == 0) stream->raw_end = true;
    return true;
}

// Up to `size` bytes of text into `out`: how many, 0 at the end, -1 on a
// failure. `line` is the last line read, for a problem.
long read_text(text_stream* stream, char* out, size_t size, int64_t line, std::string* problem) {
    const std::string after = line > 0 ? " after line " + std::to_string(line) : "";
    for (;;) {
        if (stream->raw_at == stream->raw_size && !stream->raw_end && !fill_raw(stream, problem)) return -1;
        if (!stream->gzip) {
            if (stream->raw_at == stream->raw_size) return 0;
            const size_t count = std::min(size, stream->raw_size - stream->raw_at);
            std::memcpy(out, stream->raw.get() + stream->raw_at, count);
            stream->raw_at += count;
            return static_cast<long>(count);
        }
        if (stream->stream_ended) {
            if (stream->raw_at == stream->raw_size) return 0;
            // Another member may follow, as gzip writes concatenated files.
            const unsigned char* next = stream->raw.get() + stream->raw_at;
            const size_t left = stream->raw_size - stream->raw_at;
            if (left < 2 && !stream->raw_end) {
                std::memmove(stream->raw.get(), next, left);
                const long got = trace_source_read(&stream->source, reinterpret_cast<char*>(stream->raw.get() + left),
                                                   RAW_CHUNK - left, problem);
                if (got < 0) return -1;
                if (got == 0) stream->raw_end = true;
                stream->raw_at = 0;
                stream->raw_size = left + static_cast<size_t>(got);
                continue;
            }
            if (!gzip_magic(next, left)) {
                *problem = "it holds bytes that are not gzip after its gzip data" + after;
                return -1;
            }
            inflateReset(&stream->zlib);
            stream->stream_ended = false;
        }
        stream->zlib.next_in = stream->raw.get() + stream->raw_at;
        stream->zlib.avail_in = static_cast<uInt>(stream->raw_size - stream->raw_at);
        stream->zlib.next_out = reinterpret_cast<Bytef*>(out);
        stream->zlib.avail_out = static_cast<uInt>(size);
        const int status = inflate(&stream->zlib, Z_NO_FLUSH);
        stream->raw_at = stream->raw_size - stream->zlib.avail_in;
        const size_t produced = size - stream->zlib.avail_out;
        if (status == Z_STREAM_END) {
            stream->stream_ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            *problem = std::string("its gzip data is corrupt") + after + " (zlib: " +
                       (stream->zlib.msg ? stream->zlib.msg : "error " + std::to_string(status)) + ")";
            return -1;
        }
        if (produced > 0) return static_cast<long>(produced);
        // Nothing more comes out of what went in, and nothing more goes in.
        if (!stream->stream_ended && stream->raw_at == stream->raw_size && stream->raw_end) {
            *problem = "its gzip data ends early" + after + ": the file is cut short";
            return -1;
        }
    }
}

bool open_text(const std::string& path, text_stream* stream, std::string* problem) {
    stream->name = path == "-" ? "stdin" : path;
    if (!trace_source_open(path, &stream->source, problem)) return false;
    stream->raw.reset(new unsigned char[RAW_CHUNK]);
    // The first two bytes tell gzip: a short first read of a pipe is read on.
    while (!stream->raw_end && stream->raw_size < 2) {
        const long got = trace_source_read(&stream->source, reinterpret_cast<char*>(stream->raw.get() + stream->raw_size),
                                           RAW_CHUNK - stream->raw_size, problem);
        if (got < 0) return false;
        if (got == 0) stream->raw_end = true;
        stream->raw_size += static_cast<size_t>(got);
    }
    stream->gzip = gzip_magic(stream->raw.get(), stream->raw_size);
    if (!stream->gzip && ends_with(path, ".gz") && stream->raw_size > 0) {
        *problem = "its name ends in .gz, but it does not hold gzip data";
        return false;
    }
    if (stream->gzip) {
        if (inflateInit2(&stream->zlib, 16 + MAX_WBITS) != Z_OK) {
            *problem = "zlib cannot start";
            return false;
        }
        stream->zlib_ready = true;
    }
    return true;
}

struct reading {
    const trace_read_options* options = nullptr;
    const take_batch_consumer* consume = nullptr;
    trace_summary* summary = nullptr;
    std::string* problem = nullptr;
    trace_format_state format;
    std::unique_ptr<take_record[]> batch{new take_record[BATCH]};
    size_t batched = 0;
    std::vector<take_record> all;  // when sorting
    bool any_take = false;
    int64_t last_time = 0;
    int64_t last_time_line = 0;
    bool text_began = false;
    std::string why;  // a line's problem, kept from line to line
};

bool fail_at(reading& r, int64_t line, const std::string& why) {
    *r.problem = r.summary->name + ":" + std::to_string(line) + ": " + why;
    return false;
}

bool flush(reading& r) {
    if (r.batched == 0) return true;
    std::string why;
    if (!(*r.consume)(r.batch.get(), r.batched, &why)) {
        *r.problem = r.summary->name + ": " + why;
        return false;
    }
    r.batched = 0;
    return true;
}

bool bad_line(reading& r, int64_t line, const std::string& why) {
    if (!r.options->skip_bad) return fail_at(r, line, why);
    if (r.summary->bad_lines++ == 0) r.summary->first_bad = r.summary->name + ":" + std::to_string(line) + ": " + why;
    return true;
}

bool take_line(reading& r, std::string_view line, int64_t number) {
    if (!r.text_began) {
        r.text_began = true;
        if (line.size() >= 2 && ((line[0] == '\xff' && line[1] == '\xfe') || (line[0] == '\xfe' && line[1] == '\xff'))) {
            *r.problem = r.summary->name + ": it is UTF-16 text (its byte-order mark says so); replay reads UTF-8";
            return false;
        }
    }
    // A byte-order mark opens a file; one that opens a later line is where
    // a second file was joined on.
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    trace_take take;
    switch (trace_read_line(line, number, &r.format, &take, &r.why)) {
    case trace_line::nothing: return true;
    case trace_line::bad: return bad_line(r, number, r.why);
    case trace_line::take: break;
    }
    trace_summary& summary = *r.summary;
    if (r.any_take && take.time_ns < r.last_time) {
        if (!r.options->sort) {
            return fail_at(r, number,
                           "time " + trace_time_exact(take.time_ns, r.format.clock) + " comes before the time of line " +
                               std::to_string(r.last_time_line) + " (" + trace_time_exact(r.last_time, r.format.clock) +
                               "): the takes must be in time order (or give --sort)");
        }
        ++summary.out_of_order;
    }
    if (!r.any_take || take.time_ns >= r.last_time) {
        r.last_time = take.time_ns;
        r.last_time_line = number;
    }
    if (!r.any_take) {
        // Known from the first take on, for what reads while the trace is read.
        summary.clock_known = true;
        summary.clock = r.format.clock;
    }
    if (!r.any_take || take.time_ns < summary.first_ns) summary.first_ns = take.time_ns;
    if (!r.any_take || take.time_ns > summary.last_ns) summary.last_ns = take.time_ns;
    r.any_take = true;
    ++summary.takes;
    const take_record record{take.time_ns, number, take.tokens, take.bucket};
    if (r.options->sort) {
        r.all.push_back(record);
        return true;
    }
    r.batch[r.batched++] = record;
    return r.batched < BATCH || flush(r);
}

}  // namespace

std::string trace_time_exact(int64_t ns, trace_clock clock) {
    if (clock == trace_clock::utc) {
        std::string text = trace_time_text(ns, clock);
        const int64_t below_ms = ns - floor_to(ns, NS_PER_MS);
        if (below_ms != 0) {
            std::string digits = std::to_string(below_ms + 1000000).substr(1);
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            text.insert(text.size() - 1, digits);
        }
        return text;
    }
    std::string text = seconds_text(ns, 9);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

bool trace_read(const std::string& path, const trace_read_options& options, const take_batch_consumer& consume,
                trace_summary* summary, std::string* problem) {
    *summary = trace_summary{};
    text_stream stream;
    if (!open_text(path, &stream, problem)) {
        *problem = (path == "-" ? std::string("stdin") : path) + ": " + *problem;
        return false;
    }
    summary->name = stream.name;
    summary->gzip = stream.gzip;

    reading r;
    r.options = &options;
    r.consume = &consume;
    r.summary = summary;
    r.problem = problem;
    constexpr size_t TEXT_SIZE = TEXT_CHUNK + TRACE_MAX_LINE;
    const std::unique_ptr<char[]> text(new char[TEXT_SIZE]);
    size_t begin = 0, end = 0;
    bool text_end = false;
    bool skipping = false;  // within a line too long to read, up to its end
    int64_t line = 0;
    for (;;) {
        char* newline = static_cast<char*>(std::memchr(text.get() + begin, '\n', end - begin));
        if (skipping) {
            if (!newline) {
                begin = end = 0;
            } else {
                begin = static_cast<size_t>(newline - text.get()) + 1;
                skipping = false;
                continue;
            }
        } else if (newline) {
            size_t length = static_cast<size_t>(newline - (text.get() + begin));
            if (length > 0 && text[begin + length - 1] == '\r') --length;
            ++line;
            const bool read = length > TRACE_MAX_LINE
                                  ? bad_line(r, line, "the line is longer than " + std::to_string(TRACE_MAX_LINE) + " bytes")
                                  : take_line(r, std::string_view(text.get() + begin, length), line);
            if (!read) return false;
            begin += static_cast<size_t>(newline - (text.get() + begin)) + 1;
            continue;
        } else if (end - begin > TRACE_MAX_LINE) {
            ++line;
            if (!bad_line(r, line, "the line is longer than " + std::to_string(TRACE_MAX_LINE) + " bytes")) return false;
            skipping = true;
            begin = end = 0;
            continue;
        }
        if (text_end) {
            if (!skipping && end > begin) {
                size_t length = end - begin;
                if (text[begin + length - 1] == '\r') --length;
                ++line;
                if (!take_line(r, std::string_view(text.get() + begin, length), line)) return false;
            }
            break;
        }
        // Keep the line begun; read on behind it.
        std::memmove(text.get(), text.get() + begin, end - begin);
        end -= begin;
        begin = 0;
        std::string why;
        const long got = read_text(&stream, text.get() + end, TEXT_SIZE - end, line, &why);
        if (got < 0) {
            *problem = summary->name + ": " + why;
            return false;
        }
        if (got == 0) text_end = true;
        end += static_cast<size_t>(got);
    }
    summary->lines = line;
    summary->clock_known = r.format.clock_known;
    summary->clock = r.format.clock;
    if (summary->takes == 0) {
        *problem = summary->name + ": " +
                   (summary->bad_lines > 0 ? "no take could be read: " + std::to_string(summary->bad_lines) +
                                                 " bad lines passed over (the first: " + summary->first_bad + ")"
                                           : line == 0 ? std::string("it is empty: there are no takes to replay")
                                                       : std::string("it holds no takes, only blank lines, comments or a header"));
        return false;
    }
    if (options.sort) {
        std::stable_sort(r.all.begin(), r.all.end(),
                         [](const take_record& a, const take_record& b) { return a.time_ns < b.time_ns; });
        for (size_t at = 0; at < r.all.size(); at += BATCH) {
            std::string why;
            if (!consume(r.all.data() + at, std::min(BATCH, r.all.size() - at), &why)) {
                *problem = summary->name + ": " + why;
                return false;
            }
        }
        return true;
    }
    return flush(r);
}
