// What the dev host makes sure of before it loads the plug-in, so that a
// start-up bound to fail says why at once instead of after its stages have
// run: that no agent serves the root already, and that the agent's own
// folders can take its files.
#ifndef DEV_HOST_START_CHECKS_H
#define DEV_HOST_START_CHECKS_H

#include <string>

// Whether some program answers at the endpoint address this process's
// registry would take (wire_address.h): another agent on the same root,
// whose endpoint the plug-in could not have. Its address and who serves it
// in *detail when it does.
bool start_endpoint_served(std::string* detail);

// Whether the agent's folder `folder` (its path) may be used and takes a
// file: it is opened, made when missing, by the agent's folder rule
// (agent_folder.h), and a byte is written to a file of its own there and
// removed again. A disk that is full or read-only shows here. False with
// the reason in *reason.
bool start_folder_takes_files(const std::string& folder, std::string* reason);

#endif
