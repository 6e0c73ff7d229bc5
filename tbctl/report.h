// What tbctl prints for each command and the exit status that goes with it,
// from the answer it got: text for people, JSON (--json) for scripts. Kept
// apart from the connection so that every output can be checked against
// recorded answers.
#ifndef TBCTL_REPORT_H
#define TBCTL_REPORT_H

#include <string>

#include "command_output.h"
#include "count_record.h"
#include "wire_client.h"
#include "wire_reply.h"

struct report_context {
    std::string address;
    std::string address_origin;  // which rule gave the address (agent_location.h)
    std::string root;            // the agent root tried
    bool root_exists = false;
    int timeout_ms = 0;
    bool json = false;
};

// "agent root R (which does not exist)": where tbctl looked, for the lines
// that say it found no agent.
std::string report_root_tried(const std::string& root, bool root_exists);

// No answer came: why, and what to do about it.
command_output report_failure(const report_context& context, control_outcome outcome,
                              const std::string& detail);

// ack and send: the reply's code and text.
command_output report_reply(const report_context& context, const reply_answer& answer);

// What the log told of a command-2 request.
struct count_lookup {
    log_search search = log_search::unreadable;
    count_record record;
    std::string log_path;
    std::string problem;  // when refused: what is wrong with the log or its folder
};
command_output report_count(const report_context& context, const std::string& payload,
                            const reply_answer& answer, const count_lookup& lookup);

// The project's version, as tbctl was built with it.
const char* tbctl_version();
// version: "tbctl <version>", or the version as JSON.
command_output report_version(bool json);

// status: both buckets.
command_output report_status(const report_context& context, const reply_answer& answer);

#endif
