#include "trace_format.h"

#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "text_printable.h"
#include "text_integer.h"

namespace {

constexpr std::string_view FIELD_NAMES[] = {"time", "bucket", "tokens"};
constexpr int TIME = 0, BUCKET = 1, TOKENS = 2;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A field's text as a problem shows it: quoted, escaped, cut when long.
std::string shown(std::string_view text) {
    if (text.size() > TRACE_SHOWN_FIELD) return "\"" + printable_text(text.substr(0, TRACE_SHOWN_FIELD)) + "...\"";
    return "\"" + printable_text(text) + "\"";
}

bool same_name(std::string_view text, std::string_view name) {
    if (text.size() != name.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// The three fields' texts, whatever form the line had.
struct take_fields {
    std::array<std::string_view, 3> text;
    std::array<bool, 3> given{};
};

bool read_time(std::string_view text, int64_t number, trace_format_state* state, trace_take* take,
               std::string* problem) {
    trace_clock clock = trace_clock::seconds;
    const time_reading reading = trace_time_to_ns(text, &take->time_ns, &clock);
    if (reading != time_reading::ok) {
        *problem = "time " + shown(text) + " " + time_reading_problem(reading);
        return false;
    }
    if (!state->clock_known) {
        state->clock_known = true;
        state->clock = clock;
        state->clock_line = number;
    } else if (clock != state->clock) {
        *problem = "time " + shown(text) + " is " +
                   (clock == trace_clock::utc ? "a UTC time, but line " : "in seconds, but line ") +
                   std::to_string(state->clock_line) + " gave " +
                   (state->clock == trace_clock::utc ? "a UTC time" : "seconds") + ": a trace keeps to one kind";
        return false;
    }
    return true;
}

bool read_fields(const take_fields& fields, int64_t number, trace_format_state* state, trace_take* take,
                 std::string* problem) {
    for (int field = 0; field < 3; ++field) {
        if (!fields.given[field]) {
            *problem = "no \"" + std::string(FIELD_NAMES[field]) + "\" field";
            return false;
        }
    }
    if (!read_time(fields.text[TIME], number, state, take, problem)) return false;
    const std::string_view bucket = fields.text[BUCKET];
    if (bucket != "0" && bucket != "1") {
        *problem = "bucket " + shown(bucket) + " is not 0 or 1";
        return false;
    }
    take->bucket = bucket[0] - '0';
    const std::string_view tokens = fields.text[TOKENS];
    if (!whole_int32(tokens, &take->tokens)) {
        int64_t wide = 0;
        *problem = "tokens " + shown(tokens) +
                   (whole_int64(tokens, &wide) ? " is past the 32-bit range the plug-in takes (-2147483648 to 2147483647)"
                                               : " is not a whole number");
        return false;
    }
    return true;
}

// ---- CSV

// The line's fields, split at commas; a field in double quotes may hold
// commas and doubled quotes. *storage keeps the fields that needed their
// quotes undone.
bool split_csv(std::string_view line, std::vector<std::string_view>* fields, std::vector<std::string>* storage,
               std::string* problem) {
    fields->clear();
    if (line.find('"') == std::string_view::npos) {
        size_t start = 0;
        for (;;) {
            const size_t comma = line.find(',', start);
            fields->push_back(trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
            if (comma == std::string_view::npos) return true;
            start = comma + 1;
        }
    }
    storage->clear();
    storage->reserve(line.size());
    size_t at = 0;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at < line.size() && line[at] == '"') {
            std::string text;
            ++at;
            for (;;) {
                if (at >= line.size()) {
                    *problem = "a quoted field has no closing quote";
                    return false;
                }
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        text += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                text += line[at++];
            }
            while (at < line.size() && is_blank(line[at])) ++at;
            if (at < line.size() && line[at] != ',') {
                *problem = "text follows a quoted field's closing quote";
                return false;
            }
            storage->push_back(std::move(text));
            fields->push_back(storage->back());
        } else {
            const size_t comma = line.find(',', at);
            fields->push_back(trimmed(line.substr(at, comma == std::string_view::npos ? comma : comma - at)));
            at = comma == std::string_view::npos ? line.size() : comma;
        }
        if (at >= line.size()) return true;
        ++at;  // the comma
    }
}

// A header names the three columns, each once; other columns may stand
// beside them.
bool read_header(const std::vector<std::string_view>& fields, int64_t number, trace_format_state* state,
                 std::string* problem) {
    int columns[3] = {-1, -1, -1};
    for (size_t i = 0; i < fields.size(); ++i) {
        for (int field = 0; field < 3; ++field) {
            if (!same_name(fields[i], FIELD_NAMES[field])) continue;
            if (columns[field] >= 0) {
                *problem = "the header names the column \"" + std::string(FIELD_NAMES[field]) + "\" twice";
                return false;
            }
            columns[field] = static_cast<int>(i);
        }
    }
    for (int field = 0; field < 3; ++field) {
        if (columns[field] < 0) {
            *problem = "the header names no \"" + std::string(FIELD_NAMES[field]) + "\" column";
            return false;
        }
    }
    state->time_column = columns[TIME];
    state->bucket_column = columns[BUCKET];
    state->tokens_column = columns[TOKENS];
    state->columns_needed = 1 + std::max(columns[TIME], std::max(columns[BUCKET], columns[TOKENS]));
    state->header_line = number;
    return true;
}

bool is_header(const std::vector<std::string_view>& fields) {
    for (std::string_view field : fields) {
        for (std::string_view name : FIELD_NAMES) {
            if (same_name(field, name)) return true;
        }
    }
    return false;
}

trace_line read_csv(std::string_view line, int64_t number, trace_format_state* state, trace_take* take,
                    std::string* problem) {
    thread_local std::vector<std::string_view> fields;
    thread_local std::vector<std::string> storage;
    if (!split_csv(line, &fields, &storage, problem)) return trace_line::bad;
    if (is_header(fields)) return read_header(fields, number, state, problem) ? trace_line::nothing : trace_line::bad;
    if (static_cast<int>(fields.size()) < state->columns_needed) {
        *problem = "the line has " + std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                   ", not " + std::to_string(state->columns_needed) +
                   (state->header_line ? " (the columns of the header on line " + std::to_string(state->header_line) + ")"
                                       : " (time,bucket,tokens)");
        return trace_line::bad;
    }
    if (!state->header_line && fields.size() > 3) {
        *problem = "the line has " + std::to_string(fields.size()) +
                   " fields, not 3 (time,bucket,tokens; a header line names the columns when there are more)";
        return trace_line::bad;
    }
    take_fields given;
    given.text = {fields[static_cast<size_t>(state->time_column)], fields[static_cast<size_t>(state->bucket_column)],
                  fields[static_cast<size_t>(state->tokens_column)]};
    given.given = {true, true, true};
    return read_fields(given, number, state, take, problem) ? trace_line::take : trace_line::bad;
}

// ---- JSON lines

// Gathers the three fields of one flat object, as texts; every other field
// is passed over whatever it holds.
struct take_object_reader {
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    int depth = 0;
    bool began = false;
    int field = -1;  // the field whose value comes next, when one of ours
    std::array<std::string, 3> text;
    take_fields fields;
    std::string problem;

    bool value(std::string value_text, const char* kind) {
        if (depth == 0 && !began) return fail("the line is not a JSON object");
        if (depth != 1 || field < 0) return true;
        if (kind) {
            return fail("\"" + std::string(FIELD_NAMES[field]) + "\" is " + kind + ", not a number" +
                        (field == TIME ? " or a text" : ""));
        }
        text[static_cast<size_t>(field)] = std::move(value_text);
        fields.given[static_cast<size_t>(field)] = true;
        field = -1;
        return true;
    }
    bool fail(std::string why) {
        problem = std::move(why);
        return false;
    }
    bool null() { return value("", "null"); }
    bool boolean(bool yes) { return value("", yes ? "true" : "false"); }
    bool number_integer(number_integer_t number) { return value(std::to_string(number), nullptr); }
    bool number_unsigned(number_unsigned_t number) { return value(std::to_string(number), nullptr); }
    bool number_float(number_float_t, const string_t& raw) { return value(raw, nullptr); }
    bool string(string_t& string) { return value(std::move(string), nullptr); }
    bool binary(binary_t&) { return value("", "binary"); }
    bool start_object(std::size_t) {
        if (depth == 0) {
            if (began) return fail("the line holds more than one JSON value");
            began = true;
        } else if (depth == 1 && field >= 0) {
            return value("", "an object");
        }
        ++depth;
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth == 0) return fail("the line is a JSON array, not an object");
        if (depth == 1 && field >= 0) return value("", "a list");
        ++depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    bool key(string_t& name) {
        if (depth != 1) return true;
        field = -1;
        for (int i = 0; i < 3; ++i) {
            if (name != FIELD_NAMES[i]) continue;
            if (fields.given[static_cast<size_t>(i)]) return fail("the object has two \"" + name + "\" fields");
            field = i;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        std::string what = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
        return fail("not valid JSON: " + what);
    }
};

trace_line read_json(std::string_view line, int64_t number, trace_format_state* state, trace_take* take,
                     std::string* problem) {
    take_object_reader reader;
    const bool parsed = nlohmann::json::sax_parse(line.begin(), line.end(), &reader);
    if (!parsed || !reader.problem.empty()) {
        *problem = reader.problem.empty() ? "not valid JSON" : printable_text(reader.problem);
        return trace_line::bad;
    }
    for (int field = 0; field < 3; ++field) reader.fields.text[static_cast<size_t>(field)] = reader.text[static_cast<size_t>(field)];
    return read_fields(reader.fields, number, state, take, problem) ? trace_line::take : trace_line::bad;
}

// The common line alone: "time,bucket,tokens" in the plain order, without
// quotes or blanks, the time in seconds; false for anything else, which the
// general reading takes.
bool read_plain_csv(std::string_view line, trace_format_state* state, trace_take* take) {
    if (state->time_column != 0 || state->bucket_column != 1 || state->tokens_column != 2) return false;
    if (state->clock_known && state->clock != trace_clock::seconds) return false;
    const char* begin = line.data();
    const char* end = begin + line.size();
    const char* first = static_cast<const char*>(std::memchr(begin, ',', line.size()));
    if (!first || end - first < 4) return false;
    // ",B,T...": the bucket is one digit.
    if (first[2] != ',' || (first[1] != '0' && first[1] != '1')) return false;
    const char* tokens = first + 3;
    int32_t count = 0;
    const auto [past, error] = std::from_chars(tokens, end, count);
    if (error != std::errc() || past != end || *tokens == '+') return false;
    if (seconds_to_ns(std::string_view(begin, static_cast<size_t>(first - begin)), &take->time_ns) != time_reading::ok) {
        return false;
    }
    take->bucket = first[1] - '0';
    take->tokens = count;
    state->clock_known = true;
    state->clock = trace_clock::seconds;
    return true;
}

}  // namespace

trace_line trace_read_line(std::string_view line, int64_t number, trace_format_state* state, trace_take* take,
                           std::string* problem) {
    if (!line.empty() && line.front() >= '0' && line.front() <= '9' && read_plain_csv(line, state, take)) {
        if (state->clock_line == 0) state->clock_line = number;
        return trace_line::take;
    }
    const std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') return trace_line::nothing;
    const trace_line kind = content.front() == '{' ? read_json(content, number, state, take, problem)
                                                   : read_csv(content, number, state, take, problem);
    // A NUL byte spoils the field it is in: said as what it is.
    if (kind == trace_line::bad) {
        if (const void* nul = std::memchr(line.data(), '\0', line.size())) {
            *problem = "the line holds a NUL byte (at byte " +
                       std::to_string(static_cast<const char*>(nul) - line.data() + 1) + ")";
        }
    }
    return kind;
}
