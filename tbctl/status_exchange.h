// The run-status request, as tbctl status makes it once and tbctl watch at
// every sample: the plug-in answers with one text per bucket
// (bucket_status.h reads them).
#ifndef TBCTL_STATUS_EXCHANGE_H
#define TBCTL_STATUS_EXCHANGE_H

#include <string>

#include "wire_client.h"

// One request to the plug-in's handler at `address` and its answer, within
// `timeout_ms` (control_exchange).
control_outcome status_exchange(const std::string& address, int timeout_ms, reply_answer* answer,
                                std::string* detail);

#endif
