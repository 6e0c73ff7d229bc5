// What of the endpoint's bytes reaches a person's terminal as it came, and
// what is written as an escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_printable.h"

namespace {

// The texts are std::string rather than char pointers so that a case can hold a zero byte, given
// with an explicit length.
struct escape_case {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const escape_case& c, std::ostream* os) { *os << c.name; }

const std::vector<escape_case> CASES = {
    {"plain_ascii_as_it_is", "recv_succ: 57 tokens ~!", "recv_succ: 57 tokens ~!"},
    {"clear_screen_and_home", "\x1b[2J\x1b[Hok", "\\x1b[2J\\x1b[Hok"},
    {"title_change_ended_by_bel", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"carriage_return_over_the_line", "reply 0: recv_succ\rreply 9", "reply 0: recv_succ\\rreply 9"},
    {"newline_and_tab", "a\nb\tc\n", "a\\nb\\tc\\n"},
    {"lone_zero_byte", std::string("a\0b", 3), "a\\x00b"},
    {"delete_and_backspace", "x\x7f\x08y", "x\\x7f\\x08y"},
    {"backslash_so_no_text_passes_for_an_escape", "\\x1b", "\\\\x1b"},
    {"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"utf8_c1_csi_escaped", "\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},
    {"utf8_after_the_c1_range_kept", "\xc2\xa0", "\xc2\xa0"},
    // The edges of the C1 range, U+0080 and U+009F, and what lies just outside it.
    {"c1_first_escaped", "\xc2\x80", "\\xc2\\x80"},
    {"c1_last_escaped", "\xc2\x9f", "\\xc2\\x9f"},
    {"before_the_c1_range_delete_escaped", "\x7f", "\\x7f"},
    {"after_the_c1_range_kept", "\xc2\xa1", "\xc2\xa1"},
    // The bidirectional controls: U+202E alone shows "txt.exe" as "exe.txt".
    {"right_to_left_override_escaped", "report\xe2\x80\xaetxt.exe", "report\\xe2\\x80\\xaetxt.exe"},
    {"left_to_right_and_right_to_left_embeddings_escaped", "\xe2\x80\xaa" "a" "\xe2\x80\xab",
     "\\xe2\\x80\\xaa" "a" "\\xe2\\x80\\xab"},
    {"pop_directional_formatting_escaped", "\xe2\x80\xac", "\\xe2\\x80\\xac"},
    {"left_to_right_override_escaped", "\xe2\x80\xad", "\\xe2\\x80\\xad"},
    {"isolates_first_and_last_escaped", "\xe2\x81\xa6" "x" "\xe2\x81\xa9", "\\xe2\\x81\\xa6" "x" "\\xe2\\x81\\xa9"},
    {"left_to_right_and_right_to_left_marks_escaped", "\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
    {"arabic_letter_mark_escaped", "\xd8\x9c", "\\xd8\\x9c"},
    // Their neighbours are text.
    {"zero_width_joiner_kept", "\xe2\x80\x8d", "\xe2\x80\x8d"},
    {"en_quad_and_narrow_no_break_space_kept", "\xe2\x80\x80\xe2\x80\xaf", "\xe2\x80\x80\xe2\x80\xaf"},
    {"after_the_isolates_kept", "\xe2\x81\xaa", "\xe2\x81\xaa"},
    {"arabic_letters_kept", "\xd8\x9b\xd8\xa7", "\xd8\x9b\xd8\xa7"},
    {"raw_8_bit_csi", "\x9b" "2J", "\\x9b" "2J"},
    {"latin1_byte", "caf\xe9!", "caf\\xe9!"},
    {"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past_u10ffff", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"sequence_cut_at_the_end", "ok\xe2\x82", "ok\\xe2\\x82"},
    {"sequence_cut_by_a_control", "\xe2\x1b[m", "\\xe2\\x1b[m"},
    {"empty", "", ""},
};

class printable_text_cases : public testing::TestWithParam<escape_case> {};

TEST_P(printable_text_cases, escapes_what_a_terminal_acts_on) {
    const escape_case& c = GetParam();
    EXPECT_EQ(printable_text(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(texts, printable_text_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<escape_case>& info) { return std::string(info.param.name); });

// The doubled run also places 0xff right before 0x00. Bytes from 0x80 up are accepted here; the
// cases above cover which of them may stay.
TEST(printable_text, leaves_no_control_byte_whatever_the_input) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    const std::string shown = printable_text(every_byte + every_byte);
    for (const char c : shown) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "byte " << static_cast<int>(byte) << " in " << shown;
    }
}

}  // namespace
