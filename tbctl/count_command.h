// tbctl count: command 2, which has the module write a bucket's count to its
// log; the reply, then that record as the log gives it. send runs the same
// for command 2.
#ifndef TBCTL_COUNT_COMMAND_H
#define TBCTL_COUNT_COMMAND_H

#include <string>

#include "agent_reply.h"
#include "count_record.h"
#include "log_follow.h"

// What the log told of a command-2 request.
struct count_lookup {
    log_search search = log_search::unreadable;
    count_record record;
    std::string log_path;
    std::string problem;  // when refused: what is wrong with the log or its folder
};
command_output report_count(const report_context& context, const std::string& payload,
                            const reply_answer& answer, const count_lookup& lookup);

// A command-2 request with `payload` (none when null), its record sought in
// the log until it appears or the time runs out, and its report.
int count_request_run(const tbctl_options& options, const std::string* payload);

#endif
