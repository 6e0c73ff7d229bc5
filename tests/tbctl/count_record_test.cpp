// What the record of a command-2 request tells: the three outcomes of a
// query, and the line tbctl prints of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_log_record.h"
#include "count_record.h"

namespace {

// The value depends on the kind: the tokens counted for count, the number the type was read as for
// type_error, and 0 for no_count.
struct outcome_case {
    const char* name;
    std::string message;
    bool parses;
    count_kind kind;
    int value;
    std::string text;  // for the payload "1"
};

void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

// A message has to match to its last character: "curr token num : 5 tokens" and a second "!" after
// "fail" are both refused. In the type_error row 2147483648 is too large for an int, so the
// literal has a wider type; the braces still accept it because the negated constant fits.
const std::vector<outcome_case> OUTCOME_CASES = {
    {"count", "curr token num : 57", true, count_kind::count, 57, "bucket 1: 57 tokens"},
    {"count_of_one", "curr token num : 1", true, count_kind::count, 1, "bucket 1: 1 token"},
    {"count_of_zero", "curr token num : 0", true, count_kind::count, 0, "bucket 1: 0 tokens"},
    {"no_count", "get log token num fail!", true, count_kind::no_count, 0,
     "bucket 1: no count (the buckets are not active yet, or there is no such bucket)"},
    {"type_error", "get log token num fail, type err:-2147483648", true, count_kind::type_error, -2147483648,
     "bucket 1: not a bucket type (read as -2147483648)"},
    {"count_without_number", "curr token num : ", false, count_kind::count, 0, ""},
    {"count_with_more", "curr token num : 5 tokens", false, count_kind::count, 0, ""},
    {"no_count_with_more", "get log token num fail!!", false, count_kind::count, 0, ""},
    {"request_record", "recv a ipc req, cmd: 2", false, count_kind::count, 0, ""},
};

class count_outcome_cases : public testing::TestWithParam<outcome_case> {};

TEST_P(count_outcome_cases, reads_the_query_outcome) {
    const outcome_case& c = GetParam();
    count_record record;
    ASSERT_EQ(count_record_parse(c.message, &record), c.parses);
    if (!c.parses) return;
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(count_record_text("1", record), c.text);
}

// A payload is called a bucket only when it is a plain number, and a minus sign still counts as
// one. Others are quoted, which makes the leading blank of " 1" and the empty payload visible.
TEST(count_record, payload_that_is_not_a_plain_number_is_shown_as_given) {
    const count_record five{count_kind::count, 5};
    EXPECT_EQ(count_record_text(" 1", five), "payload \" 1\": 5 tokens");
    EXPECT_EQ(count_record_text("abc", five), "payload \"abc\": 5 tokens");
    EXPECT_EQ(count_record_text("", five), "payload \"\": 5 tokens");
    EXPECT_EQ(count_record_text("-1", count_record{count_kind::type_error, -1}), "bucket -1: not a bucket type (read as -1)");
}

INSTANTIATE_TEST_SUITE_P(messages, count_outcome_cases, testing::ValuesIn(OUTCOME_CASES),
                         [](const testing::TestParamInfo<outcome_case>& info) { return std::string(info.param.name); });

}  // namespace
