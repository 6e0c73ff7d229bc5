// The endpoint's answers to the requests of wire_request.h, both halves:
// the frames the endpoint writes, and a reader that takes them out of the
// bytes a client receives, in whatever pieces they arrive.
//
// Answers, in the order the endpoint sends them:
//   OUTPUT <tag> <length>\n<length bytes>   a text the handler added to the run status
//   REPLY <code> <length>\n<length bytes>   the handler's reply; one per request
//   ERROR <reason>\n                         the endpoint's own answer, in place of a reply
//
// The reader takes the OUTPUT frames of a run-status print, then the one
// REPLY frame, or an ERROR line in place of the reply. Everything the agent
// sends is bounded there, so a broken or hostile peer can neither make the
// client hold unbounded memory nor pass garbage off as an answer: anything
// that is not a well-formed answer is "malformed", and stays so.
#ifndef WIRE_WIRE_REPLY_H
#define WIRE_WIRE_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest head line of a frame, without its "\n": "OUTPUT", a tag of
// TEXT_NAME_MAX characters and a length, or an ERROR line's reason.
constexpr size_t REPLY_MAX_HEAD = 512;
// The longest text of one frame: the registry sends no longer reply, and
// refuses a handler's reply past it.
constexpr size_t REPLY_MAX_TEXT = 64 * 1024;
// The most OUTPUT frames, and their bytes, before the reply.
constexpr size_t REPLY_MAX_OUTPUTS = 256;
constexpr size_t REPLY_MAX_OUTPUT_BYTES = 1024 * 1024;

// The frames, as the endpoint sends them. A tag that the wire cannot carry
// as a name has each such character replaced by "_" ("-" for no tag), so
// that the head stays one line of three fields.
std::string ipc_output_frame(std::string_view tag, std::string_view text);
std::string ipc_reply_frame(int code, std::string_view text);
std::string ipc_error_frame(std::string_view reason);

struct reply_output {
    std::string tag;
    std::string text;
};

struct reply_answer {
    std::vector<reply_output> outputs;
    bool is_error = false;  // an ERROR line came in place of the reply
    int32_t code = 0;       // of the REPLY
    std::string text;       // the REPLY's text, or the ERROR's reason
};

enum class reply_status { incomplete, complete, malformed };

enum class reply_stage { head, output_text, reply_text, done, malformed };

// One answer being read. Bytes past the end of a complete answer are kept
// for the next one.
struct reply_reader {
    reply_stage stage = reply_stage::head;
    std::string pending;  // received, not yet read
    size_t text_length = 0;  // of the frame whose text is being read
    size_t output_bytes = 0;
    reply_answer answer;
    std::string problem;  // what was malformed, for a message
};

// Adds received bytes and reads as far as they go: complete once the reply
// (or the ERROR line) has been read in full, when `reader->answer` holds it.
reply_status reply_reader_feed(reply_reader* reader, std::string_view bytes);

// After a complete answer: starts on the next one, from the bytes already
// received past the last one.
reply_status reply_reader_next(reply_reader* reader);

// Where the reader stands, without adding bytes.
reply_status reply_reader_status(const reply_reader& reader);

#endif
