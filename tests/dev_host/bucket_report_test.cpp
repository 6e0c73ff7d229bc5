// The dev host's report lines: every figure ends where its header's label
// ends, whatever its size; the count's range is what the readings gave,
// errors included; a take's answer is counted where it belongs.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "bucket_report.h"

namespace {

// Where each run of non-blanks ends, from `from` on.
std::vector<size_t> field_ends(const std::string& line, size_t from) {
    // Holds the index of each run's last character: "  ab c" read from 0 gives 3 and 5.
    std::vector<size_t> ends;
    for (size_t i = from; i < line.size(); ++i) {
        // The end of the line is asked about first, because no blank follows the last run and it
        // would otherwise go unrecorded.
        if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) ends.push_back(i);
    }
    return ends;
}

// The counts go through bucket_second_add_count one by one, so the low, the high and the number of
// samples come about as they do from real readings. An empty list means no reading at all, and the
// fields for other errors keep their defaults.
bucket_second figures_of(long long granted, long long refused, long long not_ready, std::vector<int> counts) {
    bucket_second figures;
    figures.granted = granted;
    figures.refused = refused;
    figures.not_ready = not_ready;
    for (int count : counts) bucket_second_add_count(&figures, count);
    return figures;
}

struct layout_case {
    const char* name;
    int second;
    int bucket;
    bucket_second figures;
};

// gtest finds this by its argument type and prints the case's name in a failure, where it would
// otherwise dump the struct's bytes.
void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

// The largest row tries the widths: 9999 fills the four places for the second, and eleven digits
// in a column of twelve leave a single blank before the next figure. The last row has no reading,
// so its two token columns must still line up without a number.
const std::vector<layout_case> LAYOUT_CASES = {
    {"all_zero", 1, 0, figures_of(0, 0, 0, {0})},
    {"everyday", 17, 1, figures_of(25594, 4403, 0, {0, 25410})},
    {"largest_figures", 9999, 1, figures_of(99999999999LL, 99999999999LL, 99999999999LL, {INT_MAX})},
    {"error_codes_read", 2, 0, figures_of(0, 0, 80, {-101, -102})},
    {"no_reading", 3, 1, figures_of(1, 2, 3, {})},
};

class bucket_report_layout : public testing::TestWithParam<layout_case> {};

TEST_P(bucket_report_layout, each_figure_ends_under_the_end_of_its_label) {
    const layout_case& c = GetParam();
    const std::string header = bucket_report_header();
    const std::string line = bucket_report_line(c.second, c.bucket, c.figures);
    // Seven characters: the bracketed second, which the header matches with blanks. Field ends are
    // looked for after it, so that "[" and "1s]" are not taken for columns.
    const size_t prefix = std::string("[   1s]").size();
    EXPECT_EQ(line.size(), header.size()) << header << "\n" << line;
    EXPECT_EQ(header.substr(0, prefix), std::string(prefix, ' '));
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(prefix - 2, 2), "s]");
    const std::vector<size_t> label_ends = field_ends(header, prefix);
    // An ASSERT, since the indexes up to 8 below would run past a shorter list.
    ASSERT_EQ(label_ends.size(), 9u) << header;
    // "not ready", "tokens min" and "tokens max" are two words each.
    const std::vector<size_t> wanted = {label_ends[0], label_ends[1], label_ends[2], label_ends[4], label_ends[6],
                                        label_ends[8]};
    // Comparing whole lists also catches two figures that have run together, as the line would
    // then have fewer ends than the six wanted.
    EXPECT_EQ(field_ends(line, prefix), wanted) << header << "\n" << line;
}

INSTANTIATE_TEST_SUITE_P(cases, bucket_report_layout, testing::ValuesIn(LAYOUT_CASES),
                         [](const testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

TEST(bucket_report, header_names_the_columns_in_order) {
    EXPECT_EQ(bucket_report_header(),
              "        bucket     granted     refused   not ready  tokens min  tokens max");
}

TEST(bucket_report, line_shows_the_second_the_bucket_its_takes_and_its_count_range) {
    EXPECT_EQ(bucket_report_line(3, 1, figures_of(40, 2, 0, {200, 160, 180})),
              "[   3s]      1          40           2           0         160         200");
    // Without a reading both token columns show a hyphen, so that it cannot be mistaken for a
    // count of 0.
    EXPECT_EQ(bucket_report_line(4, 0, figures_of(0, 0, 7, {})),
              "[   4s]      0           0           0           7           -           -");
}

TEST(bucket_report, count_range_starts_at_the_first_reading_and_keeps_an_error_read) {
    bucket_second figures;
    // The first reading sets both ends. Had the low started at 0, it would still be 0 after 150,
    // 200 and 120, instead of 120.
    bucket_second_add_count(&figures, 150);
    EXPECT_EQ(figures.count_low, 150);
    EXPECT_EQ(figures.count_high, 150);
    bucket_second_add_count(&figures, 200);
    bucket_second_add_count(&figures, 120);
    EXPECT_EQ(figures.count_low, 120);
    EXPECT_EQ(figures.count_high, 200);
    // An error code is kept like any other reading: it becomes the low, leaves the high at 200 and
    // counts as the fourth sample.
    bucket_second_add_count(&figures, -101);
    EXPECT_EQ(figures.count_low, -101);
    EXPECT_EQ(figures.count_high, 200);
    EXPECT_EQ(figures.samples, 4);
}

// Any answer above 0 is a grant, whatever its size, and 0 is a refusal. Among the negative ones
// -101 has a kind of its own, and the others tried here share one.
TEST(bucket_report, take_answers_are_told_apart) {
    EXPECT_EQ(take_answer_kind(1), take_answer::granted);
    EXPECT_EQ(take_answer_kind(INT_MAX), take_answer::granted);
    EXPECT_EQ(take_answer_kind(0), take_answer::refused);
    EXPECT_EQ(take_answer_kind(-101), take_answer::not_ready);
    EXPECT_EQ(take_answer_kind(-102), take_answer::other_error);
    EXPECT_EQ(take_answer_kind(-1), take_answer::other_error);
}

TEST(bucket_report, fault_line_only_for_takes_answered_another_error) {
    bucket_second figures = figures_of(5, 0, 3, {10});
    EXPECT_EQ(bucket_report_fault_line(2, 0, figures), "");
    // Set by hand, because figures_of has no argument for these two. Before this the three takes
    // that were not ready gave no fault line.
    figures.other_errors = 4;
    figures.other_error = -102;
    EXPECT_EQ(bucket_report_fault_line(2, 0, figures),
              "[   2s] bucket 0: 4 takes answered an error, the last -102 (see dev_host --help)");
}

}  // namespace
