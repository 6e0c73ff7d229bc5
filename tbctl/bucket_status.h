// The run status of the buckets as the plug-in prints it, one OUTPUT text per
// bucket under the tag "token_bucket" (plugin_texts.h: the tag and the
// layouts), read back into numbers and shown as a table for people or as
// JSON for scripts.
#ifndef TBCTL_BUCKET_STATUS_H
#define TBCTL_BUCKET_STATUS_H

#include <string>
#include <string_view>
#include <vector>

#include "wire_reply.h"

// The plug-in has two buckets, types 0 and 1; an answer that names any other
// is not the plug-in's.
constexpr int BUCKET_TYPES = 2;

struct bucket_status {
    int type = 0;
    bool active = false;  // false: the plug-in has not activated its buckets yet
    int max_token = 0;
    int token = 0;
    int token_per_second = 0;
};

// One bucket's text, in one of the plug-in's two layouts:
// "<type>\nmax_token: <n>\ntoken: <n>\ntoken_per_second: <n>\n", or
// "<type>\nnot active\n". False for anything else.
bool bucket_status_parse(std::string_view text, bucket_status* out);

// Every bucket of a run-status answer, from its OUTPUT frames tagged
// PLUGIN_STATUS_TAG (others are ignored). False, with what is wrong, when
// such a text does not read as a bucket, names a type other than 0 and 1,
// or names one a second time.
bool bucket_status_from_answer(const reply_answer& answer, std::vector<bucket_status>* buckets,
                               std::string* problem);

// A table with a header line and one line per bucket: tokens, capacity and
// refill (the tokens each one-second tick adds).
std::string bucket_status_table(const std::vector<bucket_status>& buckets);

#endif
