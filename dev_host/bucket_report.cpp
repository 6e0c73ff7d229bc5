/*
 * Sorts the answers of takes into kinds, folds readings of a bucket's count into a lowest and
 * highest, and lays the figures out as text. Header and figure lines are built from the same
 * widths, 7 + 7 + 5 * 12 = 74 characters, which keeps them aligned. A second's figures begin
 * zeroed, gather readings, and are then formatted.
 */
#include "bucket_report.h"

#include <cstdio>

#include "token_bucket.h"

namespace {

// Room for every take a second that a bucket's modules could make, and for
// the largest count a bucket may hold (2147483647).
constexpr int FIGURE_WIDTH = 12;
constexpr int BUCKET_WIDTH = 7;
constexpr int SECOND_WIDTH = 7;  // "[   1s]"
constexpr size_t LINE_CAPACITY = 160;

}  // namespace

// The sign is judged first, so only negative answers are compared with the error code.
take_answer take_answer_kind(int answer) {
    if (answer > 0) return take_answer::granted;
    if (answer == 0) return take_answer::refused;
    if (answer == TB_ERR_NOT_READY) return take_answer::not_ready;
    return take_answer::other_error;
}

void bucket_second_add_count(bucket_second* second, int count) {
    // The first reading sets both ends. Without that test a first count of 40 would leave the low
    // end at its initial 0; a following 35 then gives 35 to 40.
    if (second->samples == 0 || count < second->count_low) second->count_low = count;
    if (second->samples == 0 || count > second->count_high) second->count_high = count;
    ++second->samples;
}

std::string bucket_report_header() {
    char line[LINE_CAPACITY];
    std::snprintf(line, sizeof line, "%*s%*s%*s%*s%*s%*s%*s", SECOND_WIDTH, "", BUCKET_WIDTH, "bucket",
                  FIGURE_WIDTH, "granted", FIGURE_WIDTH, "refused", FIGURE_WIDTH, "not ready", FIGURE_WIDTH,
                  "tokens min", FIGURE_WIDTH, "tokens max");
    return line;
}

std::string bucket_report_line(int second, int bucket, const bucket_second& figures) {
    char line[LINE_CAPACITY];
    const int written = std::snprintf(line, sizeof line, "[%4ds]%*d%*lld%*lld%*lld", second, BUCKET_WIDTH, bucket,
                                      FIGURE_WIDTH, figures.granted, FIGURE_WIDTH, figures.refused,
                                      FIGURE_WIDTH, figures.not_ready);
    // `written` is the text's length only while the line fits, and even the widest int and long
    // long values stay well under LINE_CAPACITY. The buffer is then reused for the count columns.
    std::string text(line, static_cast<size_t>(written));
    if (figures.samples == 0) {
        // No reading in the second: the range is unknown, not empty.
        std::snprintf(line, sizeof line, "%*s%*s", FIGURE_WIDTH, "-", FIGURE_WIDTH, "-");
    } else {
        std::snprintf(line, sizeof line, "%*d%*d", FIGURE_WIDTH, figures.count_low, FIGURE_WIDTH,
                      figures.count_high);
    }
    return text + line;
}

std::string bucket_report_fault_line(int second, int bucket, const bucket_second& figures) {
    if (figures.other_errors == 0) return "";
    char line[LINE_CAPACITY];
    std::snprintf(line, sizeof line, "[%4ds] bucket %d: %lld takes answered an error, the last %d (see dev_host --help)",
                  second, bucket, figures.other_errors, figures.other_error);
    return line;
}
