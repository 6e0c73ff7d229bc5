// The two readings of a decimal integer that another program wrote: whole
// (the text is all number: digits, an optional "-", in range) and canonical
// (only the shortest form, as printf's "%d" writes it, a "-" only where
// negatives are allowed).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text_integer.h"

namespace {

struct integer_case {
    const char* name;
    std::string text;
    bool whole;                 // whole_int32
    bool canonical;             // canonical_int32, negatives allowed
    bool canonical_unsigned;    // canonical_int32, no "-"
    bool whole_64;              // whole_int64: the same rule, a wider range
    int64_t value;              // wherever it is read
};

void PrintTo(const integer_case& c, std::ostream* os) { *os << c.name; }

const integer_case CASES[] = {
    {"zero", "0", true, true, true, true, 0},
    {"plain", "57", true, true, true, true, 57},
    {"negative", "-57", true, true, false, true, -57},
    {"plus_sign", "+1", false, false, false, false, 0},
    {"minus_zero", "-0", true, false, false, true, 0},
    {"leading_zeros", "007", true, false, false, true, 7},
    {"negative_with_leading_zero", "-07", true, false, false, true, -7},
    {"empty", "", false, false, false, false, 0},
    {"leading_blank", " 1", false, false, false, false, 0},
    {"trailing_blank", "1 ", false, false, false, false, 0},
    {"trailing_letter", "1x", false, false, false, false, 0},
    {"minus_alone", "-", false, false, false, false, 0},
    {"two_minus_signs", "--1", false, false, false, false, 0},
    {"highest", "2147483647", true, true, true, true, INT32_MAX},
    {"one_past_the_highest", "2147483648", false, false, false, true, 2147483648},
    {"lowest", "-2147483648", true, true, false, true, INT32_MIN},
    {"one_past_the_lowest", "-2147483649", false, false, false, true, -2147483649},
    {"hex_prefix", "0x10", false, false, false, false, 0},
};

class strict_integer_cases : public testing::TestWithParam<integer_case> {};

TEST_P(strict_integer_cases, whole_and_canonical_readings) {
    const integer_case& c = GetParam();
    int32_t whole = -1;
    EXPECT_EQ(whole_int32(c.text, &whole), c.whole);
    if (c.whole) {
        EXPECT_EQ(whole, c.value);
    }
    int32_t canonical = -1;
    EXPECT_EQ(canonical_int32(c.text, true, &canonical), c.canonical);
    if (c.canonical) {
        EXPECT_EQ(canonical, c.value);
    }
    int32_t canonical_unsigned = -1;
    EXPECT_EQ(canonical_int32(c.text, false, &canonical_unsigned), c.canonical_unsigned);
    if (c.canonical_unsigned) {
        EXPECT_EQ(canonical_unsigned, c.value);
    }
    int64_t wide = -1;
    EXPECT_EQ(whole_int64(c.text, &wide), c.whole_64);
    if (c.whole_64) {
        EXPECT_EQ(wide, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(texts, strict_integer_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<integer_case>& info) { return std::string(info.param.name); });

}  // namespace
