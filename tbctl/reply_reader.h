// Reads the endpoint's answer to one request out of the bytes a client
// receives, in whatever pieces they arrive: the OUTPUT frames of a run-status
// print, then the one REPLY frame, or an ERROR line in place of the reply
// (frame format: wire.h). Everything the agent sends is bounded here, so a
// broken or hostile peer can neither make the client hold unbounded memory
// nor pass garbage off as an answer: anything that is not a well-formed
// answer is "malformed", and stays so.
#ifndef TBCTL_REPLY_READER_H
#define TBCTL_REPLY_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest head line of a frame, without its "\n": "OUTPUT", a tag of
// IPC_MAX_NAME characters and a length, or an ERROR line's reason.
constexpr size_t REPLY_MAX_HEAD = 512;
// The longest text of one frame: the registry sends no longer reply.
constexpr size_t REPLY_MAX_TEXT = 64 * 1024;
// The most OUTPUT frames, and their bytes, before the reply.
constexpr size_t REPLY_MAX_OUTPUTS = 256;
constexpr size_t REPLY_MAX_OUTPUT_BYTES = 1024 * 1024;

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
