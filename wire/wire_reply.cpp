// The reader accepts exactly what the endpoint writes (the frame functions
// here): canonical decimal numbers, tags the wire can carry, no stray
// bytes. Being that strict costs nothing here and means any answer it
// accepts, written out again, is byte for byte what was received.
#include "wire_reply.h"

#include <cstring>

#include "text_integer.h"
#include "text_name.h"

namespace {

std::string frame(std::string_view head, std::string_view text) {
    std::string out;
    out.reserve(head.size() + text.size() + 24);
    out.append(head);
    out += ' ';
    out += std::to_string(text.size());
    out += '\n';
    out.append(text);
    return out;
}

}  // namespace

std::string ipc_output_frame(std::string_view tag, std::string_view text) {
    // The tag is the caller's text; the frame's head must stay one line of
    // three fields whatever it holds.
    std::string safe_tag = tag.empty() ? std::string("-") : std::string(tag);
    for (char& c : safe_tag) {
        if (!text_is_name(std::string_view(&c, 1))) c = '_';
    }
    return frame("OUTPUT " + safe_tag, text);
}

std::string ipc_reply_frame(int code, std::string_view text) {
    return frame("REPLY " + std::to_string(code), text);
}

std::string ipc_error_frame(std::string_view reason) {
    return "ERROR " + std::string(reason) + "\n";
}

namespace {

constexpr std::string_view OUTPUT_VERB = "OUTPUT ";
constexpr std::string_view REPLY_VERB = "REPLY ";
constexpr std::string_view ERROR_VERB = "ERROR ";

reply_status fail(reply_reader* reader, const char* problem) {
    reader->stage = reply_stage::malformed;
    reader->problem = problem;
    return reply_status::malformed;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// True while `seen`, the start of a head line, can still become one: it
// agrees with a verb as far as it goes, and holds only printable bytes.
// Rejecting at once keeps a peer that speaks another protocol from being
// waited on until the time runs out.
bool plausible_head(std::string_view seen) {
    for (const std::string_view verb : {OUTPUT_VERB, REPLY_VERB, ERROR_VERB}) {
        const size_t common = seen.size() < verb.size() ? seen.size() : verb.size();
        if (seen.substr(0, common) != verb.substr(0, common)) continue;
        for (const char c : seen) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) return false;
        }
        return true;
    }
    return false;
}

bool text_length(std::string_view field, size_t* out) {
    int32_t length = 0;
    if (!canonical_int32(field, false, &length) || static_cast<size_t>(length) > REPLY_MAX_TEXT) {
        return false;
    }
    *out = static_cast<size_t>(length);
    return true;
}

reply_status read_head(reply_reader* reader, std::string_view line) {
    if (starts_with(line, ERROR_VERB)) {
        reader->answer.is_error = true;
        reader->answer.text = std::string(line.substr(ERROR_VERB.size()));
        reader->stage = reply_stage::done;
        return reply_status::complete;
    }
    const bool output = starts_with(line, OUTPUT_VERB);
    if (!output && !starts_with(line, REPLY_VERB)) return fail(reader, "not an answer frame");
    const std::string_view fields = line.substr(output ? OUTPUT_VERB.size() : REPLY_VERB.size());
    const size_t space = fields.find(' ');
    if (space == std::string_view::npos) return fail(reader, "a frame without its length");
    const std::string_view first = fields.substr(0, space);
    if (!text_length(fields.substr(space + 1), &reader->text_length)) {
        return fail(reader, "a frame length that is not a number up to 65536");
    }
    if (output) {
        if (!text_is_name(first)) return fail(reader, "an OUTPUT tag the wire cannot carry");
        if (reader->answer.outputs.size() >= REPLY_MAX_OUTPUTS) return fail(reader, "too many OUTPUT frames");
        reader->output_bytes += reader->text_length;
        if (reader->output_bytes > REPLY_MAX_OUTPUT_BYTES) return fail(reader, "too much OUTPUT text");
        reader->answer.outputs.push_back(reply_output{std::string(first), {}});
        reader->stage = reply_stage::output_text;
    } else {
        if (!canonical_int32(first, true, &reader->answer.code)) return fail(reader, "a reply code that is not a number");
        reader->stage = reply_stage::reply_text;
    }
    return reply_status::incomplete;
}

reply_status read_on(reply_reader* reader) {
    for (;;) {
        switch (reader->stage) {
        case reply_stage::done: return reply_status::complete;
        case reply_stage::malformed: return reply_status::malformed;
        case reply_stage::head: {
            const std::string& pending = reader->pending;
            const size_t window = pending.size() < REPLY_MAX_HEAD + 1 ? pending.size() : REPLY_MAX_HEAD + 1;
            const void* newline = std::memchr(pending.data(), '\n', window);
            const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - pending.data())
                                       : window;
            if (!plausible_head(std::string_view(pending.data(), end))) return fail(reader, "not an answer frame");
            if (!newline) {
                if (pending.size() > REPLY_MAX_HEAD) return fail(reader, "a frame head line too long");
                return reply_status::incomplete;
            }
            const std::string line = pending.substr(0, end);
            reader->pending.erase(0, end + 1);
            const reply_status status = read_head(reader, line);
            if (status != reply_status::incomplete) return status;
            break;
        }
        case reply_stage::output_text:
        case reply_stage::reply_text: {
            if (reader->pending.size() < reader->text_length) return reply_status::incomplete;
            std::string text = reader->pending.substr(0, reader->text_length);
            reader->pending.erase(0, reader->text_length);
            if (reader->stage == reply_stage::output_text) {
                reader->answer.outputs.back().text = std::move(text);
                reader->stage = reply_stage::head;
            } else {
                reader->answer.text = std::move(text);
                reader->stage = reply_stage::done;
            }
            break;
        }
        }
    }
}

}  // namespace

reply_status reply_reader_feed(reply_reader* reader, std::string_view bytes) {
    if (reader->stage == reply_stage::malformed) return reply_status::malformed;
    reader->pending.append(bytes);
    return read_on(reader);
}

reply_status reply_reader_next(reply_reader* reader) {
    if (reader->stage != reply_stage::done) return reply_reader_status(*reader);
    reader->answer = reply_answer{};
    reader->output_bytes = 0;
    reader->text_length = 0;
    reader->stage = reply_stage::head;
    return read_on(reader);
}

reply_status reply_reader_status(const reply_reader& reader) {
    switch (reader.stage) {
    case reply_stage::done: return reply_status::complete;
    case reply_stage::malformed: return reply_status::malformed;
    default: return reply_status::incomplete;
    }
}
