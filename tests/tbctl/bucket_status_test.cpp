// The run-status texts as the plug-in prints them, read back into numbers,
// and the table people see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bucket_status.h"

namespace {

// Brace order matters in the rows: type, active, max_token, token, token_per_second. A row that
// must be refused leaves expected as {}, since it is compared only when parses is true.
struct parse_case {
    const char* name;
    std::string text;
    bool parses;
    bucket_status expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// parse_case; failures then show the row's name.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

// Most refused rows spoil a good text in one place, so each pins one rule of the format.
// 9999999999 is above 2147483647 and has to be refused, not cut to the limit.
const std::vector<parse_case> PARSE_CASES = {
    {"active", "0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\n", true, {0, true, 200, 57, 100}},
    {"active_empty_bucket", "1\nmax_token: 5\ntoken: 0\ntoken_per_second: 3\n", true, {1, true, 5, 0, 3}},
    {"negative_values_as_printed", "-1\nmax_token: -2\ntoken: -3\ntoken_per_second: -4\n", true,
     {-1, true, -2, -3, -4}},
    {"not_active", "1\nnot active\n", true, {1, false, 0, 0, 0}},
    {"labels_in_field_order", "0\nmax_token: 200\ntoken_per_second: 100\ntoken: 57\n", false, {}},
    {"last_line_end_missing", "0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100", false, {}},
    {"a_line_more", "0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\nextra\n", false, {}},
    {"number_with_letters", "0\nmax_token: 20x\ntoken: 57\ntoken_per_second: 100\n", false, {}},
    {"number_past_32_bits", "0\nmax_token: 9999999999\ntoken: 57\ntoken_per_second: 100\n", false, {}},
    {"no_type", "\nnot active\n", false, {}},
    {"type_with_plus", "+0\nnot active\n", false, {}},
    {"not_active_with_more", "0\nnot active\ntoken: 1\n", false, {}},
    {"empty", "", false, {}},
};

class bucket_status_parse_cases : public testing::TestWithParam<parse_case> {};

TEST_P(bucket_status_parse_cases, reads_only_the_printed_form) {
    const parse_case& c = GetParam();
    // Filled with values that no accepted row expects in the numbers, so a field the parser leaves
    // unset shows up. For "not active" the three 99s must become 0 and active must turn false.
    bucket_status status{99, true, 99, 99, 99};
    ASSERT_EQ(bucket_status_parse(c.text, &status), c.parses);
    // What a refused text leaves in status is not checked, so callers can't rely on it from here.
    if (!c.parses) return;
    EXPECT_EQ(status.type, c.expected.type);
    EXPECT_EQ(status.active, c.expected.active);
    EXPECT_EQ(status.max_token, c.expected.max_token);
    EXPECT_EQ(status.token, c.expected.token);
    EXPECT_EQ(status.token_per_second, c.expected.token_per_second);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(texts, bucket_status_parse_cases, testing::ValuesIn(PARSE_CASES),
                         [](const testing::TestParamInfo<parse_case>& info) { return std::string(info.param.name); });

TEST(bucket_status, answer_gives_the_buckets_of_its_own_tag_in_order) {
    reply_answer answer;
    // "garbage" would not parse as a bucket, so success with two buckets out of three outputs
    // shows that the tag is checked first.
    answer.outputs = {{"other_module", "garbage"},
                      {"token_bucket", "0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\n"},
                      {"token_bucket", "1\nnot active\n"}};
    std::vector<bucket_status> buckets;
    std::string problem;
    ASSERT_TRUE(bucket_status_from_answer(answer, &buckets, &problem)) << problem;
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0].type, 0);
    EXPECT_EQ(buckets[0].token, 57);
    EXPECT_EQ(buckets[1].type, 1);
    EXPECT_FALSE(buckets[1].active);
}

TEST(bucket_status, answer_with_an_unreadable_bucket_is_refused) {
    reply_answer answer;
    // The first text is readable and the second lacks its max_token line: one bad bucket refuses
    // the whole answer.
    answer.outputs = {{"token_bucket", "0\nnot active\n"}, {"token_bucket", "1\ntoken: 5\n"}};
    std::vector<bucket_status> buckets;
    std::string problem;
    EXPECT_FALSE(bucket_status_from_answer(answer, &buckets, &problem));
    EXPECT_FALSE(problem.empty());
}

// The plug-in has buckets 0 and 1, each printed once: anything else is not
// its answer, however well each text reads.
struct foreign_case {
    const char* name;
    std::vector<std::string> texts;
    const char* problem;
};

class bucket_status_foreign_answer : public testing::TestWithParam<foreign_case> {};

TEST_P(bucket_status_foreign_answer, is_refused_with_what_it_names) {
    reply_answer answer;
    for (const std::string& text : GetParam().texts) answer.outputs.push_back({"token_bucket", text});
    std::vector<bucket_status> buckets;
    std::string problem;
    EXPECT_FALSE(bucket_status_from_answer(answer, &buckets, &problem));
    EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    answers, bucket_status_foreign_answer,
    testing::Values(foreign_case{"type_2", {"0\nnot active\n", "2\nnot active\n"},
                                 "it names bucket type 2, and the plug-in has 0 and 1"},
                    foreign_case{"negative_type", {"-1\nmax_token: 5\ntoken: 5\ntoken_per_second: 3\n"},
                                 "it names bucket type -1, and the plug-in has 0 and 1"},
                    foreign_case{"a_bucket_twice", {"1\nnot active\n", "0\nnot active\n", "1\nnot active\n"},
                                 "it names bucket 1 twice"}),
    [](const testing::TestParamInfo<foreign_case>& info) { return std::string(info.param.name); });

TEST(bucket_status, table_shows_each_bucket_with_its_numbers_or_dashes) {
    const std::string table =
        bucket_status_table({{0, true, 200, 57, 100}, {1, false, 0, 0, 0}});
    // Tokens are printed before capacity, the reverse of the struct: {200, 57, 100} gives 57, 200,
    // 100. The inactive bucket's zeros appear as dashes, so they can't be mistaken for an empty
    // bucket.
    EXPECT_EQ(table,
              "bucket  state          tokens   capacity     refill\n"
              "0       active             57        200        100\n"
              "1       not active          -          -          -\n");
}

}  // namespace
