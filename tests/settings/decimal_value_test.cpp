// decimal_value_32, the reading of numbers in settings values and command
// payloads: strtol's syntax in base 10, then the cut to 32 bits, which is
// made by hand so that targets whose long is 64 bits and those whose long is
// 32 give the same value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "decimal_value.h"

namespace {

struct decimal_case {
    const char* name;
    std::string text;
    int32_t value;
};

std::ostream& operator<<(std::ostream& out, const decimal_case& c) { return out << c.name; }

const decimal_case CASES[] = {
    // Plain numbers.
    {"one", "1", 1},
    {"zero", "0", 0},
    {"negative", "-5", -5},
    {"minus_zero", "-0", 0},
    {"leading_zeros", "007", 7},
    // White space first, of every kind strtol skips, and one sign.
    {"blank_then_1", " 1", 1},
    {"leading_white_space", " \t42", 42},
    {"every_kind_of_white_space", "\n\v\f\r 3", 3},
    {"plus_sign", "+8", 8},
    {"plus_1", "+1", 1},
    // No number at the start: 0.
    {"letters", "abc", 0},
    {"empty", "", 0},
    {"sign_alone", "-", 0},
    {"plus_alone", "+", 0},
    {"sign_apart_from_digits", "- 5", 0},
    {"two_signs", "--5", 0},
    {"plus_then_minus", "+-5", 0},
    // Digits up to the first other character; base 10 only.
    {"digits_then_a_word", "12 tokens", 12},
    {"digits_then_letters", "12abc", 12},
    {"1_then_letters", "1abc", 1},
    {"fraction", "7.9", 7},
    {"hexadecimal", "0x10", 0},
    {"hex_1", "0x1", 0},
    // The limits themselves, however many leading zeros.
    {"largest", "2147483647", INT32_MAX},
    {"smallest", "-2147483648", INT32_MIN},
    {"largest_after_zeros", "000000000002147483647", INT32_MAX},
    {"smallest_after_zeros", "-000000000002147483648", INT32_MIN},
    // Beyond 32 bits the value is cut to the nearer limit, never wrapped:
    // cutting off high bits would turn 2^32 + 1 into 1. Within 64 bits the
    // cut is this unit's own where long has 64 bits; beyond them strtol's.
    {"just_above_32_bits", "2147483648", INT32_MAX},
    {"two_to_the_32_plus_1", "4294967297", INT32_MAX},
    {"above_32_bits", "99999999999", INT32_MAX},
    {"beyond_64_bits", "99999999999999999999999", INT32_MAX},
    {"just_below_32_bits", "-2147483649", INT32_MIN},
    {"minus_two_to_the_32_minus_1", "-4294967295", INT32_MIN},
    {"below_32_bits", "-99999999999", INT32_MIN},
    {"far_below_64_bits", "-99999999999999999999999", INT32_MIN},
};

class decimal_value : public ::testing::TestWithParam<decimal_case> {};

TEST_P(decimal_value, reads_the_leading_number_as_strtol_does_and_cuts_it_to_32_bits) {
    const decimal_case& c = GetParam();
    EXPECT_EQ(decimal_value_32(c.text.c_str()), c.value);
}

INSTANTIATE_TEST_SUITE_P(texts, decimal_value, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
