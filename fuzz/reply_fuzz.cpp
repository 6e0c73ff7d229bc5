// Fuzz target for the control CLI's reply reader, which reads whatever the
// peer at an endpoint address sends. Besides running the reader under the
// sanitizers it checks what must hold for any bytes: the outcome does not
// depend on how the bytes are cut into pieces; an accepted answer keeps
// within the reader's bounds and, written out again with the wire's own
// frame functions, is exactly the bytes it was read from; a refusal says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text_name.h"
#include "wire_reply.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view bytes) {
    std::fprintf(stderr, "reply_fuzz: %s (%zu bytes)\n", what, bytes.size());
    std::abort();
}

// The same bytes in pieces whose sizes come from the bytes themselves, so a
// crash replays: a byte at a time for short inputs, up to 64 bytes otherwise.
reply_status read_in_pieces(std::string_view bytes, reply_reader* reader) {
    uint32_t state = 2166136261u;
    for (const char c : bytes) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    reply_status status = reply_reader_feed(reader, "");
    size_t at = 0;
    while (at < bytes.size() && status == reply_status::incomplete) {
        state = state * 1103515245u + 12345u;
        const size_t piece = bytes.size() < 512 ? 1 : 1 + (state >> 16) % 64;
        status = reply_reader_feed(reader, bytes.substr(at, piece));
        at += piece;
    }
    // What came after the answer is still the reader's, as when fed whole.
    if (at < bytes.size()) reply_reader_feed(reader, bytes.substr(at));
    return status;
}

bool same_answer(const reply_answer& a, const reply_answer& b) {
    if (a.is_error != b.is_error || a.code != b.code || a.text != b.text || a.outputs.size() != b.outputs.size()) {
        return false;
    }
    for (size_t i = 0; i < a.outputs.size(); ++i) {
        if (a.outputs[i].tag != b.outputs[i].tag || a.outputs[i].text != b.outputs[i].text) return false;
    }
    return true;
}

std::string written_out(const reply_answer& answer) {
    std::string bytes;
    for (const reply_output& output : answer.outputs) bytes += ipc_output_frame(output.tag, output.text);
    bytes += answer.is_error ? ipc_error_frame(answer.text) : ipc_reply_frame(answer.code, answer.text);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    reply_reader whole;
    const reply_status status = reply_reader_feed(&whole, bytes);
    reply_reader pieces;
    if (read_in_pieces(bytes, &pieces) != status) fail("outcome depends on the pieces", bytes);

    if (status == reply_status::malformed) {
        if (whole.problem.empty()) fail("refused without a reason", bytes);
        return 0;
    }
    if (status == reply_status::incomplete) return 0;

    if (!same_answer(whole.answer, pieces.answer) || whole.pending != pieces.pending) {
        fail("answer depends on the pieces", bytes);
    }
    const reply_answer& answer = whole.answer;
    if (answer.outputs.size() > REPLY_MAX_OUTPUTS) fail("too many outputs accepted", bytes);
    size_t output_bytes = 0;
    for (const reply_output& output : answer.outputs) {
        if (!text_is_name(output.tag)) fail("a tag the wire cannot carry accepted", bytes);
        if (output.text.size() > REPLY_MAX_TEXT) fail("an over-long output accepted", bytes);
        output_bytes += output.text.size();
    }
    if (output_bytes > REPLY_MAX_OUTPUT_BYTES) fail("too much output accepted", bytes);
    if (answer.text.size() > (answer.is_error ? REPLY_MAX_HEAD : REPLY_MAX_TEXT)) fail("an over-long text accepted", bytes);

    const std::string consumed(bytes.substr(0, bytes.size() - whole.pending.size()));
    if (bytes.substr(consumed.size()) != whole.pending) fail("leftover is not the input's end", bytes);
    if (written_out(answer) != consumed) fail("written out, the answer is other bytes", bytes);
    return 0;
}
