#include "text_printable.h"

#include <cstdint>

namespace {

bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

// The length of the well-formed UTF-8 sequence of two or more bytes at the
// start of `text`, or 0: overlong forms, surrogates and code points past
// U+10FFFF are not well-formed (the ranges of the second byte below).
size_t sequence_length(std::string_view text) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) return 0;
    }
    return length;
}

// The code point of the well-formed sequence of `length` bytes at `text`.
uint32_t code_point(std::string_view text, size_t length) {
    const auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    uint32_t point = at(0) & (0x7fu >> length);
    for (size_t i = 1; i < length; ++i) point = (point << 6) | (at(i) & 0x3f);
    return point;
}

// The characters that change the order in which a terminal shows what
// follows (Unicode's Bidi_Control): the Arabic letter mark, the left-to-
// right and right-to-left marks, the embeddings and overrides and their
// end, and the isolates and theirs. U+202E alone turns the rest of a line
// around.
bool is_bidi_control(uint32_t point) {
    return point == 0x061c || point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

void append_hex(std::string* out, unsigned char byte) {
    constexpr char DIGITS[] = "0123456789abcdef";
    *out += "\\x";
    *out += DIGITS[byte >> 4];
    *out += DIGITS[byte & 0x0f];
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            if (byte == '\\') out += '\\';
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte == '\n' || byte == '\r' || byte == '\t') {
            out += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
            ++i;
            continue;
        }
        const size_t length = byte >= 0x80 ? sequence_length(text.substr(i)) : 0;
        // U+0080 to U+009F: C2 80 to C2 9F, which some terminals take for
        // the 8-bit controls, CSI among them.
        const bool c1_control = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        const bool control = c1_control || (length >= 2 && is_bidi_control(code_point(text.substr(i), length)));
        if (length == 0 || control) {
            const size_t bytes = control ? length : 1;
            for (size_t k = 0; k < bytes; ++k) append_hex(&out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}
