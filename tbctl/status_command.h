// tbctl status: the run-status request, which the plug-in answers with one
// text per bucket (bucket_status.h reads them), and both buckets shown. The
// request and the report serve tbctl watch too, at every sample.
#ifndef TBCTL_STATUS_COMMAND_H
#define TBCTL_STATUS_COMMAND_H

#include <string>

#include "agent_reply.h"
#include "wire_client.h"

// One request to the plug-in's handler at `address` and its answer, within
// `timeout_ms` (control_exchange).
control_outcome status_exchange(const std::string& address, int timeout_ms, reply_answer* answer,
                                std::string* detail);

// Both buckets, as a table or in JSON.
command_output report_status(const report_context& context, const reply_answer& answer);

#endif
