// The dev host's report of a bucket's second: the takes it answered and the
// range its count went through, one line a bucket in columns that stay put
// under one header, whatever the figures.
#ifndef DEV_HOST_BUCKET_REPORT_H
#define DEV_HOST_BUCKET_REPORT_H

#include <string>

// How often the count is read within a second.
constexpr int BUCKET_REPORT_SAMPLE_MS = 10;

struct bucket_second {
    long long granted = 0;
    long long refused = 0;
    long long not_ready = 0;     // takes answered TB_ERR_NOT_READY
    long long other_errors = 0;  // takes answered any other error
    int other_error = 0;         // the last of those errors
    // What _get_curr_token_num answered, lowest and highest: a count, or an
    // error code (negative). Meaningful once `samples` is above 0.
    int count_low = 0;
    int count_high = 0;
    long long samples = 0;
};

// What a take's answer was, as the report counts it.
enum class take_answer { granted, refused, not_ready, other_error };
take_answer take_answer_kind(int answer);

// Adds one reading of the count to the second.
void bucket_second_add_count(bucket_second* second, int count);

// The header over the columns, and a bucket's line for the report of
// `second`; neither ends in a newline. The lines begin as the dev host's
// other lines of that second do, "[   1s]": the columns stay put for the
// first 9999 seconds.
std::string bucket_report_header();
std::string bucket_report_line(int second, int bucket, const bucket_second& figures);

// A line that tells of the takes answered with another error than
// TB_ERR_NOT_READY, or "" when there were none.
std::string bucket_report_fault_line(int second, int bucket, const bucket_second& figures);

#endif
