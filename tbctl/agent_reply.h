// What the commands that ask the agent's endpoint share (ack, send, count,
// status, and watch at each sample): where they looked, the request sent
// and what they say when no answer came, when the endpoint refused it, or
// of a plain reply. Kept apart from the connection so that every output
// can be checked against recorded answers.
#ifndef TBCTL_AGENT_REPLY_H
#define TBCTL_AGENT_REPLY_H

#include <cstdint>
#include <string>

#include "agent_location.h"
#include "command_output.h"
#include "command_table.h"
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

// The context of a command run with `options` that looked for the agent at
// `where`.
report_context report_context_of(const tbctl_options& options, const agent_location& where);

// "agent root R (which does not exist)": where tbctl looked, for the lines
// that say it found no agent.
std::string report_root_tried(const std::string& root, bool root_exists);

// No answer came: why, and what to do about it.
command_output report_failure(const report_context& context, control_outcome outcome,
                              const std::string& detail);

// ack and send: the reply's code and text.
command_output report_reply(const report_context& context, const reply_answer& answer);

// The pieces of the reports of a reply: the endpoint answered for itself
// (the request reached no handler), with what to do for its reason; no
// usable answer, in one line; the exit status of a reply's code; its line
// for people ("reply 0: recv_succ") and its fields in JSON.
command_output report_refused(const report_context& context, const reply_answer& answer);
command_output report_no_answer(const std::string& message);
int reply_exit_status(const reply_answer& answer);
std::string reply_line(const reply_answer& answer);
json reply_json(const reply_answer& answer);

// One request to the plug-in's handler, made for the agent that `options`
// place: where it goes, as reported, and its line.
struct agent_request {
    agent_location where;
    report_context context;
    std::string line;
};
// False when the payload cannot make one (that usage error is printed).
bool agent_request_make(const tbctl_options& options, int32_t command, const std::string* payload,
                        agent_request* request);
// Sends it and reads its answer, within the options' timeout; false when
// none came, the report of why printed and its exit status in *status.
bool agent_request_send(const agent_request& request, reply_answer* answer, int* status);

// A request of `command` with `payload` (none when null) and its reply's
// report: the run of ack and of send but for command 2 (count_command.h).
int reply_request_run(const tbctl_options& options, int32_t command, const std::string* payload);

#endif
